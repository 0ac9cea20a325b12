// Process-level test harness: runs a built program in a fresh temporary
// folder with arguments, standard input and files, and checks its exit status,
// standard output, standard error and the files it leaves.
//
// A program's tests are a table of Case rows:
//
//   const kt::Case kCases[] = {
//       kt::Case("no_arguments").exits(255).says("usage: ..."),
//       kt::Case("one_section").run({"-infile", "a.kel"})
//           .file("a.kel", kt::kel(0x800, {1, 2})).prints(kt::kel(...)),
//   };
//   KT_CASES(singlesect, kCases)
#ifndef KEL_TESTS_HARNESS_H
#define KEL_TESTS_HARNESS_H

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iterator>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kt {

// Where standard output goes.
enum class Stdout {
  capture,     // a file, compared with Case::out
  full,        // /dev/full: every write fails
  closedPipe,  // a pipe whose reading end is already closed
};

// How a run starts: resource limits, closed standard streams, a signal when
// it makes its hidden file, /proc hidden.
struct Limits {
  std::size_t memory = 0;    // RLIMIT_AS in bytes; 0: none
  std::size_t fileSize = 0;  // RLIMIT_FSIZE in bytes; 0: none
  bool ignoreXfsz = false;   // start with SIGXFSZ ignored rather than at its default
  bool noStdin = false;      // start with standard input closed
  bool noStdout = false;     // start with standard output closed
  bool noStderr = false;     // start with standard error closed
  // Sent the moment the program has made a new file of its own (opened with
  // O_EXCL: the hidden file it writes), as if a user ended the run while it
  // writes; 0: none. The run is traced until then, and makes no core file.
  int signalOnCreate = 0;
  bool noProc = false;  // run where /proc shows nothing; needs root
  // Run bound by files' permissions: as root, without the capability that
  // overrides them, so that a read-only folder refuses it as it refuses a
  // user.
  bool permissionsBind = false;
};

struct Case {
  explicit Case(std::string caseName) : name(std::move(caseName)) {}

  Case &run(std::vector<std::string> a) {
    args = std::move(a);
    return *this;
  }
  Case &file(const std::string &n, std::string content) {
    files[n] = std::move(content);
    return *this;
  }
  Case &input(std::string text) {
    in = std::move(text);
    return *this;
  }
  Case &exits(int s) {
    status = s;
    return *this;
  }
  Case &prints(std::string text) {
    out = std::move(text);
    return *this;
  }
  Case &says(std::string text) {
    err = std::move(text);
    anyErr = false;
    return *this;
  }
  // Any non-empty message, for rows shared by programs whose texts differ.
  Case &saysSomething() {
    anyErr = true;
    return *this;
  }
  // A folder made before the run that nobody may write in; the run is
  // bound by its permissions, root included (Limits::permissionsBind).
  Case &readOnlyFolder(const std::string &n) {
    readOnly.push_back(n);
    limits.permissionsBind = true;
    return *this;
  }
  Case &leaves(const std::string &n, std::string content) {
    want[n] = std::move(content);
    return *this;
  }
  Case &stdoutGoes(Stdout to) {
    stdoutTo = to;
    return *this;
  }
  // Runs the program with its address space limited to bytes.
  Case &memoryLimit(std::size_t bytes) {
    limits.memory = bytes;
    return *this;
  }
  // Runs the program unable to write a file past bytes, with SIGXFSZ
  // ignored or at its default.
  Case &fileSizeLimit(std::size_t bytes, bool ignoreXfsz) {
    limits.fileSize = bytes;
    limits.ignoreXfsz = ignoreXfsz;
    return *this;
  }
  // Runs the program with standard error closed: it can say nothing.
  Case &stderrClosed() {
    limits.noStderr = true;
    return *this;
  }
  Case &stdinClosed() {
    limits.noStdin = true;
    return *this;
  }
  Case &stdoutClosed() {
    limits.noStdout = true;
    return *this;
  }
  // Sends sig the moment the program makes its hidden file (see Limits).
  Case &signalOnCreate(int sig) {
    limits.signalOnCreate = sig;
    return *this;
  }

  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // made in the folder before the run
  std::vector<std::string> readOnly;         // folders made read-only before the run
  std::string in;                            // standard input
  int status = 0;
  std::string out;      // standard output, exactly
  std::string err;      // standard error, exactly
  bool anyErr = false;  // standard error not empty, in place of err
  // Files expected after the run, exactly. Every other file must be one of
  // `files`, unchanged: nothing else may be left behind.
  std::map<std::string, std::string> want;
  Stdout stdoutTo = Stdout::capture;
  Limits limits;
};

struct Result {
  int status = -1;  // exit status; 128 + signal when killed
  bool timedOut = false;
  std::string out, err;
};

// A fresh temporary folder, removed with everything in it at the end.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  // The folder the program runs in.
  const std::string &dir() const { return work_; }
  std::string path(const std::string &name) const { return work_ + "/" + name; }
  void write(const std::string &name, const std::string &content) const;
  std::string read(const std::string &name) const;
  bool exists(const std::string &name) const;
  // Names of the regular files in the folder and its subfolders, relative.
  std::vector<std::string> files() const;

  // Runs build/bin/<program> (or the program at a path) with argv[0] =
  // program, in dir(), within limits.
  Result run(const std::string &program, const std::vector<std::string> &args,
             const std::string &in = "", Stdout stdoutTo = Stdout::capture,
             const Limits &limits = {}) const;

 private:
  std::string root_, work_;
};

// Every signal whose default action ends a run, KILL aside: the hangups,
// interrupts, timers, limits, power failures and realtime signals that end a
// run from outside, and the signals of a fault. Not PIPE and XFSZ, which the
// programs take as the write errors they stand for. Built with the
// sanitizers, those they take for their own reports (SEGV, BUS, FPE) are
// left out.
inline std::vector<int> endingSignals() {
  std::vector<int> r;
  const int skipped[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGURG,  SIGWINCH,
                         SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ,
#ifdef KEL_SANITIZED
                         SIGSEGV, SIGBUS,  SIGFPE
#endif
  };
  for (int s = 1; s < SIGRTMAX + 1; ++s) {
    if (s >= 32 && s < SIGRTMIN) continue;
    if (std::find(std::begin(skipped), std::end(skipped), s) == std::end(skipped)) r.push_back(s);
  }
  return r;
}

// The path of a built program; a name with a slash is a path already.
std::string bin(const std::string &program);

// KEL text as the library writes it (lower case), or with upper-case digits.
std::string kel(uint32_t addr, const std::vector<uint32_t> &words);
std::string kelUp(uint32_t addr, const std::vector<uint32_t> &words);

// Runs one row in its own sandbox and checks all of it.
void check(const std::string &program, const Case &c);

// Whether got is want, byte for byte. Where it is not, the message gives
// both sizes, the byte and line of the first difference and a few lines
// around it in each, never the whole of a large text:
//   EXPECT_TRUE(kt::sameText(box.read("out.kel"), want)) << "in out.kel";
testing::AssertionResult sameText(const std::string &got, const std::string &want);

// Runs a command of the system (mkfs.ext4, mount) with its standard output
// in *out and its messages in *err where given, else dropped; its exit
// status, or 127 when it cannot be run.
int command(const std::vector<std::string> &argv, std::string *out = nullptr,
            std::string *err = nullptr);

// gtest prints a row by its name.
inline void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Test names from Case::name.
struct CaseName {
  std::string operator()(const testing::TestParamInfo<Case> &info) const { return info.param.name; }
};

}  // namespace kt

// One parameterised test per row of `table`, named <program>.<row name>.
#define KT_CASES(program, table)                              \
  class program : public testing::TestWithParam<kt::Case> {}; \
  TEST_P(program, Runs) {                                     \
    kt::check(#program, GetParam());                          \
  }                                                           \
  INSTANTIATE_TEST_SUITE_P(Cases, program, testing::ValuesIn(table), kt::CaseName())

#endif
