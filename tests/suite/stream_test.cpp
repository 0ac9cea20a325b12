// The programs whose row says they stream take their input a run of words at
// a time when they write a named output that replaces the old one by rename.
// They must give exactly what they give reading the input whole (written in
// place, to /dev/stdout), for good and bad inputs large enough for the words
// to be written on a thread of their own; a fault found late must leave the
// old output as it was and nothing else; and their memory must stay fixed,
// however large the input.
#include <string>
#include <vector>

#include "harness.h"
#include "table.h"

namespace {

// IN and OUT on a command line stand for the input and the output.
const std::string IN = "<in>", OUT = "<out>";

struct Program {
  std::string name;
  std::vector<std::string> args;
  std::string label = "";  // names a second cell of the same program
};

// Every program whose row says it streams, with its sample options, and more
// cells of some: chunksum in blocks of 8 bytes, entrylast byte-reversing
// both, hexstyle writing upper case, leadfill with a fill long enough to be
// written on a thread of its own.
std::vector<Program> programs() {
  std::vector<Program> r;
  for (const kt::Row &row : kt::programTable()) {
    if (row.streams) r.push_back({row.name, kt::commandLine(*row.named, row.sample, IN, OUT)});
  }
  r.push_back({"chunksum", {"8", "-infile", IN, "-outfile", OUT}, "8"});
  r.push_back({"entrylast", {"-swapHdr", "-swapData", "-infile", IN, "-outfile", OUT}, "_swapped"});
  r.push_back({"hexstyle", {"-upper", "-in", IN, "-out", OUT}, "_upper"});
  r.push_back({"leadfill", {IN, OUT, "0x5a5a5a5a", "70000"}, "_long_fill"});
  return r;
}

const std::vector<Program> kPrograms = programs();

std::vector<std::string> fill(const std::vector<std::string> &args, const std::string &in,
                              const std::string &out) {
  std::vector<std::string> r;
  for (const auto &a : args) r.push_back(a == IN ? in : a == OUT ? out : a);
  return r;
}

// n words that read as a boot table of one section, as a stream of 8-byte
// blocks up to a last one that spans the rest, and as anything else.
std::vector<uint32_t> tableWords(std::size_t n) {
  std::vector<uint32_t> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<uint32_t>(i * 0x9E3779B1u);
  if (n >= 3) {
    w[0] = 8;
    w[1] = static_cast<uint32_t>(n - 3) * 4;
    w[2] = static_cast<uint32_t>(n - 2) * 4;  // a block to the end
  }
  if (n) w[n - 1] = 0;
  return w;
}

std::string lines(const std::vector<uint32_t> &w) {
  // The header dropped from what the harness writes.
  const std::string text = kt::kel(0x800, w);
  return text.substr(text.find('\n') + 1);
}

std::string header(std::size_t count) {
  char h[40];
  std::snprintf(h, sizeof h, "1651 1 800 1 %zx\n", count);
  return h;
}

// Inputs of some 150,000 words: good ones, ones whose lines are not all of
// the writers' form, and bad ones whose fault stands far in.
const char *const kInputs[] = {
    "good",
    "odd_count",
    "no_words",
    "lines_after_the_count",
    "upper_case_line",
    "crlf_line",
    "long_line",
    "bad_line_far_in",
    "blank_line_far_in",
    "ends_early",
    "block_length_3_far_in",
    "entry_table",
    "entry_table_zeros_after",
    "entry_table_of_three",
    "claims_far_more_words",
};

std::string input(const std::string &name) {
  constexpr std::size_t kWords = 150000;
  const std::string good = lines(tableWords(kWords));
  auto with = [&](std::size_t line, const std::string &text) {
    std::string t = good;
    t.replace(line * 11, 11, text);
    return header(kWords) + t;
  };
  if (name == "good") return header(kWords) + good;
  if (name == "odd_count") return kt::kel(0x800, tableWords(kWords + 1));
  if (name == "no_words") return header(0);
  if (name == "lines_after_the_count") return header(kWords - 5) + good;
  if (name == "upper_case_line") return with(99999, "0xABCDEF12\n");
  if (name == "crlf_line") return with(140000, "0x00000010\r\n");
  if (name == "long_line") return with(70000, "0x" + std::string(140, '7') + "\n");
  if (name == "bad_line_far_in") return with(130000, "0xzz\n");
  if (name == "blank_line_far_in") return with(149990, "\n");
  if (name == "ends_early") return header(kWords + 1) + good;
  if (name == "claims_far_more_words") return header(0x7ffffff0) + good;
  if (name.rfind("entry_table", 0) == 0) {
    // A boot table whose one section holds the entry; or three sections, the
    // middle one holding it; or with zero words after the closing zero.
    std::vector<uint32_t> t = tableWords(kWords);
    t[0] = t[2];
    t[1] -= 4;  // room for the closing zero
    if (name == "entry_table_zeros_after") {
      t[1] -= 12;
      t[kWords - 4] = 0;
      t[kWords - 3] = 0;
      t[kWords - 2] = 0;
    }
    if (name == "entry_table_of_three") {
      t[0] = 0x400000;
      t[1] = 40000 * 4;
      t[2] = 0x10;
      t[40003] = 40000 * 4;
      t[40004] = 0x400000;
      t[80005] = static_cast<uint32_t>(kWords - 80008) * 4;
      t[80006] = 0x900000;
    }
    return kt::kel(0x800, t);
  }
  std::vector<uint32_t> stuck = tableWords(kWords);
  for (std::size_t i = 0; i + 1 < kWords; i += 2) stuck[i] = 8;
  stuck[120000] = 3;  // a block length that cannot advance the walk
  return kt::kel(0x800, stuck);
}

struct Cell {
  Program program;
  std::string input;
};

std::vector<Cell> cells() {
  std::vector<Cell> c;
  for (const auto &p : kPrograms) {
    for (const char *in : kInputs) c.push_back({p, in});
  }
  return c;
}

void PrintTo(const Cell &c, std::ostream *os) {
  *os << c.program.name << " " << c.input;
}

struct CellName {
  std::string operator()(const testing::TestParamInfo<Cell> &info) const {
    const Program &p = info.param.program;
    return p.name + p.label + "_" + info.param.input;
  }
};

class Streamed : public testing::TestWithParam<Cell> {};

const std::string kOld = "existing output\n";

TEST_P(Streamed, GivesWhatTheWholeReadGives) {
  const Program &p = GetParam().program;
  const std::string text = input(GetParam().input);
  kt::Sandbox whole, streamed;
  whole.write("in.kel", text);
  const kt::Result want = whole.run(p.name, fill(p.args, "in.kel", "/dev/stdout"));
  streamed.write("in.kel", text);
  streamed.write("out.kel", kOld);
  const kt::Result got = streamed.run(p.name, fill(p.args, "in.kel", "out.kel"));
  EXPECT_EQ(got.status, want.status);
  EXPECT_TRUE(kt::sameText(got.err, want.err)) << "on standard error";
  EXPECT_TRUE(kt::sameText(got.out, "")) << "on standard output";
  EXPECT_TRUE(kt::sameText(streamed.read("out.kel"), want.status == 0 ? want.out : kOld))
      << "in out.kel";
  EXPECT_EQ(streamed.files().size(), 2u) << "something left behind";
}

INSTANTIATE_TEST_SUITE_P(Cells, Streamed, testing::ValuesIn(cells()), CellName());

// keyimage reads its key first but tells what is wrong with it only after
// the blob, as when the blob is read whole first.
TEST(Streamed, KeyimageTellsABadBlobBeforeABadKey) {
  kt::Sandbox box;
  box.write("out.kel", kOld);
  box.write("bad.kel", input("bad_line_far_in"));
  box.write("good.kel", input("good"));
  box.write("short.kel", kt::kel(0, {1, 2, 3}));
  const struct {
    const char *blob, *key, *says;
  } cases[] = {
      {"bad.kel", "nokey.kel", "keyimage: Failed to read input file bad.kel\n"},
      {"bad.kel", "short.kel", "keyimage: Failed to read input file bad.kel\n"},
      {"good.kel", "nokey.kel", "keyimage: Failed to read key file nokey.kel\n"},
      {"good.kel", "short.kel", "keyimage: error - key file must have exactly 130 32-bit words\n"},
  };
  for (const auto &c : cases) {
    const kt::Result r =
        box.run("keyimage", {c.blob, "-bstart", "0x10", "-key", c.key, "-out", "out.kel"});
    EXPECT_EQ(r.status, 255) << c.blob << " " << c.key;
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(box.read("out.kel"), kOld);
  }
  EXPECT_EQ(box.files().size(), 4u) << "something left behind";
}

// An old output large enough that its cached pages are dropped while the new
// one is written: after a fault found late it is still there whole, and a
// good run replaces it.
TEST(Streamed, LargeOldOutputSurvivesALateFault) {
  kt::Sandbox box;
  std::string old(6 << 20, 'k');
  for (std::size_t i = 0; i < old.size(); i += 4096)
    old[i] = static_cast<char>('a' + i / 4096 % 26);
  box.write("out.kel", old);
  for (const char *p : {"halfrot", "entrylast"}) {
    box.write("in.kel", input("bad_line_far_in"));
    const std::vector<std::string> args =
        std::string(p) == "halfrot"
            ? std::vector<std::string>{"-in", "in.kel", "-out", "out.kel"}
            : std::vector<std::string>{"-infile", "in.kel", "-outfile", "out.kel"};
    const kt::Result bad = box.run(p, args);
    EXPECT_NE(bad.status, 0) << p;
    EXPECT_TRUE(kt::sameText(box.read("out.kel"), old)) << p << ": the old output changed";
    EXPECT_EQ(box.files().size(), 2u) << p << ": something left behind";
  }
  box.write("in.kel", input("good"));
  kt::Sandbox whole;
  whole.write("in.kel", input("good"));
  const kt::Result want = whole.run("halfrot", {"-in", "in.kel", "-out", "/dev/stdout"});
  const kt::Result good = box.run("halfrot", {"-in", "in.kel", "-out", "out.kel"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(kt::sameText(box.read("out.kel"), want.out));
}

// In a memory limit far below what the input's words take when held whole.
TEST(StreamedMemory, StaysFixedWhateverTheInput) {
#ifdef KEL_SANITIZED
  GTEST_SKIP() << "AddressSanitizer cannot run in a small address space";
#endif
  constexpr std::size_t kWords = 6 << 20;  // 24 MiB of words, 66 MB of text
  constexpr std::size_t kLimit = 20 << 20;
  kt::Sandbox box;
  std::string text = header(kWords);
  text.reserve(kWords * 11 + 32);
  char line[16];
  for (uint32_t w : tableWords(kWords)) {
    std::snprintf(line, sizeof line, "0x%08x\n", w);
    text.append(line, 11);
  }
  box.write("in.kel", text);
  // entrylast's input: a boot table whose one section holds the entry and
  // ends before the closing zero.
  std::vector<uint32_t> table = tableWords(kWords);
  const std::size_t at = text.find('\n') + 1;
  char entry[24];
  std::snprintf(entry, sizeof entry, "0x%08x\n0x%08x\n", table[2], table[1] - 4);
  box.write("entry.kel", text.replace(at, 22, entry));
  for (const auto &p : kPrograms) {
    const std::string in = p.name == "entrylast" ? "entry.kel" : "in.kel";
    const kt::Result r =
        box.run(p.name, fill(p.args, in, "out.kel"), "", kt::Stdout::capture, {kLimit});
    EXPECT_EQ(r.status, 0) << p.name << ": " << r.err;
  }
  // loadrecord, in the same limit, reads every word: its descriptor counts
  // them all.
  const kt::Result r =
      box.run("loadrecord", {"-addr", "0x40", "-infile", "in.kel", "-outfile", "out.kel"}, "",
              kt::Stdout::capture, {kLimit});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("out.kel"), kt::kel(0, {0, 8, 0x40, 0x800, kWords * 4, 0}));
}

}  // namespace
