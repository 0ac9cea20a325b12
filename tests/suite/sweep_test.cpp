// Bad input for every program: each program meets each bad input and must end
// with status 255 and a message, without crashing or hanging, leaving an
// existing output file as it was and no new file behind. Further down: the
// reader-based programs in a small address space, where a header-sized
// allocation would fail; and what every program with a named output keeps of
// the file it replaces (mode, link, ACL, the old file after a fault, a signal
// or a power cut).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "harness.h"
#include "machine.h"
#include "table.h"
#include "uf2.h"

namespace {

using kt::Case;
using kt::kel;

// What a program reads, so that a bad input can say for whom it is bad.
enum Reads : unsigned {
  kelFile = 1,   // a data file
  byteFile = 2,  // asciiload's ASCII-hex byte file: any bytes but digits are skipped
  hexLine = 4,   // textpack's first line, read as a hex string: any text is one
  image = 8,     // imgload's ELF, Intel HEX, S-records or UF2, told from the content
  script = 16,   // -regions: a linker script's MEMORY, or a regions file
  anyFormat = kelFile | byteFile | hexLine | image | script,
};

// IN and OUT on a command line stand for the input and the output.
const std::string IN = "<in>", OUT = "<out>";

// A boot table of n payload words whose entry word is also its length in bytes,
// so that it reads as a valid table (the entry inside the one section), as one
// packet, and as one block, and every program accepts it.
std::string table(int n) {
  const uint32_t bytes = static_cast<uint32_t>(n + 4) * 4;
  std::vector<uint32_t> w = {bytes, static_cast<uint32_t>(n) * 4, bytes};
  for (int i = 0; i < n; ++i) w.push_back(0x11111111u * static_cast<uint32_t>(i % 15 + 1));
  w.push_back(0);
  return kel(0x800, w);
}

std::string key(int) {
  return kel(0, std::vector<uint32_t>(130, 0x6b6b6b6b));
}

struct Program {
  Program(std::string n, std::vector<std::string> a, std::vector<std::string> s = {})
      : name(std::move(n)), args(std::move(a)), toStdout(std::move(s)) {}

  // What it reads, and an input of that kind that it accepts.
  Program &reading(Reads r, std::string (*g)(int)) {
    reads = r;
    good = g;
    return *this;
  }
  // A further input, always good.
  Program &with(const std::string &n, std::string content) {
    extra[n] = std::move(content);
    return *this;
  }
  // OUT names not the file written but a prefix of it.
  Program &prefix(std::string p, std::string file) {
    out = std::move(p);
    writes = std::move(file);
    return *this;
  }
  // Labels a second cell of the same program, which reads or writes in
  // another place.
  Program &as(std::string l) {
    label = std::move(l);
    return *this;
  }
  // Its command line reading standard input and writing standard output,
  // for a program that can.
  Program &stdinForm(std::vector<std::string> a) {
    fromStdin = std::move(a);
    readsStdin = true;
    return *this;
  }

  std::string name;
  std::vector<std::string> args;       // the input and a named output; empty: none named
  std::vector<std::string> toStdout;   // the input, writing standard output; empty: none
  std::vector<std::string> fromStdin;  // standard input to standard output; empty: none
  bool readsStdin = false;
  Reads reads = kelFile;
  std::string (*good)(int words) = table;  // an input it accepts, of about that many words
  std::map<std::string, std::string> extra;
  std::string out = "out.kel";     // what stands for OUT
  std::string writes = "out.kel";  // the file it then writes
  std::string label;
};

// About n words of bytes, five to a line.
std::string goodByteFile(int n) {
  std::string s = "skipped\n  800\n";
  for (int i = 0; i < std::max(1, n / 2); ++i) s += "12 34 56 78 9A\n";
  return s;
}

// About n words of digits, and at least two.
std::string goodHexLine(int n) {
  std::string s;
  for (int i = 0; i < std::max(1, n / 2); ++i) s += "0123456789abcdef";
  return s + "\n";
}

// n words of Intel HEX, a record of four bytes each.
std::string goodImage(int n) {
  std::string s;
  char line[32];
  for (int i = 0; i < n; ++i) {
    const unsigned at = 4u * static_cast<unsigned>(i) & 0xFFFF;
    std::snprintf(line, sizeof line, ":04%04X0001020304%02X\n", at,
                  (0x100 - ((4 + (at >> 8) + (at & 0xFF) + 10) & 0xFF)) & 0xFF);
    s += line;
  }
  return s + ":00000001FF\n";
}

// About n words of UF2: a block of RP2040's for every 64 words, a run of
// them.
std::string goodUf2(int n) {
  const uint32_t blocks = static_cast<uint32_t>(std::max(1, n / 64));
  std::vector<kt::Uf2> b;
  for (uint32_t k = 0; k < blocks; ++k) {
    b.push_back(
        kt::Uf2(0x10000000 + 256 * k, std::string(256, static_cast<char>(k))).of(k, blocks));
  }
  return kt::uf2(b);
}

// A program as its row in the table of programs gives it: its command lines
// with the row's sample options, and an input of the kind it reads.
Program fromRow(const kt::Row &r) {
  auto line = [&](const std::optional<kt::Form> &f) {
    return f ? kt::commandLine(*f, r.sample, IN, OUT) : std::vector<std::string>{};
  };
  Program p(r.name, line(r.named), line(r.toStdout));
  if (r.fromStdin) p.stdinForm(line(r.fromStdin));
  if (r.reads == "bytes") p.reading(byteFile, goodByteFile);
  if (r.reads == "hex") p.reading(hexLine, goodHexLine);
  // Any data file is also no image that imgload can tell.
  if (r.reads == "image") p.reading(Reads(kelFile | image), goodImage);
  if (r.named && std::count(r.named->begin(), r.named->end(), "PREFIX")) {
    p.prefix("pkt", "pkt00.kel");
  }
  // Its first option names a second input, always good.
  if (r.others == "1") p.with(r.sample.at(0), table(1));
  return p;
}

// Every program of the table, and more cells of some: keyimage's key as the
// bad input, kelinfo's picture as its named output and its -like image as
// its input, imgload's and kelinfo's second of two images, either side of
// kelinfo -diff, imgdump's table as records, padded, aligned and of segment
// addresses, imgsum's table. Programs that write only named files have no
// standard-output form, so they get no closed-pipe cell. textdump and
// kelinfo write only standard output (kelinfo's picture aside), so their
// input cells capture it instead of naming a file.
// A linker script whose one region holds any image.
std::string goodScript(int) {
  return "MEMORY { ALL (rwx) : ORIGIN = 0, LENGTH = 4096M }\n";
}

std::vector<Program> programs() {
  std::vector<Program> r;
  for (const kt::Row &row : kt::programTable()) r.push_back(fromRow(row));
  r.push_back(Program("keyimage", {"blob.kel", "-bstart", "0x800", "-key", IN, "-out", OUT})
                  .reading(kelFile, key)
                  .with("blob.kel", table(1))
                  .as("key"));
  r.push_back(Program("kelinfo", {"-svg", OUT, "-infile", IN}, {"-svg", "map.svg", "-infile", IN})
                  .as("svg"));
  // The image that -like compares the table with.
  r.push_back(Program("kelinfo", {}, {"-be", "-like", IN, "-infile", "t.kel"})
                  .reading(Reads(kelFile | image), goodImage)
                  .with("t.kel", kel(0, {0, 8, 0, 0x01020304, 0x01020304, 0}))
                  .as("like"));
  // The input as the second of two, moved clear of the first, as imgload
  // merges them and kelinfo -like compares a merged table.
  const std::string first = ":0400000001020304F2\n:00000001FF\n";
  r.push_back(Program("imgload",
                      {"-be", "a.hex", "-infile", IN, "-offset", "0x10000", "-overlap", "error",
                       "-outfile", OUT},
                      {"-be", "a.hex", IN, "-offset", "0x10000"})
                  .reading(Reads(kelFile | image), goodImage)
                  .with("a.hex", first)
                  .as("merged"));
  r.push_back(
      Program("kelinfo", {},
              {"-be", "-like", "a.hex", "-like", IN, "-offset", "0x10000", "-infile", "t.kel"})
          .reading(Reads(kelFile | image), goodImage)
          .with("a.hex", first)
          .with("t.kel", kel(0, {0, 4, 0, 0x01020304, 8, 0x10000, 0x01020304, 0x01020304, 0}))
          .as("merged"));
  // Either side of kelinfo -diff: told by its first byte, or a memory image
  // against itself.
  r.push_back(Program("kelinfo", {}, {"-be", "-diff", "a.hex", IN})
                  .reading(Reads(kelFile | image), goodImage)
                  .with("a.hex", first)
                  .as("diff"));
  r.push_back(
      Program("kelinfo", {}, {"-be", "-diff", IN, "-image", IN, "-image"}).as("diff_image"));
  r.push_back(Program("imgdump",
                      {"-be", "-table", "-format", "ihex", "-infile", IN, "-outfile", OUT},
                      {"-le", "-table", "-format", "srec", "-infile", IN})
                  .as("table"));
  // imgdump's padding, gaps and record dialects.
  r.push_back(Program("imgdump",
                      {"-be", "-table", "-fill", "0xff", "-padto", "0x100000", "-infile", IN,
                       "-outfile", OUT},
                      {"-le", "-table", "-maxgap", "0", "-infile", IN})
                  .as("padded"));
  r.push_back(
      Program("imgdump",
              {"-be", "-table", "-format", "srec", "-align", "0x100", "-header", "sweep",
               "-nocount", "-infile", IN, "-outfile", OUT},
              {"-le", "-table", "-format", "ihex", "-align", "16", "-maxgap", "16", "-infile", IN})
          .as("aligned"));
  r.push_back(Program("imgdump",
                      {"-be", "-table", "-format", "ihex", "-addrsize", "3", "-padto", "0x100000",
                       "-infile", IN, "-outfile", OUT},
                      {"-le", "-table", "-format", "ihex", "-addrsize", "3", "-infile", IN})
                  .as("segments"));
  // The device's memory, from a linker script, that kelinfo and imgload
  // check against.
  r.push_back(Program("kelinfo", {}, {"-regions", IN, "-infile", "t.kel"})
                  .reading(script, goodScript)
                  .with("t.kel", kel(0, {0, 8, 0, 0x01020304, 0x01020304, 0}))
                  .as("regions"));
  r.push_back(Program("imgload", {"-be", "a.hex", "-regions", IN, "-outfile", OUT},
                      {"-be", "a.hex", "-regions", IN})
                  .reading(script, goodScript)
                  .with("a.hex", first)
                  .as("regions"));
  // UF2 out, and in: one family's blocks.
  r.push_back(
      Program("imgdump",
              {"-le", "-format", "uf2", "-family", "RP2040", "-infile", IN, "-outfile", OUT},
              {"-be", "-table", "-format", "uf2", "-family", "0xada52840", "-infile", IN})
          .as("uf2"));
  // imgsum on a table, its value and the words after it in the other order;
  // a digest printed.
  r.push_back(Program("imgsum",
                      {"-le", "-table", "-crc", "stm32", "-fill", "0xff", "-at", "end", "-with",
                       "length,start", "-valueorder", "be", "-infile", IN, "-outfile", OUT},
                      {"-be", "-table", "-sha256", "-infile", IN})
                  .as("table"));
  r.push_back(Program("imgload", {"-le", "-family", "rp2040", "-infile", IN, "-outfile", OUT},
                      {"-le", IN, "-family", "RP2040", "-image"})
                  .reading(Reads(kelFile | image), goodUf2)
                  .as("uf2"));
  return r;
}

const std::vector<Program> kPrograms = programs();

std::string randomBytes() {
  std::mt19937 gen(1651);
  std::string s(4096, '\0');
  for (char &c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

enum class Fault {
  input,         // the input file holds `content`
  noInput,       // the input file does not exist
  inputDir,      // the input names a folder
  outputDir,     // the output lies in a folder that does not exist
  devFull,       // the output is /dev/full
  closedPipe,    // standard output is a pipe nobody reads
  sizeLimit,     // the output cannot grow past a few lines, SIGXFSZ ignored
  sizeSignal,    // the same, SIGXFSZ at its default
  stdinClosed,   // standard input, the input, was closed at the start
  stdoutClosed,  // standard output, the output, was closed at the start
  emptyName,     // the output's name is empty
  stdinNamed,    // the input is named `content`, a name of standard input, closed at the start
  stdoutNamed,   // the output is named `content`, a name of standard output, closed at the start
};

struct BadInput {
  std::string name;
  Fault fault;
  unsigned badFor;  // the formats by which it is bad
  std::string content = "";
};

// One line per bad input. Those bad only by the data-file format are not bad
// for asciiload or textpack, which read other formats: their cells are left
// out. An empty file and a file of one line have no address line for
// asciiload; to textpack an empty file is the empty string, which makes a data
// file of no words. Random bytes are data to both, whose formats skip what is
// not a digit.
const std::vector<BadInput> kBadInputs = {
    {"empty_file", Fault::input, kelFile | byteFile, ""},
    {"header_only", Fault::input, kelFile | byteFile, "1651 1 800 1 3\n"},
    {"fewer_words_than_claimed", Fault::input, kelFile, "1651 1 800 1 5\n0x1\n0x2\n0x3\n"},
    {"claims_7fffffff_words", Fault::input, kelFile, "1651 1 800 1 7fffffff\n0x1\n0x2\n"},
    {"count_80000000", Fault::input, kelFile, "1651 1 800 1 80000000\n0x1\n"},
    {"count_ffffffff", Fault::input, kelFile, "1651 1 800 1 ffffffff\n0x1\n"},
    {"short_header", Fault::input, kelFile, "1651 1 800 1\n0x1\n"},
    {"data_line_without_number", Fault::input, kelFile, "1651 1 800 1 2\n0x1\n0xzz\n"},
    {"blank_data_line", Fault::input, kelFile, "1651 1 800 1 2\n0x1\n\n0x2\n"},
    {"word_above_ffffffff", Fault::input, kelFile, "1651 1 800 1 1\n0x100000000\n"},
    {"address_above_ffffffff", Fault::input, kelFile, "1651 1 100000000 1 1\n0x1\n"},
    {"random_bytes", Fault::input, kelFile, randomBytes()},
    {"ihex_bad_checksum", Fault::input, image, ":0400000001020304F3\n:00000001FF\n"},
    {"ihex_no_end_record", Fault::input, image, ":0400000001020304F2\n"},
    {"ihex_same_address_twice", Fault::input, image,
     ":0400000001020304F2\n:0100020009F4\n:00000001FF\n"},
    {"ihex_past_32_bits", Fault::input, image,
     ":02000004FFFFFC\n:04FFFE0001020304F6\n:00000001FF\n"},
    {"srec_bad_count", Fault::input, image, "S10500000102F7\nS5030002FA\nS9030000FC\n"},
    {"uf2_cut_short", Fault::input, image, goodUf2(128).substr(0, 1000)},
    {"uf2_two_families", Fault::input, image,
     kt::uf2({kt::Uf2(0, "\1\2\3\4").flagged(0), kt::Uf2(0x100, "\5\6\7\x08").family(0xada52840)})},
    {"elf_header_only", Fault::input, image,
     std::string("\x7f"
                 "ELF\x01\x01\x01",
                 7)},
    {"script_without_memory", Fault::input, script, "ENTRY(main)\nSECTIONS { .text : { } }\n"},
    {"script_bad_expression", Fault::input, script, "MEMORY {\n R : ORIGIN = 1 +, LENGTH = 4 }\n"},
    {"script_division_by_zero", Fault::input, script, "MEMORY { R : o = 4 / 0, l = 4 }\n"},
    {"script_include_missing", Fault::input, script, "INCLUDE none.ld\n"},
    {"script_region_past_the_top", Fault::input, script,
     "MEMORY { R : ORIGIN = 0xffffffff, LENGTH = 2 }\n"},
    {"regions_file_bad_line", Fault::input, script, "# kel regions\nFLASH 0x0\n"},
    {"missing_input", Fault::noInput, anyFormat},
    {"input_is_a_folder", Fault::inputDir, anyFormat},
    {"output_folder_missing", Fault::outputDir, anyFormat},
    {"output_dev_full", Fault::devFull, anyFormat},
    {"stdout_closed_pipe", Fault::closedPipe, anyFormat},
    {"output_past_size_limit", Fault::sizeLimit, anyFormat},
    {"output_past_size_limit_signalled", Fault::sizeSignal, anyFormat},
    {"stdin_closed", Fault::stdinClosed, anyFormat},
    {"stdout_closed", Fault::stdoutClosed, anyFormat},
    {"output_name_empty", Fault::emptyName, anyFormat},
    {"stdin_closed_named_dev_stdin", Fault::stdinNamed, anyFormat, "/dev/stdin"},
    {"stdin_closed_named_proc_self_fd_0", Fault::stdinNamed, anyFormat, "/proc/self/fd/0"},
    {"stdout_closed_named_dev_stdout", Fault::stdoutNamed, anyFormat, "/dev/stdout"},
    {"stdout_closed_named_dev_fd_1", Fault::stdoutNamed, anyFormat, "/dev/fd/1"},
    {"stdout_closed_named_proc_self_fd_1", Fault::stdoutNamed, anyFormat, "/proc/self/fd/1"},
};

// Room for any message, not for any output of 20 words.
constexpr std::size_t kFileSizeLimit = 64;

std::vector<std::string> fill(const std::vector<std::string> &args, const std::string &in,
                              const std::string &out) {
  std::vector<std::string> r;
  for (const auto &a : args) r.push_back(a == IN ? in : a == OUT ? out : a);
  return r;
}

std::string cellName(const Program &p, const std::string &row) {
  return p.name + (p.label.empty() ? "" : "_" + p.label) + "_" + row;
}

struct Cell {
  std::string program;
  Case c;
};

const std::string kOld = "existing output\n";

// The cell of p and b, or none where it has none.
std::optional<Cell> makeCell(const Program &p, const BadInput &b) {
  if (!(b.badFor & p.reads)) return std::nullopt;
  Case c(cellName(p, b.name));
  c.exits(255).saysSomething();
  for (const auto &[n, content] : p.extra) c.file(n, content);
  const bool named = !p.args.empty();
  switch (b.fault) {
    case Fault::input:
    case Fault::noInput:
    case Fault::inputDir: {
      const std::string in = b.fault == Fault::inputDir ? "." : "in.kel";
      if (b.fault == Fault::input) c.file(in, b.content);
      if (named) {
        c.run(fill(p.args, in, p.out)).file(p.writes, kOld);
      } else {
        c.run(fill(p.toStdout, in, ""));
      }
      break;
    }
    case Fault::outputDir:
      if (!named) return std::nullopt;
      c.run(fill(p.args, "in.kel", "nodir/" + p.out)).file("in.kel", p.good(2));
      break;
    case Fault::devFull:
      c.file("in.kel", p.good(2));
      if (named && p.out == p.writes) {
        c.run(fill(p.args, "in.kel", "/dev/full"));
      } else if (!p.toStdout.empty()) {
        c.run(fill(p.toStdout, "in.kel", "")).stdoutGoes(kt::Stdout::full);
      } else {
        return std::nullopt;
      }
      break;
    case Fault::closedPipe:
      if (p.toStdout.empty()) return std::nullopt;
      c.run(fill(p.toStdout, "in.kel", "")).file("in.kel", p.good(2));
      c.stdoutGoes(kt::Stdout::closedPipe);
      break;
    case Fault::sizeLimit:
    case Fault::sizeSignal:
      if (!named) return std::nullopt;
      c.run(fill(p.args, "in.kel", p.out)).file("in.kel", p.good(20)).file(p.writes, kOld);
      c.fileSizeLimit(kFileSizeLimit, b.fault == Fault::sizeLimit);
      break;
    // The program finds /dev/null in place of the closed stream. It must not
    // use that as the stream, and says the stream is closed.
    case Fault::stdinClosed:
      if (!p.readsStdin) return std::nullopt;
      c.run(p.fromStdin).stdinClosed().says(p.name + ": standard input is closed\n");
      break;
    case Fault::stdoutClosed:
      if (p.toStdout.empty()) return std::nullopt;
      c.run(fill(p.toStdout, "in.kel", "")).file("in.kel", p.good(2)).stdoutClosed();
      c.says(p.name + ": standard output is closed\n");
      break;
    // Refused before anything is made: the run is killed if it makes a
    // hidden file.
    case Fault::emptyName:
      if (!named || p.out != p.writes) return std::nullopt;
      c.run(fill(p.args, "in.kel", "")).file("in.kel", p.good(2)).signalOnCreate(SIGKILL);
      break;
    // A name of a closed stream is still the closed stream, not the
    // /dev/null held in its place. An existing output stays as it was.
    case Fault::stdinNamed:
      if (named) {
        c.run(fill(p.args, b.content, p.out)).file(p.writes, kOld);
      } else {
        c.run(fill(p.toStdout, b.content, ""));
      }
      c.stdinClosed().says(p.name + ": standard input is closed\n");
      break;
    case Fault::stdoutNamed:
      if (!named || p.out != p.writes) return std::nullopt;
      c.run(fill(p.args, "in.kel", b.content)).file("in.kel", p.good(2)).stdoutClosed();
      c.says(p.name + ": standard output is closed\n");
      break;
  }
  return Cell{p.name, c};
}

std::vector<Cell> sweep() {
  std::vector<Cell> cells;
  for (const auto &p : kPrograms) {
    for (const auto &b : kBadInputs) {
      if (auto cell = makeCell(p, b)) cells.push_back(*cell);
    }
  }
  return cells;
}

// Test listings name the cell rather than dump its bytes.
void PrintTo(const Cell &cell, std::ostream *os) {
  *os << cell.c.name;
}
void PrintTo(const Program &p, std::ostream *os) {
  *os << p.name << (p.label.empty() ? "" : " " + p.label);
}

struct CellName {
  std::string operator()(const testing::TestParamInfo<Cell> &info) const {
    return info.param.c.name;
  }
};

class BadInputSweep : public testing::TestWithParam<Cell> {};

TEST_P(BadInputSweep, FailsCleanly) {
  kt::check(GetParam().program, GetParam().c);
}

INSTANTIATE_TEST_SUITE_P(Cells, BadInputSweep, testing::ValuesIn(sweep()), CellName());

// Far below the 8 GiB that 7FFFFFFF words would take, and far above what a few
// thousand words need.
constexpr std::size_t kLimit = std::size_t{64} << 20;

std::vector<Program> readerPrograms() {
  std::vector<Program> r;
  for (const auto &p : kPrograms) {
    if (p.reads == kelFile) r.push_back(p);
  }
  return r;
}

struct ProgramName {
  std::string operator()(const testing::TestParamInfo<Program> &info) const {
    const Program &p = info.param;
    return p.label.empty() ? p.name : p.name + "_" + p.label;
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class MemoryBound : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
#ifdef KEL_SANITIZED
    GTEST_SKIP() << "AddressSanitizer cannot run in a small address space";
#endif
  }

  // The program's command line on in.kel, writing a named file where it can.
  std::vector<std::string> args() const {
    const Program &p = GetParam();
    return fill(p.args.empty() ? p.toStdout : p.args, "in.kel", p.out);
  }
};

TEST_P(MemoryBound, LyingHeaderFailsCleanly) {
  const Program &p = GetParam();
  Case c(cellName(p, "lying_header"));
  c.run(args()).file("in.kel", "1651 1 800 1 7fffffff\n0x1\n0x2\n0x3\n");
  for (const auto &[n, content] : p.extra) c.file(n, content);
  if (!p.args.empty()) c.file(p.writes, kOld);
  kt::check(p.name, c.exits(255).saysSomething().memoryLimit(kLimit));
}

// Honest input gives under the limit exactly what it gives without one.
TEST_P(MemoryBound, HonestInputRunsAsWithoutTheLimit) {
  const Program &p = GetParam();
  kt::Sandbox plain, limited;
  kt::Result r[2];
  const kt::Sandbox *boxes[2] = {&plain, &limited};
  for (int i = 0; i < 2; ++i) {
    boxes[i]->write("in.kel", p.good(4000));
    for (const auto &[n, content] : p.extra) boxes[i]->write(n, content);
    r[i] = boxes[i]->run(p.name, args(), "", kt::Stdout::capture, kt::Limits{i ? kLimit : 0});
  }
  EXPECT_EQ(r[1].status, 0) << r[1].err;
  EXPECT_TRUE(kt::sameText(r[1].err, r[0].err)) << "on standard error";
  EXPECT_TRUE(kt::sameText(r[1].out, r[0].out)) << "on standard output";
  ASSERT_EQ(sorted(limited.files()), sorted(plain.files()));
  for (const auto &n : plain.files()) {
    EXPECT_TRUE(kt::sameText(limited.read(n), plain.read(n))) << "in " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryBound, testing::ValuesIn(readerPrograms()), ProgramName());

// A run that succeeds replaces an existing named output whole: the file
// keeps its mode, a link stays a link, and two runs at once leave one of
// their two results, never a mix.
std::vector<Program> namedOutputPrograms() {
  std::vector<Program> r;
  for (const auto &p : kPrograms) {
    if (!p.args.empty()) r.push_back(p);
  }
  return r;
}

// A folder holding input as in.kel, and the program's other inputs.
void prepare(const Program &p, const kt::Sandbox &box, const std::string &input) {
  box.write("in.kel", input);
  for (const auto &[n, content] : p.extra) box.write(n, content);
}

class NamedOutput : public testing::TestWithParam<Program> {
 protected:
  void prepare(const kt::Sandbox &box, const std::string &input) const {
    ::prepare(GetParam(), box, input);
  }
  // The program's run on in.kel in box, writing to out.
  kt::Result run(const kt::Sandbox &box, const std::string &out,
                 const kt::Limits &limits = {}) const {
    return box.run(GetParam().name, fill(GetParam().args, "in.kel", out), "", kt::Stdout::capture,
                   limits);
  }
  // What the folder holds after prepare.
  std::vector<std::string> prepared() const {
    std::vector<std::string> r = {"in.kel"};
    for (const auto &extra : GetParam().extra) r.push_back(extra.first);
    return sorted(r);
  }
  // What the program writes for input, run alone.
  std::string alone(const std::string &input) const {
    kt::Sandbox box;
    prepare(box, input);
    kt::Result r = run(box, GetParam().out);
    EXPECT_EQ(r.status, 0) << r.err;
    return box.read(GetParam().writes);
  }
};

// The cells that change the machine, need root or mount a file system: the
// machine preset runs them (tests/CMakeLists.txt).
class MachineNamedOutput : public NamedOutput {};

TEST_P(NamedOutput, KeepsTheModeAndTheLink) {
  const Program &p = GetParam();
  const std::string want = alone(p.good(4));
  kt::Sandbox box;
  prepare(box, p.good(4));
  box.write(p.writes, kOld);
  ASSERT_EQ(chmod(box.path(p.writes).c_str(), 0640), 0);
  kt::Result r = run(box, p.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(kt::sameText(box.read(p.writes), want));
  struct stat st;
  ASSERT_EQ(stat(box.path(p.writes).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string real = "real/" + p.writes;
  box.write(real, kOld);
  std::filesystem::remove(box.path(p.writes));
  std::filesystem::create_symlink(real, box.path(p.writes));
  r = run(box, p.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(box.path(p.writes)));
  EXPECT_TRUE(kt::sameText(box.read(real), want));
  std::vector<std::string> expected = {"in.kel", p.writes, real};
  for (const auto &extra : p.extra) expected.push_back(extra.first);
  EXPECT_EQ(sorted(box.files()), sorted(expected));
}

TEST_P(NamedOutput, TwoRunsAtOnceLeaveOneWholeResult) {
  const Program &p = GetParam();
  constexpr int kWords = 50000;
  const std::string inputs[2] = {p.good(kWords), p.good(kWords + 2)};
  const std::string wants[2] = {alone(inputs[0]), alone(inputs[1])};
  kt::Sandbox boxes[2];  // each with its own input, both writing the first one's output
  for (int i = 0; i < 2; ++i) prepare(boxes[i], inputs[i]);
  const std::string target = boxes[0].path(p.out);
  for (int t = 0; t < 4; ++t) {
    kt::Result r[2];
    std::thread runs[2];
    for (int i = 0; i < 2; ++i) runs[i] = std::thread([&, i] { r[i] = run(boxes[i], target); });
    for (auto &th : runs) th.join();
    for (const auto &one : r) EXPECT_EQ(one.status, 0) << one.err;
    const std::string got = boxes[0].read(p.writes);
    EXPECT_TRUE(got == wants[0] || got == wants[1])
        << "try " << t << ": a mix of " << got.size() << " bytes";
  }
}

// The file at path, or "" when there is none.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool spill(const std::string &path, const std::string &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  return !f.fail();
}

// An extended attribute of path: its value, or "" with errno set.
std::string attribute(const std::string &path, const char *name) {
  char v[1024];
  const ssize_t n = getxattr(path.c_str(), name, v, sizeof v);
  return n < 0 ? "" : std::string(v, static_cast<std::size_t>(n));
}

std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> 8 * i & 0xFF);
  return s;
}

// An ACL as its extended attribute holds it: rw- for the user nobody beside
// the owner's rw-, the group's r-- and others' ---.
std::string nobodyMayWrite() {
  const uint32_t none = 0xFFFFFFFF;
  const uint32_t entries[][3] = {
      {1, 6, none}, {2, 6, 65534}, {4, 4, none}, {0x10, 6, none}, {0x20, 0, none}};
  std::string v = le(2, 4);
  for (const auto &e : entries) v += le(e[0], 2) + le(e[1], 2) + le(e[2], 4);
  return v;
}

mode_t modeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A replaced file keeps its ACL and its other extended attributes; a new
// file in a folder with a default ACL gets the mode and ACL that a file made
// there with mode 0666 gets, as > makes it.
TEST_P(NamedOutput, KeepsTheAclAndTheAttributes) {
  const Program &p = GetParam();
  kt::Sandbox box;
  prepare(box, p.good(4));
  box.write(p.writes, kOld);
  const std::string out = box.path(p.writes), acl = nobodyMayWrite();
  if (setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs in " << box.dir() << ": " << std::strerror(errno);
  }
  ASSERT_EQ(setxattr(out.c_str(), "user.kel", "kept", 4, 0), 0) << std::strerror(errno);
  const mode_t mode = modeOf(out);
  kt::Result r = run(box, p.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(box.read(p.writes), kOld);
  EXPECT_EQ(attribute(out, "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(out, "user.kel"), "kept");
  EXPECT_EQ(modeOf(out), mode);

  const std::string folder = box.path("shared");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
  const int ref = open((folder + "/ref").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(ref, 0);
  close(ref);
  r = run(box, "shared/" + p.out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string made = folder + "/" + p.writes;
  EXPECT_EQ(attribute(made, "system.posix_acl_access"),
            attribute(folder + "/ref", "system.posix_acl_access"));
  EXPECT_EQ(modeOf(made), modeOf(folder + "/ref"));
}

// Where no file can be made beside the output, for want of room or of
// inodes, the run fails and the old output stays as it was: it is not
// emptied to be written in place.
TEST_P(MachineNamedOutput, KeepsTheOldFileWhereNoFileCanBeMade) {
  const Program &p = GetParam();
  for (bool inodes : {false, true}) {
    kt::Sandbox box;
    prepare(box, p.good(1000));
    kt::LoopExt4 disk(box.path("../disk.img"), box.path("../disk"), 4 << 20,
                      inodes ? std::vector<std::string>{"-N", "16"} : std::vector<std::string>{});
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    const std::string out = disk.path() + "/" + p.writes;
    ASSERT_TRUE(spill(out, kOld));
    if (inodes) {
      kt::useUpInodes(disk.path());
    } else {
      kt::fillUp(disk.path());
    }
    const kt::Result r = run(box, disk.path() + "/" + p.out);
    const char *what = inodes ? "no inode left" : "no room left";
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_NE(r.err, "") << what;
    EXPECT_EQ(slurp(out), kOld) << what;
    for (const auto &e : std::filesystem::directory_iterator(disk.path())) {
      EXPECT_NE(e.path().filename().string()[0], '.') << what << ": left " << e.path();
    }
    EXPECT_EQ(sorted(box.files()), prepared()) << what;
  }
}

// The program refuses what fopen(name, "w") would be refused, even as root:
// in a sticky folder that anybody may write in, such as /tmp, another user's
// link (fs.protected_symlinks) and another user's file
// (fs.protected_regular). Neither the file the link names nor the planted
// file changes.
TEST_P(MachineNamedOutput, RefusesWhatTheKernelRefusesRootIncluded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, whom only the kernel's protections stop";
  const kt::Sysctl links("fs/protected_symlinks", "1"), regular("fs/protected_regular", "1");
  for (const auto *s : {&links, &regular}) {
    if (!s->unavailable().empty()) GTEST_SKIP() << s->unavailable();
  }
  const Program &p = GetParam();
  constexpr uid_t kNobody = 65534;
  kt::Sandbox box;
  prepare(box, p.good(4));
  box.write("victim.kel", kOld);
  const std::string planted = box.path("shared/" + p.writes);
  std::filesystem::create_directory(box.path("shared"));
  ASSERT_EQ(chmod(box.path("shared").c_str(), 01777), 0);

  ASSERT_EQ(symlink(box.path("victim.kel").c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);
  kt::Result r = run(box, "shared/" + p.out);
  EXPECT_EQ(r.status, 255) << "through another user's link";
  EXPECT_NE(r.err, "");
  EXPECT_EQ(box.read("victim.kel"), kOld);
  EXPECT_TRUE(std::filesystem::is_symlink(planted));

  std::filesystem::remove(planted);
  box.write("shared/" + p.writes, kOld);
  ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
  struct stat before, after;
  ASSERT_EQ(stat(planted.c_str(), &before), 0);
  r = run(box, "shared/" + p.out);
  EXPECT_EQ(r.status, 255) << "into another user's file";
  EXPECT_NE(r.err, "");
  EXPECT_EQ(box.read("shared/" + p.writes), kOld);
  ASSERT_EQ(stat(planted.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(box.path("shared"))) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{p.writes});
}

// A run ended by any of the signals that end a run from outside, the moment
// its new file exists, removes it and ends by that signal; the old output
// stays as it was.
TEST_P(NamedOutput, EndingSignalsRemoveTheNewFile) {
  const Program &p = GetParam();
  for (int sig : kt::endingSignals()) {
    Case c(std::string("signal ") + strsignal(sig));
    c.run(fill(p.args, "in.kel", p.out)).file("in.kel", p.good(4)).file(p.writes, kOld);
    for (const auto &[n, content] : p.extra) c.file(n, content);
    kt::check(p.name, c.signalOnCreate(sig).exits(128 + sig));
    if (HasFailure()) {
      ADD_FAILURE() << "at " << c.name;
      break;
    }
  }
}

// However little memory there is above what the program needs to start,
// running out of it ends the run with a message and status 255, never an
// abort, with the old output as it was and no new file left; with enough, the
// run writes what it writes without a limit. Limits are tried every 16 KiB
// through the first MiB above that need, then every 256 KiB until the run
// goes through.
TEST_P(NamedOutput, RunningOutOfMemoryFailsCleanly) {
#ifdef KEL_SANITIZED
  GTEST_SKIP() << "the sanitizers cannot run in a small address space";
#endif
  const Program &p = GetParam();
  // The address space the program needs to write a small output.
  auto writesSmall = [&](std::size_t limit) {
    kt::Sandbox box;
    prepare(box, p.good(4));
    return run(box, p.out, kt::Limits{limit}).status == 0;
  };
  std::size_t low = 0, need = std::size_t{256} << 20;
  ASSERT_TRUE(writesSmall(need));
  while (need - low > 4096) {
    const std::size_t mid = (low + need) / 2;
    (writesSmall(mid) ? need : low) = mid;
  }
  for (int words : {4, 100000}) {
    const std::string input = p.good(words), want = alone(input);
    bool ranThrough = false;
    for (std::size_t above = 0, step = 16 << 10; above < std::size_t{256} << 20; above += step) {
      if (above >= 1 << 20) {
        if (ranThrough) break;
        step = 256 << 10;
      }
      kt::Sandbox box;
      prepare(box, input);
      box.write(p.writes, kOld);
      const kt::Result r = run(box, p.out, kt::Limits{need + above});
      const std::string at = std::to_string(words) + " words, " + std::to_string(above >> 10) +
                             " KiB above the " + std::to_string(need >> 10) + " KiB it needs";
      if (r.status == 0) {
        EXPECT_TRUE(kt::sameText(box.read(p.writes), want)) << at;
        ranThrough = true;
        continue;
      }
      EXPECT_EQ(r.status, 255) << at << ": " << r.err;
      EXPECT_NE(r.err, "") << at;
      EXPECT_EQ(box.read(p.writes), kOld) << at;
      std::vector<std::string> expected = prepared();
      expected.push_back(p.writes);
      EXPECT_EQ(sorted(box.files()), sorted(expected)) << at;
      if (HasFailure()) return;
    }
    EXPECT_TRUE(ranThrough) << words << " words never ran through";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, NamedOutput, testing::ValuesIn(namedOutputPrograms()),
                         ProgramName());
// Under /dev nothing is made or replaced, whatever way a name leads there: a
// name that is not there, one reached through "..", "." or a link, and
// /dev/stdout where it is missing, as in a chroot whose /dev lacks it. The
// run fails, and /dev holds what it held. The test runs in a /dev of its
// own, so that a fault leaves the machine's alone.
TEST_P(MachineNamedOutput, MakesNothingUnderDev) {
  const Program &p = GetParam();
  kt::PrivateDev dev;
  if (!dev.unavailable().empty()) GTEST_SKIP() << dev.unavailable();
  ASSERT_EQ(unlink("/dev/stdout"), 0) << std::strerror(errno);
  const std::vector<std::string> before = dev.entries();
  kt::Sandbox box;
  prepare(box, p.good(4));
  std::string up;
  for (const auto &part : std::filesystem::canonical(box.dir())) {
    if (part != "/") up += "../";
  }
  std::vector<std::string> names = {"/dev/kel-new", up + "dev/kel-up", "/dev/./kel-dot",
                                    "//dev/kel-slashes", "/dev/stdout"};
  // A prefix names files made from it, never a link.
  if (p.out == p.writes) {
    std::filesystem::create_symlink("/dev/kel-linked", box.path(p.writes));
    names.push_back(p.writes);
  }
  for (const std::string &name : names) {
    const kt::Result r = run(box, name);
    EXPECT_EQ(r.status, 255) << name;
    EXPECT_NE(r.err, "") << name;
    EXPECT_EQ(dev.entries(), before) << name;
  }
}

// In an append-only folder (chattr +a), where a hidden file could neither
// take the output's name nor be removed, the output is written in place, as
// > writes it: an old one replaced, a new one made, nothing left beside them.
TEST_P(MachineNamedOutput, AnAppendOnlyFolderIsWrittenInPlace) {
  const Program &p = GetParam();
  const std::string want = alone(p.good(4));
  for (bool existing : {true, false}) {
    kt::Sandbox box;
    prepare(box, p.good(4));
    std::filesystem::create_directory(box.path("ao"));
    if (existing) box.write("ao/" + p.writes, kOld);
    const kt::AppendOnly ao(box.path("ao"));
    if (!ao.unavailable().empty()) GTEST_SKIP() << ao.unavailable();
    const kt::Result r = run(box, "ao/" + p.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kt::sameText(box.read("ao/" + p.writes), want)) << "existing " << existing;
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(box.path("ao"))) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{p.writes}) << "existing " << existing;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, MachineNamedOutput, testing::ValuesIn(namedOutputPrograms()),
                         ProgramName());

// After a power cut at any moment, an output that a run replaced holds the
// old file or the new one, whole, on ext4 mounted with its defaults. Every
// program writes its output on a fresh ext4 on a loop device, which is then
// synced, and then replaces it. After ext4's commit interval has passed twice
// over, the image is copied as the device holds it. That is what a power cut
// leaves: what ext4 keeps in memory and has not written is lost. The copy is
// checked as a reboot checks it, and each file is read from it.
TEST(MachineNamedOutputs, APowerCutLeavesTheOldFileOrTheNew) {
  const std::vector<Program> programs = namedOutputPrograms();
  kt::Sandbox top;
  kt::LoopExt4 disk(top.path("../disk.img"), top.path("../disk"), 64 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  std::vector<std::unique_ptr<kt::Sandbox>> boxes;
  std::vector<std::string> folders, old, now;
  for (const Program &p : programs) {
    folders.push_back(p.name + (p.label.empty() ? "" : "_" + p.label));
    std::filesystem::create_directory(disk.path() + "/" + folders.back());
    boxes.push_back(std::make_unique<kt::Sandbox>());
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const Program &p = programs[i];
      prepare(p, *boxes[i], p.good(20000 + 2 * round));
      const std::string folder = disk.path() + "/" + folders[i] + "/";
      const kt::Result r = boxes[i]->run(p.name, fill(p.args, "in.kel", folder + p.out));
      ASSERT_EQ(r.status, 0) << folders[i] << ": " << r.err;
      (round ? now : old).push_back(slurp(folder + p.writes));
    }
    if (round == 0) disk.sync();
  }
  std::this_thread::sleep_for(std::chrono::seconds(12));
  const std::string copy = top.path("../copy.img");
  std::filesystem::copy_file(disk.image(), copy);
  std::string said;
  const int checked = kt::command({"e2fsck", "-fy", copy}, &said, &said);
  if (checked == 127) GTEST_SKIP() << "e2fsck is not installed";
  ASSERT_LT(checked, 4) << said;  // 1: errors corrected, the journal among them
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::string got;
    const std::string name = "/" + folders[i] + "/" + programs[i].writes;
    ASSERT_EQ(kt::command({"debugfs", "-R", "cat " + name, copy}, &got), 0) << name;
    EXPECT_TRUE(got == old[i] || got == now[i])
        << name << ": " << got.size() << " bytes, not the old " << old[i].size() << " nor the new "
        << now[i].size();
  }
}

}  // namespace
