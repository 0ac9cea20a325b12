// kel, the front end: runs the suite's programs by name, from its own folder,
// with their status, and lists them as their --help describes them.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "harness.h"

namespace {

using kt::Case;

const std::string kImage = kt::kel(0x800, {0x12345678});

std::string unknown(const std::string &name) {
  return "kel: unknown program " + name + "; kel alone lists them\n";
}

const Case kCases[] = {
    Case("runs_the_program").run({"textpack", "12345678"}).prints(kt::kel(0x10000, {0x12345678})),
    Case("passes_standard_input").run({"textdump", "-be"}).input(kImage).prints("12345678"),
    Case("passes_the_status")
        .run({"textdump", "none.kel"})
        .exits(255)
        .says("textdump: Failed to read input data\n"),
    Case("program_sees_its_own_name")
        .run({"wordpair"})
        .exits(255)
        .says("usage: wordpair infile outfile\n"),
    Case("files_stay_the_programs")
        .run({"bytepair", "-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", kImage)
        .leaves("b.kel", kt::kel(0x800, {0x34127856})),
    Case("unknown_program").run({"nosuch"}).exits(255).says(unknown("nosuch")),
    // Only the suite's names: no path, not kel itself.
    Case("path_is_no_name").run({"../bin/textdump"}).exits(255).says(unknown("../bin/textdump")),
    Case("absolute_path_is_no_name").run({"/bin/sh"}).exits(255).says(unknown("/bin/sh")),
    Case("kel_is_not_a_program").run({"kel"}).exits(255).says(unknown("kel")),
    Case("help_of_unknown").run({"help", "nosuch"}).exits(255).says(unknown("nosuch")),
    Case("help_of_two")
        .run({"help", "textdump", "textpack"})
        .exits(255)
        .says("usage: kel [program [argument ...] | help program]\n"),
    Case("list_into_full_output")
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("kel: error writing standard output: No space left on device\n"),
    Case("list_into_a_closed_pipe")
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("kel: error writing standard output: Broken pipe\n"),

    Case("list_into_closed_output")
        .stdoutClosed()
        .exits(255)
        .says("kel: standard output is closed\n"),
    // A stream closed for kel is closed for the program it runs.
    Case("program_into_closed_output")
        .run({"textdump", "-be"})
        .input(kImage)
        .stdoutClosed()
        .exits(255)
        .says("textdump: standard output is closed\n"),
    Case("program_from_closed_input")
        .run({"textdump", "-be"})
        .stdinClosed()
        .exits(255)
        .says("textdump: standard input is closed\n"),
};

KT_CASES(kel, kCases);

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Alone, and as "kel help", kel lists every program once, in order, with the
// description its own --help gives.
TEST(kelList, EveryProgramAsItsHelpDescribesIt) {
  kt::Sandbox box;
  const kt::Result alone = box.run("kel", {});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(box.run("kel", {"help"}).out, alone.out);

  std::istringstream names(KEL_PROGRAM_NAMES);
  std::vector<std::string> want;
  for (std::string p; names >> p;) want.push_back(p);
  std::sort(want.begin(), want.end());

  std::vector<std::string> listed;
  for (const auto &l : lines(alone.out)) {
    if (l.rfind("  ", 0) != 0) continue;
    std::istringstream row(l);
    std::string name;
    row >> name;
    listed.push_back(name);
    std::string summary;
    std::getline(row >> std::ws, summary);
    EXPECT_EQ(summary, lines(box.run(name, {"--help"}).out).at(1)) << name;
  }
  EXPECT_EQ(listed, want);
}

TEST(kelHelp, IsTheProgramsOwn) {
  kt::Sandbox box;
  for (const char *p : {"chunksum", "asciiload", "textpack"}) {
    const kt::Result viaKel = box.run("kel", {"help", p});
    EXPECT_EQ(viaKel.status, 0) << p;
    EXPECT_EQ(viaKel.out, box.run(p, {"--help"}).out) << p;
    EXPECT_EQ(box.run("kel", {p, "--help"}).out, viaKel.out) << p;
  }
}

// The programs kel runs are the ones beside it: a link to kel finds them
// where kel is, and a copy of kel alone finds none, whatever PATH holds.
TEST(kelFolder, IsWhereKelIs) {
  namespace fs = std::filesystem;
  kt::Sandbox box;
  fs::create_symlink(kt::bin("kel"), box.path("link"));
  fs::copy_file(kt::bin("kel"), box.path("copy"));

  const kt::Result linked = box.run(box.path("link"), {"textpack", "1"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, kt::kel(0x10000, {1}));

  const kt::Result copied = box.run(box.path("copy"), {"textpack", "1"});
  EXPECT_EQ(copied.status, 255);
  EXPECT_EQ(copied.out, "");
  EXPECT_EQ(copied.err, box.path("copy") + ": cannot run " + fs::canonical(box.dir()).string() +
                            "/textpack: No such file or directory\n");
}

// Where /proc cannot tell kel its own folder, it runs the programs of the
// folder it was installed in, never those beside the link it was started by.
// Hiding /proc takes a mount namespace of the run's own, which needs root:
// the machine preset runs it.
TEST(MachineKelFolder, WithoutProcIsTheInstallFolder) {
  namespace fs = std::filesystem;
#ifdef KEL_SANITIZED
  GTEST_SKIP() << "the sanitizers' run time needs /proc";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc in a mount namespace of its own";
  kt::Sandbox box;
  fs::create_symlink(kt::bin("kel"), box.path("kel"));
  box.write("textpack", "#!/bin/sh\necho planted\n");
  fs::permissions(box.path("textpack"), fs::perms::owner_all);
  kt::Limits noProc;
  noProc.noProc = true;
  const kt::Result r = box.run(box.path("kel"), {"textpack", "1"}, "", kt::Stdout::capture, noProc);
  EXPECT_EQ(r.out.find("planted"), std::string::npos);
  const std::string installed = std::string(KEL_INSTALL_BINDIR) + "/textpack";
  if (!fs::exists(installed)) {
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              box.path("kel") + ": cannot run " + installed + ": No such file or directory\n");
  }
}

}  // namespace
