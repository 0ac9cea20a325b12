#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr auto kTimeout = std::chrono::seconds(60);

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

std::string hex(uint32_t v, const char *fmt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string kelText(uint32_t addr, const std::vector<uint32_t> &words, bool upper) {
  std::string s = "1651 1 " + hex(addr, upper ? "%X" : "%x") + " 1 " +
                  hex(static_cast<uint32_t>(words.size()), upper ? "%X" : "%x") + "\n";
  for (uint32_t w : words) s += "0x" + hex(w, upper ? "%08X" : "%08x") + "\n";
  return s;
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

Sandbox::Sandbox() {
  std::string tmpl = (fs::temp_directory_path() / "kel-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  work_ = root_ + "/work";
  fs::create_directory(work_);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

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
  if (stdoutTo == Stdout::closedPipe) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    close(pipeFds[0]);
  }
  const std::string path = bin(program);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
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
      const rlimit lim{bytes, bytes};
      if (bytes && setrlimit(resource, &lim) != 0) _exit(126);
    }
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (limits.noStderr) close(2);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, limits.ignoreXfsz ? SIG_IGN : SIG_DFL);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);

  Result r;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (stdoutTo == Stdout::capture) r.out = slurp(outPath);
  r.err = slurp(errPath);
  fs::remove(outPath);
  return r;
}

void check(const std::string &program, const Case &c) {
  Sandbox box;
  for (const auto &[name, content] : c.files) box.write(name, content);
  Result r = box.run(program, c.args, c.in, c.stdoutTo, c.limits);
  EXPECT_FALSE(r.timedOut) << program << " did not end";
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.anyErr) {
    EXPECT_NE(r.err, "") << program << " gave no message";
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  for (const auto &[name, content] : c.want) {
    EXPECT_TRUE(box.exists(name)) << name << " was not written";
    EXPECT_EQ(box.read(name), content) << "in " << name;
  }
  for (const auto &name : box.files()) {
    if (c.want.count(name)) continue;
    auto given = c.files.find(name);
    if (given == c.files.end()) {
      ADD_FAILURE() << "left behind: " << name;
    } else {
      EXPECT_EQ(box.read(name), given->second) << name << " was changed";
    }
  }
}

}  // namespace kt
