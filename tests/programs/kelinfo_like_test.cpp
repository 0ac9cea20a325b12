// kelinfo -like: what a table loads, against an image.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "elf32.h"
#include "imgtools.h"
#include "kelinfo_inputs.h"

namespace {

using kt::kel;
using namespace kelinfo_test;

// Runs kelinfo once per row, in a sandbox of its own, and compares three things that must agree:
// the exit status, standard error to the last character, and the number of differences in the
// report. The rows vary the table, not the image, so a row's message follows from what was done to
// kImageTable.
TEST(kelinfo_like, FindsEachDifference) {
  struct Row {
    const char *name;
    std::vector<uint32_t> table;
    std::vector<std::string> args;
    std::string err;  // empty: the table loads the image
  };
  const std::string t = "kelinfo: t.kel: ";
  // The first five words are the entry word and the section at 1000 (byte count, address, two
  // payload words). The copy stops before the second section and so also before the closing zero,
  // which has to be put back.
  std::vector<uint32_t> noSecond(kImageTable.begin(), kImageTable.begin() + 5);
  noSecond.push_back(0);
  std::vector<uint32_t> extra(kImageTable.begin(), kImageTable.end() - 1);
  // The iterator stops short of the closing zero so that the new section can follow: byte count 4,
  // address 3000, one payload word of 0, then a closing zero of its own.
  extra.insert(extra.end(), {4, 0x3000, 0, 0});
  std::vector<uint32_t> shorter(kImageTable.begin(), kImageTable.end() - 2);
  // Word 5 is the byte count of the section at 2000. Its second payload word was just dropped, so
  // the count must go from 8 to 4, or the closing zero would be read as payload. The table then
  // holds 2000 to 2003, and of the image's five bytes only the one at 2004 is lacking.
  shorter[5] = 4;
  shorter.push_back(0);
  // Three differences in one table: the second payload word is 0, the section at 2000 is gone and
  // the entry word is 1000 instead of 1004. Its row thus also pins the order of the messages.
  std::vector<uint32_t> stale = with(with(noSecond, 4, 0), 0, 0x1000);
  const Row rows[] = {
      {"same", kImageTable, {}, ""},
      {"planted_word",
       with(kImageTable, 4, 0x556677ff),
       {},
       t + "0x00001004-0x00001007 differs from image.hex: at 0x00001004 the table loads "
           "0x556677ff, the image 0x55667788\n"},
      {"neighbouring_words_are_one_range",
       with(with(kImageTable, 3, 0), 4, 0),
       {},
       t + "0x00001000-0x00001007 differs from image.hex: at 0x00001000 the table loads "
           "0x00000000, the image 0x11223344\n"},
      {"padding_not_zero",
       with(kImageTable, 8, 0xee0000ff),
       {},
       t + "loads 0x00002007-0x00002007, 1 byte that image.hex does not hold\n"},
      {"section_missing", noSecond, {}, t + "lacks 0x00002000-0x00002004 of image.hex, 5 bytes\n"},
      {"section_short", shorter, {}, t + "lacks 0x00002004-0x00002004 of image.hex, 1 byte\n"},
      {"section_beyond_the_image",
       extra,
       {},
       t + "loads 0x00003000-0x00003003, 4 bytes that image.hex does not hold\n"},
      {"entry_elsewhere",
       with(kImageTable, 0, 0x1000),
       {},
       t + "entry word 0x00001000, where image.hex enters at 0x00001004\n"},
      // In the order of the addresses, the entry last.
      {"stale",
       stale,
       {},
       t +
           "0x00001004-0x00001007 differs from image.hex: at 0x00001004 the table loads "
           "0x00000000, the image 0x55667788\n" +
           t + "lacks 0x00002000-0x00002004 of image.hex, 5 bytes\n" + t +
           "entry word 0x00001000, where image.hex enters at 0x00001004\n"},
      {"other_byte_order",
       {0x1004, 8, 0x1000, 0x44332211, 0x88776655, 8, 0x2000, 0xddccbbaa, 0xee, 0},
       {},
       t + "holds image.hex in the other byte order: its words match with -le, not -be\n"},
      {"byte_order_given",
       {0x1004, 8, 0x1000, 0x44332211, 0x88776655, 8, 0x2000, 0xddccbbaa, 0xee, 0},
       {"-le"},
       ""},
      {"other_byte_order_and_a_section_missing",
       {0x1004, 8, 0x1000, 0x44332211, 0x88776655, 0},
       {},
       t + "holds image.hex in the other byte order: its words match with -le, not -be\n" + t +
           "lacks 0x00002000-0x00002004 of image.hex, 5 bytes\n"},
      // entrylast's stream keeps the entry section last.
      {"stream",
       {8, 0x2000, 0xaabbccdd, 0xee000000, 8, 0x1000, 0x11223344, 0x55667788, 0, 0},
       {"-stream"},
       ""},
      {"stream_entered_elsewhere",
       {8, 0x1000, 0x11223344, 0x55667788, 8, 0x2000, 0xaabbccdd, 0xee000000, 0, 0},
       {"-stream"},
       t + "the entry section, the last, does not hold image.hex's entry address 0x00001004\n"},
      // Raw binary has no entry of its own: the lowest address stands for it.
      {"raw_binary",
       {0x1000, 8, 0x1000, 0x11223344, 0x55667788, 0},
       {"-format", "bin", "-addr", "0x1000"},
       ""},
      {"entry_given", with(kImageTable, 0, 0x2000), {"-entryAddr", "0x2000"}, ""},
      // With -fill, fill bytes in a word's padding are padding. Raw binary's
      // gaps of erased flash, which the table leaves out, are then no loss.
      {"padding_of_the_fill", with(kImageTable, 8, 0xeeffffff), {"-fill", "0xff"}, ""},
      {"padding_not_the_fill",
       kImageTable,
       {"-fill", "0xff"},
       t + "loads 0x00002005-0x00002007, 3 bytes that image.hex does not hold\n"},
      {"gaps_of_raw_binary",
       {0x1000, 4, 0x1000, 0x11223344, 4, 0x100c, 0x55667788, 0},
       {"-format", "bin", "-addr", "0x1000"},
       t + "lacks 0x00001004-0x0000100b of gapped.bin, 8 bytes\n"},
      {"gaps_of_raw_binary_filled",
       {0x1000, 4, 0x1000, 0x11223344, 4, 0x100c, 0x55667788, 0},
       {"-format", "bin", "-addr", "0x1000", "-fill", "0xff"},
       t + "lacks 0x00001008-0x00001008 of gapped.bin, 1 byte\n"},
      {"bytes_of_raw_binary_not_the_fill",
       {0x1000, 4, 0x1000, 0x11223344, 0},
       {"-format", "bin", "-addr", "0x1000", "-fill", "0xff"},
       t + "lacks 0x00001008-0x00001008 of gapped.bin, 1 byte\n" + t +
           "lacks 0x0000100c-0x0000100f of gapped.bin, 4 bytes\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kt::Sandbox box;
    box.write("image.hex", kImage);
    box.write("image.bin", "\x11\x22\x33\x44\x55\x66\x77\x88");
    // Sixteen bytes from 1000 on: data at 1000 to 1003, four ff, a lone 12 at 1008, three ff, and
    // data at 100c to 100f. With -fill 0xff a table may leave out the ff bytes, but not the 12,
    // which is why those rows name 1008 alone or beside the last word.
    box.write("gapped.bin", "\x11\x22\x33\x44\xff\xff\xff\xff\x12\xff\xff\xff\x55\x66\x77\x88");
    box.write("t.kel", kel(0x1000, row.table));
    const bool bin = !row.args.empty() && row.args[0] == "-format";
    // The rows of raw binary are told apart by the length of their table: the one of six words is
    // compared with image.bin, those of eight and five words with gapped.bin. A new raw binary row
    // gets its image by the same test, so its word count matters.
    const bool gapped = bin && row.table.size() != 6;
    std::vector<std::string> args = {"-like",
                                     gapped ? "gapped.bin"
                                     : bin  ? "image.bin"
                                            : "image.hex",
                                     "-infile", "t.kel"};
    // The row's own options go in before the search for -le below, so that a row that gives -le
    // does not get -be as well.
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Records and raw binary do not say the order of their words.
    if (std::find(args.begin(), args.end(), "-le") == args.end()) args.push_back("-be");
    kt::Result r = box.run("kelinfo", args);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, row.err);
    // A difference is one line of standard error, so the newlines give the number that the report
    // must state: 0 for an empty text, 3 for the stale table.
    const std::size_t found =
        row.err.empty() ? 0 : std::count(row.err.begin(), row.err.end(), '\n');
    // The newline behind the number is part of what is searched for; without it, an expected 1
    // would also be found in a report of 10 or more.
    EXPECT_NE(r.out.find("differences    " + std::to_string(found) + "\n"), std::string::npos)
        << r.out;
  }
}

// Intel HEX has no byte order of its own: without one the comparison cannot
// run, which is a failure of the run (255), not a finding (1).
TEST(kelinfo_like, ByteOrderOfRecordsIsNeverGuessed) {
  kt::Sandbox box;
  box.write("image.hex", kImage);
  box.write("t.kel", kel(0x1000, kImageTable));
  // The table is named here without -infile, so this run also covers the plain argument.
  const kt::Result r = box.run("kelinfo", {"-like", "image.hex", "t.kel"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "kelinfo: image.hex: Intel HEX does not say which byte of a word comes first: give "
            "-be or -le\n");
  // The failure must come before any of the report is written: a reader of standard output gets
  // nothing rather than half a report.
  EXPECT_EQ(r.out, "");
  // One of the two from standard input, by "-".
  const kt::Result piped = box.run("kelinfo", {"-be", "-like", "-", "t.kel"}, kImage);
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The image takes standard input and no table is named, so there is nothing left to read the
  // table from. That too is a failure of the run, not a difference.
  const kt::Result twice = box.run("kelinfo", {"-be", "-like", "-"}, kImage);
  EXPECT_EQ(twice.status, 255);
}

// A table merged from several images is checked against all of them, each
// -like read as the options after it say; a difference names the image whose
// bytes or entry it concerns.
TEST(kelinfo_like, AMergedTableAgainstEachOfItsImages) {
  kt::Sandbox box;
  for (const auto &[file, text] : kt::kMergeInputs) box.write(file, text);
  const std::vector<std::string> app = {"-like", "app.bin", "-format", "bin", "-addr", "0x1000"};
  const std::vector<std::string> set = {"-like", "set.hex", "-offset", "0x7f00"};
  const std::vector<uint32_t> merged = {0,          8, 0,      0x20002000, 0x1009, 4, 0x1000,
                                        0xe7febf00, 8, 0x7f00, 1,          0x2a,   0};
  const std::string t = "kelinfo: t.kel: ";
  struct Row {
    const char *name;
    std::vector<uint32_t> table;
    std::vector<std::vector<std::string>> images;
    std::string err;  // empty: the table loads the images
  };
  const Row rows[] = {
      {"all_three", merged, {{"-like", "boot.hex"}, app, set}, ""},
      {"one_left_out",
       merged,
       {{"-like", "boot.hex"}, app},
       t + "loads 0x00007f00-0x00007f07, 8 bytes that boot.hex and app.bin do not hold\n"},
      {"the_table_lacks_one",
       with({merged.begin(), merged.begin() + 9}, 8, 0),
       {{"-like", "boot.hex"}, app, set},
       t + "lacks 0x00007f00-0x00007f07 of set.hex, 8 bytes\n"},
      {"a_word_differs_from_the_second",
       with(merged, 7, 0xe7febf01),
       {{"-like", "boot.hex"}, app, set},
       t + "0x00001000-0x00001003 differs from app.bin: at 0x00001000 the table loads "
           "0xe7febf01, the image 0xe7febf00\n"},
      {"the_entry_is_the_second_s",
       {0, 8, 0, 0x20002000, 0x1009, 4, 0x2000, 0x08070605, 0},
       {{"-like", "boot.hex"}, {"-like", "e2.hex"}},
       t + "entry word 0x00000000, where e2.hex enters at 0x00002000\n"},
  };
  for (const Row &row : rows) {
    box.write("t.kel", kel(0, row.table));
    std::vector<std::string> args = {"-le"};
    for (const auto &image : row.images) args.insert(args.end(), image.begin(), image.end());
    args.push_back("t.kel");
    const kt::Result r = box.run("kelinfo", args);
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1) << row.name;
  }
  // Images that cannot be put together are a failure of the run.
  box.write("t.kel", kel(0, merged));
  const kt::Result r =
      box.run("kelinfo", {"-le", "-like", "boot.hex", "-like", "over.hex", "t.kel"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "kelinfo: boot.hex and over.hex give different bytes at 0x00000006, where they overlap "
            "at 0x00000004-0x00000007: -overlap first or last keeps one\n");
}

// The data words of a data file.
std::vector<uint32_t> wordsIn(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  // The first line is the header, not a data word, and is dropped. Index 0 of the result is
  // therefore the table's entry word, which the tests below rely on when they index into it.
  std::getline(in, line);
  std::vector<uint32_t> w;
  while (std::getline(in, line)) w.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
  return w;
}

// Tables that imgload makes of ELF files from real toolchains.
class LikeElf : public testing::TestWithParam<kt::Toolchain> {
 protected:
  void SetUp() override {
    std::string why;
    // A skip in SetUp keeps the test's body from running, so the tests can take a.elf for granted.
    if (!kt::buildElf(box, GetParam(), why)) GTEST_SKIP() << why;
  }
  // imgload's table of a.elf, as t.kel.
  void imgload(const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-infile", "a.elf", "-outfile", "t.kel"});
    kt::Result r = box.run("imgload", args);
    // ASSERT_EQ needs a function that returns void, and on failure it leaves this helper only, not
    // the test that called it.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Compares whatever t.kel holds at the moment, be it imgload's output or a table the test wrote
  // over it. No byte order is added, as an ELF file states its own; for records the caller passes
  // one in options.
  kt::Result like(const std::string &image, const std::vector<std::string> &options = {}) {
    std::vector<std::string> args = {"-like", image, "-infile", "t.kel"};
    args.insert(args.end(), options.begin(), options.end());
    return box.run("kelinfo", args);
  }
  kt::Sandbox box;
};

TEST_P(LikeElf, PassesItsSource) {
  // The options go to both programs: a table made with -vaddr or -bss is compared with the image
  // read in the same way.
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, {"-vaddr"}, {"-bss"}, {"-vaddr", "-bss"}}) {
    imgload(options);
    kt::Result r = like("a.elf", options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // objcopy's records read as imgload reads them: most significant byte
  // first unless told otherwise.
  imgload({});
  // The loop above ends with a table made with -vaddr and -bss, hence the plain one made anew.
  // objcopy writes load addresses and no zeroed data into its records, so only a plain table can
  // match them.
  const std::string order = GetParam().bigEndian ? "-be" : "-le";
  for (const std::string format : {"ihex", "srec"}) {
    ASSERT_EQ(kt::sh(box, GetParam().objcopy + " -O " + format + " a.elf a." + format), 0);
    kt::Result r = like("a." + format, {order});
    EXPECT_EQ(r.status, 0) << format << ": " << r.err;
  }
}

// Four cases in a row, each of which replaces t.kel as a whole, so none carries over into the
// next. Each expects exactly one message, which also shows that the change causes no further
// differences.
TEST_P(LikeElf, FindsAPlantedWordAMissingSectionAWrongEntryAndTheOtherByteOrder) {
  const bool be = GetParam().bigEndian;
  imgload({});
  const std::string table = box.read("t.kel");
  std::vector<uint32_t> w = wordsIn(table);
  // Word 0 is the entry word and word 1 the first section's byte count; its address and first
  // payload word follow.
  const uint32_t start = w[2], first = w[3];
  const std::string t = "kelinfo: t.kel: ";
  // The longest text put here, the one of the planted word, takes 105 characters and the closing
  // zero.
  char said[200];

  // The complement differs from the word in all four bytes (0x11223344 would become 0xeeddccbb),
  // so the reported range is the whole word, start to start + 3, whichever byte comes first.
  box.write("t.kel", kel(start, with(w, 3, ~first)));
  std::snprintf(said, sizeof said,
                "0x%08x-0x%08x differs from a.elf: at 0x%08x the table loads 0x%08x, the image "
                "0x%08x\n",
                start, start + 3, start, ~first, first);
  kt::Result r = like("a.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, t + said);

  // The vectors, alone at 300000, are the last section: 8 bytes.
  std::vector<uint32_t> cut(w.begin(), w.end() - 5);
  // Counted from the end, w holds the closing zero, two payload words, the address and the byte
  // count: the five words cut off above. This checks that the fourth from the end really is the
  // vectors' address before the shortened table is used.
  ASSERT_EQ(w[w.size() - 4], 0x300000u);
  cut.push_back(0);
  box.write("t.kel", kel(start, cut));
  r = like("a.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, t + "lacks 0x00300000-0x00300007 of a.elf, 8 bytes\n");

  // imgload writes a full table again, so only the entry word is off. kelinfo is not given
  // -entryAddr and therefore compares with the ELF file's own entry.
  imgload({"-entryAddr", "0x10004"});
  std::snprintf(said, sizeof said, "entry word 0x00010004, where a.elf enters at 0x%08x\n",
                kt::entryOf(box));
  r = like("a.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, t + said);

  // The table is made in the order that is not the target's. The message names the order that does
  // match first: for a big-endian target that is -le.
  imgload({be ? "-le" : "-be"});
  r = like("a.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, t + "holds a.elf in the other byte order: its words match with " +
                       (be ? "-le, not -be\n" : "-be, not -le\n"));
}

INSTANTIATE_TEST_SUITE_P(Toolchains, LikeElf, testing::ValuesIn(kt::toolchains()),
                         [](const testing::TestParamInfo<kt::Toolchain> &info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return info.param.name;
                         });

// -like reads an ELF file as imgload reads it, -sections too: the table of
// a firmware whose .data the program headers alone store in flash is like
// the file read the same way, and unlike it read the other. Where the
// segment's run address is .data's own, the two ways agree.
TEST(kelinfo_like, DataStoredWhereTheProgramHeadersSay) {
  const std::string t = "kelinfo: t.kel: ";
  const std::string inFlash = t +
                              "loads 0x08001000-0x08001007, 8 bytes that a.elf does not hold\n" +
                              t + "lacks 0x20000000-0x20000006 of a.elf, 7 bytes\n";
  const std::string inRam = t + "lacks 0x08001000-0x08001006 of a.elf, 7 bytes\n" + t +
                            "loads 0x20000000-0x20000007, 8 bytes that a.elf does not hold\n";
  const struct {
    const char *name;
    uint32_t vaddr;
    bool madeBySections, readBySections;
    std::string err;  // empty: like
  } rows[] = {
      {"flash_run_address", 0x08001000, false, false, ""},
      {"flash_run_address_by_sections", 0x08001000, true, true, ""},
      {"flash_run_address_read_by_sections", 0x08001000, false, true, inFlash},
      {"flash_run_address_made_by_sections", 0x08001000, true, false, inRam},
      {"data_run_address_read_by_sections", 0x20000000, false, true, ""},
      {"data_run_address_made_by_sections", 0x20000000, true, false, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    kt::Sandbox box;
    box.write("a.elf", kt::flashDataElf(row.vaddr));
    std::vector<std::string> made = {"-infile", "a.elf", "-outfile", "t.kel"};
    if (row.madeBySections) made.push_back("-sections");
    ASSERT_EQ(box.run("imgload", made).status, 0);
    std::vector<std::string> read = {"-like", "a.elf", "t.kel"};
    if (row.readBySections) read.push_back("-sections");
    const kt::Result r = box.run("kelinfo", read);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
  }
  // The map names the flash copy after the section whose bytes it holds.
  kt::Sandbox box;
  box.write("a.elf", kt::flashDataElf(0x08001000));
  ASSERT_EQ(box.run("imgload", {"-infile", "a.elf", "-outfile", "t.kel"}).status, 0);
  const kt::Result map = box.run("kelinfo", {"-map", "-like", "a.elf", "t.kel"});
  EXPECT_NE(map.out.find("0x08001000  0x08001007           8  section 1    "), std::string::npos)
      << map.out;
  EXPECT_NE(map.out.find("#  .data\n"), std::string::npos) << map.out;
}

// A firmware laid out as a Cortex-M linker script lays it out, in x86-64
// assembly so that its sizes are known: a vector table, then code and
// constants in ROM, data stored after them and run in RAM, zeroed data.
const char kFirmwareS[] = R"(  .section .vectors,"a"
  .long 0x10008, 0xdeadbeef
  .text
  .globl _start
_start:
  jmp _start
  .section .rodata
  .balign 16
table: .long 0x11223344, 0x55667788, 1, 2
  .data
counter: .long 0x0badcafe
  .bss
zeros: .space 64
)";
// .vectors takes 10000 to 10007 and the two-byte jump 10008 to 10009. .rodata is aligned to 10010
// and ends at 1001f. .data runs at 200000, but AT> ROM stores it at 10020 to 10023, which is where
// the table loads it.
const char kFirmwareLd[] = R"(ENTRY(_start)
MEMORY { ROM (rx) : ORIGIN = 0x10000, LENGTH = 32K  RAM (rw) : ORIGIN = 0x200000, LENGTH = 64K }
SECTIONS {
  .vectors : { KEEP(*(.vectors)) } > ROM
  .text : { *(.text*) } > ROM
  .rodata : { *(.rodata*) } > ROM
  .data : { *(.data*) } > RAM AT> ROM
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
)";

// imgload joins .vectors and .text, 10 bytes, into one section, and .rodata
// and .data, stored right after it, into another, 4 bytes on.
const std::string kFirmwareMap =
    "     start        last        size  what         0x00010000                    0x00010023\n"
    "0x00010000  0x0001000b          12  section 0    ##############..........................  "
    ".vectors+.text  entry\n"
    "0x0001000c  0x0001000f           4  gap                                                    "
    "in the image too\n"
    "0x00010010  0x00010023          20  section 1    .................#######################  "
    ".rodata+.data\n";

TEST(kelinfo_like_names, TheMapNamesEachSectionAfterTheElfSectionsItHolds) {
  kt::Sandbox box;
  box.write("fw.s", kFirmwareS);
  box.write("fw.ld", kFirmwareLd);
  if (!kt::have("as") || !kt::have("ld")) GTEST_SKIP() << "binutils are not installed";
  if (kt::sh(box,
             "as --64 fw.s -o fw.o 2> build.err && ld -T fw.ld fw.o -o fw.elf 2>> build.err")) {
    GTEST_SKIP() << "binutils cannot build an x86-64 ELF here: " << box.read("build.err");
  }
  ASSERT_EQ(box.run("imgload", {"-infile", "fw.elf", "-outfile", "t.kel"}).status, 0);
  // The same table without its second section, and with a word where the ELF
  // holds nothing.
  box.write("u.kel",
            kel(0x10000, {0x10008, 12, 0x10000, 0x10008, 0xdeadbeef, 0xfeeb, 4, 0x10040, 0, 0}));
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> holds;  // lines of standard output
  };
  const Row rows[] = {
      {"map", {"-map", "-like", "fw.elf", "-infile", "t.kel"}, {kFirmwareMap}},
      {"map_of_a_table_that_lacks_a_section",
       {"-map", "-like", "fw.elf", "-infile", "u.kel"},
       {"0x00010000  0x0001000b          12  section 0    ########................................ "
        " "
        ".vectors+.text  entry\n",
        "0x0001000c  0x0001003f          52  gap                                                   "
        " "
        "the image holds .rodata+.data\n",
        "0x00010040  0x00010043           4  section 1    .....................................### "
        " "
        "not in the image\n"}},
      {"json",
       {"-json", "-like", "fw.elf", "-infile", "t.kel"},
       {"\"cut\": false, \"elfSections\": [\".vectors\", \".text\"], \"elfSectionCount\": 2}",
        "\"cut\": false, \"elfSections\": [\".rodata\", \".data\"], \"elfSectionCount\": 2}",
        "  \"gaps\": [\n    {\"start\": 65548, \"last\": 65551, \"elfSections\": [], "
        "\"elfSectionCount\": 0}\n  ],\n"}},
      // Records name no sections: the map is as without -like.
      {"map_of_records", {"-map", "-like", "fw.hex", "-le", "-infile", "t.kel"}, {"4  gap\n"}},
  };
  ASSERT_EQ(kt::sh(box, "objcopy -O ihex fw.elf fw.hex"), 0);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const kt::Result r = box.run("kelinfo", row.args);
    for (const std::string &h : row.holds)
      EXPECT_NE(r.out.find(h), std::string::npos) << h << r.out;
  }
  const kt::Result plain = box.run("kelinfo", {"-map", "-infile", "t.kel"});
  EXPECT_EQ(plain.out.find("elf"), std::string::npos) << plain.out;

  // The picture names them too, and a gap that the image fills (in red), on
  // two lines where they fit.
  for (const char *table : {"t.kel", "u.kel"}) {
    box.run("kelinfo", {"-svg", "a.svg", "-like", "fw.elf", "-infile", table});
    const std::string svg = box.read("a.svg");
    EXPECT_NE(svg.find(">section 0 \xc2\xb7 .vectors+.text</text>"), std::string::npos) << svg;
    if (std::string(table) == "t.kel") {
      EXPECT_NE(svg.find(">section 1 \xc2\xb7 .rodata+.data</text>"), std::string::npos);
      EXPECT_NE(svg.find(">gap, 4 bytes, in the image too</text>"), std::string::npos);
    } else {
      EXPECT_NE(svg.find(">section 1 \xc2\xb7 not in the image</text>"), std::string::npos);
      EXPECT_NE(svg.find(">gap, 52 bytes</text>"), std::string::npos);
      EXPECT_NE(svg.find(">the image holds .rodata+.data</text>"), std::string::npos);
    }
  }
}

// Many ELF sections under one section of the table: a report names the
// first few of those it meets, and says how many more, whatever their number;
// the picture cuts a name to what a box can show.
TEST(kelinfo_like_names, NamesTheFirstFewOfManyAndCountTheRest) {
  kt::Sandbox box;
  if (!kt::have("as") || !kt::have("ld")) GTEST_SKIP() << "binutils are not installed";
  std::string s = "  .text\n  .globl _start\n_start:\n  jmp _start\n",
              ld = "ENTRY(_start)\nSECTIONS {\n";
  ld += "  .text 0x10000 : { *(.text) }\n";
  const std::string longName = ".t" + std::string(300, 'x');
  for (int i = 0; i < 12; ++i) {
    const std::string name = i == 11 ? longName : ".t" + std::to_string(i);
    s += "  .section " + name + ",\"a\"\n  .long " + std::to_string(i) + "\n";
    char at[16];
    std::snprintf(at, sizeof at, "0x%x", 0x20000 + 4 * i);
    ld += "  " + name + " " + at + " : { *(" + name + ") }\n";
  }
  box.write("many.s", s);
  box.write("many.ld", ld + "}\n");
  if (kt::sh(box,
             "as --64 many.s -o many.o 2> build.err && ld -T many.ld many.o -o many.elf "
             "2>> build.err")) {
    GTEST_SKIP() << "binutils cannot build an x86-64 ELF here: " << box.read("build.err");
  }
  // One section over the twelve, another over .t3 to .t5 alone.
  std::vector<uint32_t> words = {0x20000, 48, 0x20000};
  for (uint32_t i = 0; i < 12; ++i) words.push_back(i);
  words.push_back(0);
  box.write("one.kel", kel(0x10000, words));
  box.write("three.kel", kel(0x10000, {0x2000c, 12, 0x2000c, 3, 4, 5, 0}));
  const kt::Result map =
      box.run("kelinfo", {"-map", "-le", "-like", "many.elf", "-infile", "one.kel"});
  EXPECT_NE(map.out.find(".t0+.t1+.t2+.t3+.t4+.t5+.t6+.t7+... (4 more)  entry\n"),
            std::string::npos)
      << map.out;
  const kt::Result json =
      box.run("kelinfo", {"-json", "-le", "-like", "many.elf", "-infile", "one.kel"});
  EXPECT_NE(json.out.find("\"elfSections\": [\".t0\", \".t1\", \".t2\", \".t3\", \".t4\", \".t5\", "
                          "\".t6\", \".t7\"], \"elfSectionCount\": 12}"),
            std::string::npos)
      << json.out;
  const kt::Result three =
      box.run("kelinfo", {"-map", "-le", "-like", "many.elf", "-infile", "three.kel"});
  EXPECT_NE(three.out.find("  .t3+.t4+.t5  entry\n"), std::string::npos) << three.out;

  box.write("last.kel", kel(0x10000, {0x2002c, 4, 0x2002c, 11, 0}));
  const kt::Result drawn =
      box.run("kelinfo", {"-svg", "a.svg", "-le", "-like", "many.elf", "-infile", "last.kel"});
  // It lacks the other sections, which the picture shows too.
  ASSERT_EQ(drawn.status, 1) << drawn.err;
  const std::string svg = box.read("a.svg");
  EXPECT_EQ(svg.find(longName), std::string::npos) << "the name is drawn whole";
  EXPECT_NE(svg.find(longName.substr(0, 20)), std::string::npos) << svg;
}

}  // namespace
