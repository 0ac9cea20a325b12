// Checked output: a named regular file changes only when the whole new
// content is in place, and stays as it was after any failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "kelio.h"
#include "machine.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {

using kt::slurp;
using kt::spit;

constexpr uid_t kNobody = 65534;

class OutputTest : public kt::TempDir {
 protected:
  // The names in the folder, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> r;
    for (const auto &e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  bool put(const std::string &name, const std::string &text) const {
    kel::Output out;
    if (!out.open(path(name).c_str())) return false;
    std::fputs(text.c_str(), out.get());
    return out.commit();
  }
  // Runs body in a child process; its exit status, or 128 plus the signal
  // that ended it. Where the tests run as root, whom no permission stops,
  // the child runs as the user uid (unless uid is 0).
  int inChild(const std::function<int()> &body, uid_t uid = 0) const {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (uid && geteuid() == 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(99);
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(OutputTest, TheFileChangesOnlyAtTheCommit) {
  spit(path("out.kel"), "old\n");
  kel::Output out;
  ASSERT_TRUE(out.open(path("out.kel").c_str()));
  std::fputs("new\n", out.get());
  std::fflush(out.get());
  EXPECT_EQ(slurp(path("out.kel")), "old\n");
  // The new content grows in one hidden file beside it.
  const auto during = names();
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".out.kel.", 0), 0u) << during[0];
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(slurp(path("out.kel")), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.kel"});
}

TEST_F(OutputTest, WhatIsNotCommittedLeavesNothing) {
  spit(path("old.kel"), "old\n");
  for (const char *name : {"old.kel", "new.kel"}) {
    kel::Output out;
    ASSERT_TRUE(out.open(path(name).c_str()));
    std::fputs("dropped\n", out.get());
  }
  EXPECT_EQ(names(), std::vector<std::string>{"old.kel"});
  EXPECT_EQ(slurp(path("old.kel")), "old\n");
}

TEST_F(OutputTest, KeepsTheModeAndFollowsLinks) {
  spit(path("a.kel"), "old\n");
  fs::permissions(path("a.kel"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(put("a.kel", "new\n"));
  struct stat st;
  ASSERT_EQ(stat(path("a.kel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A chain of two links, one relative and one into another folder.
  fs::create_directory(path("sub"));
  spit(path("sub/real.kel"), "old\n");
  fs::create_symlink("sub/real.kel", path("hop"));
  fs::create_symlink(path("hop"), path("link.kel"));
  ASSERT_TRUE(put("link.kel", "through\n"));
  EXPECT_TRUE(fs::is_symlink(path("link.kel")));
  EXPECT_TRUE(fs::is_symlink(path("hop")));
  EXPECT_EQ(slurp(path("sub/real.kel")), "through\n");
  EXPECT_EQ(fs::directory_iterator(path("sub"))->path().filename(), "real.kel");

  // A link to nothing yet makes the file it names, as "w" does.
  fs::create_symlink("sub/made.kel", path("dangling.kel"));
  ASSERT_TRUE(put("dangling.kel", "made\n"));
  EXPECT_TRUE(fs::is_symlink(path("dangling.kel")));
  EXPECT_EQ(slurp(path("sub/made.kel")), "made\n");
}

TEST_F(OutputTest, ANewFileGetsTheModeThatFopenGives) {
  for (mode_t mask : {022, 077, 0}) {
    mode_t old = umask(mask);
    ASSERT_TRUE(put("new.kel", "x\n"));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path("new.kel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
    fs::remove(path("new.kel"));
  }
}

TEST_F(OutputTest, WritesInPlaceWhereItMustNotReplace) {
  // Another name for the file sees the new content: it is the same file.
  spit(path("a.kel"), "old\n");
  fs::create_hard_link(path("a.kel"), path("b.kel"));
  ASSERT_TRUE(put("a.kel", "new\n"));
  EXPECT_EQ(slurp(path("b.kel")), "new\n");
  EXPECT_EQ(fs::hard_link_count(path("a.kel")), 2u);

  kel::Output null;
  ASSERT_TRUE(null.open("/dev/null"));
  std::fputs("gone\n", null.get());
  EXPECT_TRUE(null.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(OutputTest, PermissionsStopItAsTheyStopFopen) {
  fs::permissions(dir, fs::perms::all);
  // A read-only file in a writable folder: a rename could replace it, "w"
  // could not open it.
  spit(path("ro.kel"), "old\n");
  fs::permissions(path("ro.kel"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(inChild([&] { return put("ro.kel", "new\n") ? 1 : 0; }, kNobody), 0);
  EXPECT_EQ(slurp(path("ro.kel")), "old\n");

  // A writable file in a folder where nothing can be made is written in place.
  fs::create_directory(path("shut"));
  spit(path("shut/rw.kel"), "old\n");
  fs::permissions(path("shut/rw.kel"), fs::perms::all);
  fs::permissions(path("shut"), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  EXPECT_EQ(inChild([&] { return put("shut/rw.kel", "new\n") ? 0 : 1; }, kNobody), 0);
  EXPECT_EQ(slurp(path("shut/rw.kel")), "new\n");
  fs::permissions(path("shut"), fs::perms::all);

  // No folder at all: nothing to open, nothing made.
  kel::Output out;
  EXPECT_FALSE(out.open(path("none/a.kel").c_str()));
  EXPECT_FALSE(out.commit());
}

// Tests that need root or change a kernel setting: only the machine preset
// runs them.
class MachineOutputTest : public OutputTest {};

// In a sticky folder such as /tmp only a file's owner may replace it. So a
// file there of another user, which this one may write, is written in place,
// where the kernel lets "w" write it (protected_regular off).

TEST_F(MachineOutputTest, AnotherUsersFileInAStickyFolderIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const kt::Sysctl regular("fs/protected_regular", "0");
  if (!regular.unavailable().empty()) GTEST_SKIP() << regular.unavailable();
  fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
  spit(path("theirs.kel"), "old\n");
  ASSERT_EQ(chown(path("theirs.kel").c_str(), kNobody, kNobody), 0);
  fs::permissions(path("theirs.kel"), fs::perms::all);
  EXPECT_EQ(inChild([&] { return put("theirs.kel", "new\n") ? 0 : 1; }, kNobody - 1), 0);
  EXPECT_EQ(slurp(path("theirs.kel")), "new\n");
  struct stat st;
  ASSERT_EQ(stat(path("theirs.kel").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
}

// An append-only folder takes new names but lets none be replaced or
// removed, so a hidden file could neither take the output's name nor be
// removed. The output is written in place, as "w" writes it, and nothing is
// left beside it. Where the folder becomes append-only after the output was
// opened, the rename fails; the bytes then go to the name in place too, and
// the hidden file stays only because the folder keeps it.
TEST_F(MachineOutputTest, AnAppendOnlyFolderIsWrittenInPlace) {
  fs::create_directory(path("ao"));
  spit(path("ao/out.kel"), "old\n");
  {
    const kt::AppendOnly ao(path("ao"));
    if (!ao.unavailable().empty()) GTEST_SKIP() << ao.unavailable();
    EXPECT_TRUE(put("ao/out.kel", "new\n"));
    EXPECT_TRUE(put("ao/made.kel", "made\n"));
    EXPECT_EQ(slurp(path("ao/out.kel")), "new\n");
    EXPECT_EQ(slurp(path("ao/made.kel")), "made\n");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(path("ao"))) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"made.kel", "out.kel"}));
  }
  kel::Output out;
  ASSERT_TRUE(out.open(path("ao/out.kel").c_str()));
  std::fputs("later\n", out.get());
  const kt::AppendOnly now(path("ao"));
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(slurp(path("ao/out.kel")), "later\n");
}

// A size limit makes the writes fail; the file named keeps its content and no
// part of the new one is left.
TEST_F(OutputTest, ASizeLimitLeavesTheFileAsItWas) {
  spit(path("out.kel"), "old\n");
  const int status = inChild([&] {
    kel::startIo("test");
    const rlimit lim{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    kel::Output out;
    if (!out.open(path("out.kel").c_str())) return 3;
    for (int i = 0; i < 1000; ++i) std::fputs("0x12345678\n", out.get());
    return out.commit() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(path("out.kel")), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.kel"});
}

// A run ended from outside removes what it was writing and still ends by the
// signal; a signal ignored by whoever started the run stays ignored.
TEST_F(OutputTest, AnEndingSignalRemovesTheNewFile) {
  spit(path("out.kel"), "old\n");
  for (int sig : kt::endingSignals()) {
    const int status = inChild([&] {
      kel::Output out;
      if (!out.open(path("out.kel").c_str())) return 3;
      std::fputs("partial\n", out.get());
      std::fflush(out.get());
      raise(sig);
      return 4;
    });
    EXPECT_EQ(status, 128 + sig) << "signal " << sig;
    EXPECT_EQ(slurp(path("out.kel")), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"out.kel"}) << "signal " << sig;
  }
  const int status = inChild([&] {
    signal(SIGHUP, SIG_IGN);
    kel::Output out;
    if (!out.open(path("out.kel").c_str())) return 3;
    std::fputs("new\n", out.get());
    raise(SIGHUP);
    return out.commit() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(path("out.kel")), "new\n");
}

// A signal handler that the calling program set before its first output
// stays in place. The test runs in a fresh process, where the library has set
// no handler yet.
TEST_F(OutputTest, AHandlerOfTheCallersOwnStays) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  spit(path("out.kel"), "old\n");
  EXPECT_EXIT(
      {
        static volatile sig_atomic_t got = 0;
        signal(SIGTERM, [](int) { got = 1; });
        kel::Output out;
        if (!out.open(path("out.kel").c_str())) _exit(3);
        std::fputs("new\n", out.get());
        raise(SIGTERM);
        const bool ok = got && out.commit() && slurp(path("out.kel")) == "new\n";
        // The fresh process made a folder of its own, which no TearDown removes.
        fs::remove_all(dir);
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// startIo puts /dev/null on closed standard descriptors before any file is
// opened, so that the program's messages never go into a file it opened.
TEST_F(OutputTest, StartIoFillsClosedStandardDescriptors) {
  const int status = inChild([&] {
    close(0);
    close(1);
    close(2);
    kel::startIo("test");
    FILE *f = std::fopen(path("a").c_str(), "w");
    if (!f || fileno(f) < 3) return 1;
    std::fclose(f);
    std::fputs("to nowhere\n", stderr);
    if (std::fflush(stderr) != 0) return 2;
    // Remembered as closed: they are no input or output of the run.
    kel::Input in;
    kel::Output out;
    if (!kel::closedAtStart(0) || !kel::closedAtStart(1) || !kel::closedAtStart(2)) return 3;
    return in.open(nullptr) || out.open(nullptr) ? 4 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(path("a")), "");
}

TEST_F(OutputTest, InputReadsNamedFilesAndStandardInput) {
  spit(path("in"), "text\n");
  kel::Input in;
  ASSERT_TRUE(in.open(path("in").c_str()));
  char line[16];
  ASSERT_TRUE(std::fgets(line, sizeof line, in.get()));
  EXPECT_STREQ(line, "text\n");
  EXPECT_TRUE(in.close());
  EXPECT_FALSE(in.open(path("missing").c_str()));
  ASSERT_TRUE(in.open(nullptr));
  EXPECT_EQ(in.get(), stdin);
  EXPECT_TRUE(in.close());
  // A folder opens but cannot be read.
  ASSERT_TRUE(in.open(dir.c_str()));
  EXPECT_EQ(std::fgetc(in.get()), EOF);
  EXPECT_FALSE(in.close());
}

}  // namespace
