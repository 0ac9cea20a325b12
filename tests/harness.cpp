/*
 * Runs a program in a child process and compares what it leaves with what a test row expects. A
 * check builds a temporary folder, writes the row's files, forks and executes the program, then
 * compares status, streams and files. Output is captured in files beside the program's working
 * folder rather than in it, so it never counts as something the program left behind. A run that
 * asks for a signal is first traced to the right system call, and only then waited for against a
 * deadline. Failures to set up a run show as exit status 126 or 127, or as an exception in the
 * parent.
 */
#include "harness.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kt {

namespace {

// Bounds the polling loop in Sandbox::run. Time spent tracing in signalOnCreate comes before the
// clock starts, and command() does not use it.
constexpr auto kTimeout = std::chrono::seconds(60);

// A file that cannot be opened reads as an empty string, which is why check() tests separately
// that a wanted file exists.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void spill(const std::string &path, const std::string &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// fmt must take exactly one 32-bit value. Eight digits and the terminator fit in buf, and snprintf
// would cut anything longer.
std::string hex(uint32_t v, const char *fmt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The header's numbers are hexadecimal without padding, the words have eight digits each. Address
// 0x800 with words 1 and 2 gives "1651 1 800 1 2", then "0x00000001" and "0x00000002" on lines of
// their own. The "0x" stays lower case even when upper is set.
std::string kelText(uint32_t addr, const std::vector<uint32_t> &words, bool upper) {
  std::string s = "1651 1 " + hex(addr, upper ? "%X" : "%x") + " 1 " +
                  hex(static_cast<uint32_t>(words.size()), upper ? "%X" : "%x") + "\n";
  for (uint32_t w : words) s += "0x" + hex(w, upper ? "%08X" : "%08x") + "\n";
  return s;
}

// The environment of a run: this process's, with LeakSanitizer off in a
// traced run, since it cannot stop a traced program's threads.
std::vector<std::string> environmentFor(const Limits &limits) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) env.emplace_back(*e);
  if (!limits.signalOnCreate) return env;
  bool found = false;
  for (auto &e : env) {
    // rfind from position 0 is a prefix test. The option is appended because the sanitizer lets a
    // later setting override an earlier one, so the caller's other options survive.
    if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
      e += ":detect_leaks=0";
      found = true;
    }
  }
  if (!found) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

// An open with O_CREAT and O_EXCL: the program makes a file of its own.
bool makesOwnFile(const __ptrace_syscall_info &info) {
  // The entry member holds data only at a system call's entry stop, so the caller must test
  // info.op first.
  const auto &e = info.entry;
  // The flags are openat's third argument, after the folder descriptor and the path, but open's
  // second. Some architectures have no open call at all, hence the #ifdef below.
  if (e.nr == SYS_openat) return (e.args[2] & O_CREAT) && (e.args[2] & O_EXCL);
#ifdef SYS_open
  if (e.nr == SYS_open) return (e.args[1] & O_CREAT) && (e.args[1] & O_EXCL);
#endif
  return false;
}

// Follows the traced program, stopped at its exec, from system call to
// system call until it has made a file of its own, then sends it sig and
// lets it go on untraced. True, with its wait status in w, when it ended
// before that.
bool signalOnCreate(pid_t pid, int sig, int &w) {
  // The first stop is the SIGTRAP that a traced execve raises. A child that failed its setup or
  // its exec has exited instead, and its status is already in w.
  if (waitpid(pid, &w, 0) != pid || !WIFSTOPPED(w)) return true;
  // TRACESYSGOOD sets bit 0x80 in the stop signal of system calls, which tells them from a real
  // SIGTRAP. EXITKILL ends the program if the harness dies while tracing.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  // Carries the answer from a call's entry stop to its exit stop, where the arguments are no
  // longer reported but the success is.
  bool creating = false;
  long pass = 0;  // a signal the program is to receive
  for (;;) {
    // False means the program has not been reaped here, so run() must still wait for it.
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(pass)) != 0) return false;
    pass = 0;
    if (waitpid(pid, &w, 0) != pid) return false;
    if (WIFEXITED(w) || WIFSIGNALED(w)) return true;
    if (!WIFSTOPPED(w)) continue;
    // Any other stop is taken as a signal on its way to the program. It is handed over at the next
    // PTRACE_SYSCALL; without that the program would never receive it.
    if (WSTOPSIG(w) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(w);
      continue;
    }
    __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      creating = makesOwnFile(info);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && creating && !info.exit.is_error) {
      // Pending now, the signal is taken as the call returns.
      kill(pid, sig);
      ptrace(PTRACE_DETACH, pid, nullptr, 0);
      return false;
    }
  }
}

}  // namespace

std::string bin(const std::string &program) {
  if (program.find('/') != std::string::npos) return program;
  return std::string(KEL_BIN_DIR) + "/" + program;
}

std::string kel(uint32_t addr, const std::vector<uint32_t> &words) {
  return kelText(addr, words, false);
}

std::string kelUp(uint32_t addr, const std::vector<uint32_t> &words) {
  return kelText(addr, words, true);
}

// mkdtemp replaces the X's in place, so it needs a writable string. root_ holds the captured
// streams, and work_ below it is all that files() looks at.
Sandbox::Sandbox() {
  std::string tmpl = (fs::temp_directory_path() / "kel-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  work_ = root_ + "/work";
  fs::create_directory(work_);
}

// The overload with an error code does not throw for file system errors; an exception leaving a
// destructor would end the whole test process.
Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Parent folders are made as needed, so a name such as "sub/a.kel" works.
void Sandbox::write(const std::string &name, const std::string &content) const {
  fs::path p = path(name);
  fs::create_directories(p.parent_path());
  spill(p.string(), content);
}

std::string Sandbox::read(const std::string &name) const {
  return slurp(path(name));
}

bool Sandbox::exists(const std::string &name) const {
  return fs::exists(path(name));
}

// Hidden files are listed too, but an empty folder is not. The order is whatever the file system
// gives.
std::vector<std::string> Sandbox::files() const {
  std::vector<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(work_)) {
    if (e.is_regular_file()) names.push_back(e.path().lexically_relative(work_).string());
  }
  return names;
}

Result Sandbox::run(const std::string &program, const std::vector<std::string> &args,
                    const std::string &in, Stdout stdoutTo, const Limits &limits) const {
  const std::string inPath = root_ + "/stdin", outPath = root_ + "/stdout",
                    errPath = root_ + "/stderr";
  spill(inPath, in);
  int pipeFds[2] = {-1, -1};
  // With the reading end closed before the fork, neither process holds a reader, so the program's
  // first write to the pipe raises SIGPIPE or fails with EPIPE.
  if (stdoutTo == Stdout::closedPipe) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    close(pipeFds[0]);
  }
  const std::string path = bin(program);
  std::vector<char *> argv;
  // argv[0] is the name as the test gave it, while execve gets the resolved path. The pointers in
  // argv and envp borrow from program, args and env, which must stay unchanged until the exec.
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = environmentFor(limits);
  std::vector<char *> envp;
  for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves only by execve or _exit. A plain exit would flush the stdio buffers copied
  // from the parent and run its exit handlers a second time. Status 126 means the setup failed,
  // 127 that the exec did.
  if (pid == 0) {
    int inFd = open(inPath.c_str(), O_RDONLY);
    int outFd = stdoutTo == Stdout::full ? open("/dev/full", O_WRONLY)
                : stdoutTo == Stdout::closedPipe
                    ? pipeFds[1]
                    : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0 || chdir(work_.c_str()) != 0) _exit(126);
    const std::pair<int, std::size_t> caps[] = {{RLIMIT_AS, limits.memory},
                                                {RLIMIT_FSIZE, limits.fileSize}};
    for (const auto &[resource, bytes] : caps) {
      // Soft and hard limits are set alike, so an unprivileged program cannot raise them again.
      // Both survive execve, and the file size limit covers captured output as well.
      const rlimit lim{bytes, bytes};
      if (bytes && setrlimit(resource, &lim) != 0) _exit(126);
    }
    // A mount namespace of its own, where an empty file system hides /proc.
    // /proc is made private rather than "/", which in a chroot is no mount
    // point; either way the file system over it reaches no other namespace.
    if (limits.noProc && (unshare(CLONE_NEWNS) != 0 ||
                          mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
      _exit(126);
    }
    // Dropped from the bounding set, the capability is gone after execve.
    if (limits.permissionsBind && geteuid() == 0 &&
        prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) {
      _exit(126);
    }
    // A signal such as SIGQUIT could otherwise drop a core file in the working folder, which
    // check() would report as left behind. PTRACE_TRACEME causes the stop at execve that
    // signalOnCreate waits for first.
    if (limits.signalOnCreate) {
      const rlimit none{0, 0};
      if (setrlimit(RLIMIT_CORE, &none) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        _exit(126);
      }
    }
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // These closes must follow the dup2 calls, which would open the descriptors again.
    if (limits.noStdin) close(0);
    if (limits.noStdout) close(1);
    if (limits.noStderr) close(2);
    // Ignored signals stay ignored across execve, so both are set explicitly rather than inherited
    // from whatever started the tests.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, limits.ignoreXfsz ? SIG_IGN : SIG_DFL);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);

  Result r;
  int wstatus = 0;
  bool ended = false;
  // When this returns true the child is already reaped and wstatus is final, so the loop below
  // must not wait for it again.
  if (limits.signalOnCreate) ended = signalOnCreate(pid, limits.signalOnCreate, wstatus);
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  // WNOHANG gives 0 while the program still runs. After a timeout the second, blocking waitpid
  // reaps the killed child, and the status becomes 128 + 9 = 137.
  while (!ended && waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // For /dev/full and the closed pipe no output file is made, and r.out stays empty.
  if (stdoutTo == Stdout::capture) r.out = slurp(outPath);
  r.err = slurp(errPath);
  fs::remove(outPath);
  return r;
}

// Messages go to a temporary file and only the output through a pipe. With two pipes, the command
// could block on the one not being read.
int command(const std::vector<std::string> &argv, std::string *out, std::string *err) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::string errPath = (fs::temp_directory_path() / "kel-command-XXXXXX").string();
  const int errFd = mkstemp(errPath.data());
  int fds[2];
  if (errFd < 0 || pipe(fds) != 0) return 127;
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(errFd, 2);
    close(fds[0]);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held this writing end, the read loop would never see the end of the output.
  close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int w = 0;
  // Waiting comes after reading, since a command blocked on a full pipe would never exit.
  waitpid(pid, &w, 0);
  close(errFd);
  if (out) *out = text;
  if (err) *err = slurp(errPath);
  fs::remove(errPath);
  return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
}

namespace {

// Lines first to last (0-based) of text, each cut to kWidth bytes, with
// unprintable bytes written as escapes, so that a binary output stays short.
std::string excerpt(const std::string &text, std::size_t first, std::size_t last) {
  constexpr std::size_t kWidth = 100;
  std::string out;
  std::size_t line = 0, at = 0;
  // If text has fewer lines than first, at reaches its end here and the excerpt is empty.
  while (at < text.size() && line < first) {
    const std::size_t nl = text.find('\n', at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    ++line;
  }
  for (; at < text.size() && line <= last; ++line) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string::npos ? text.size() : nl;
    out += "    " + std::to_string(line + 1) + ": ";
    for (std::size_t i = at; i < end && i < at + kWidth; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // The backslash is escaped too, so a literal "\x41" in the text cannot be mistaken for an
      // escaped byte.
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        out += esc;
      }
    }
    if (end - at > kWidth) out += "... (" + std::to_string(end - at) + " bytes)";
    out += nl == std::string::npos ? " (no newline at the end)\n" : "\n";
    // Without a final newline this lands one past the size, which ends the loop.
    at = end + 1;
  }
  return out;
}

}  // namespace

testing::AssertionResult sameText(const std::string &got, const std::string &want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const auto line = static_cast<std::size_t>(std::count(want.begin(), want.begin() + at, '\n'));
  // On the first line rfind finds nothing, and npos + 1 wraps to 0, the line's start. The test of
  // at keeps at - 1 from wrapping.
  const std::size_t column = at - (at ? want.rfind('\n', at - 1) + 1 : 0);
  const std::size_t first = line < 2 ? 0 : line - 2, last = line + 2;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << " bytes"
         << "; they differ first at byte " << at << " (line " << line + 1 << ", column "
         << column + 1 << ")\n  got:\n"
         << excerpt(got, first, last) << "  want:\n"
         << excerpt(want, first, last);
}

void check(const std::string &program, const Case &c) {
  Sandbox box;
  for (const auto &[name, content] : c.files) box.write(name, content);
  // Folders lose write permission only after the files are written, so a row can place a file
  // inside a read-only one.
  for (const auto &name : c.readOnly) {
    fs::create_directories(box.path(name));
    fs::permissions(box.path(name), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  }
  Result r = box.run(program, c.args, c.in, c.stdoutTo, c.limits);
  // The checks are EXPECT rather than ASSERT, so one failing run reports every difference at once.
  EXPECT_FALSE(r.timedOut) << program << " did not end";
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(sameText(r.out, c.out)) << "on standard output";
  if (c.anyErr) {
    EXPECT_NE(r.err, "") << program << " gave no message";
  } else {
    EXPECT_TRUE(sameText(r.err, c.err)) << "on standard error";
  }
  for (const auto &[name, content] : c.want) {
    EXPECT_TRUE(box.exists(name)) << name << " was not written";
    EXPECT_TRUE(sameText(box.read(name), content)) << "in " << name;
  }
  // Wanted files were compared above. Whatever else is found must be an input with its content
  // unchanged.
  for (const auto &name : box.files()) {
    if (c.want.count(name)) continue;
    auto given = c.files.find(name);
    if (given == c.files.end()) {
      ADD_FAILURE() << "left behind: " << name;
    } else {
      EXPECT_TRUE(sameText(box.read(name), given->second)) << name << " was changed";
    }
  }
}

}  // namespace kt
