#include <string>
#include <vector>

#include "imgtools.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: imgdump [-format bin|ihex|srec] [-table] [-addr addr] [-be|-le] [-infile file] "
    "[-outfile file]\n";
const std::string kOld = "existing output\n";

#ifndef KEL_SANITIZED
// A boot table of n one-word sections, one after another from 0.
std::string tinySections(uint32_t n) {
  std::vector<uint32_t> w = {0};
  for (uint32_t k = 0; k < n; ++k) w.insert(w.end(), {4, 4 * k, k});
  w.push_back(0);
  return kel(0, w);
}
#endif

// Entry 1004; five bytes at 1000 and two at 1010.
const std::string kTable =
    kel(0x1000, {0x1004, 5, 0x1000, 0x01020304, 0x05ffffff, 2, 0x1010, 0xaabbcccc, 0});

const Case kCases[] = {
    Case("words_as_bytes_from_standard_input")
        .input(kel(0x800, {0x41424344, 0x45464748}))
        .prints("ABCDEFGH"),
    Case("little_endian").run({"-le"}).input(kel(0x800, {0x41424344})).prints("DCBA"),
    Case("intel_hex_at_the_load_address_without_a_start_record")
        .run({"-format", "ihex"})
        .input(kel(0x1000, {0x01020304}))
        .prints(":0410000001020304E2\n:00000001FF\n"),
    Case("addr_moves_the_image")
        .run({"-format", "ihex", "-addr", "0x20000", "-infile", "a.kel", "-outfile", "a.hex"})
        .file("a.kel", kel(0x1000, {0x01020304}))
        .leaves("a.hex", ":020000040002F8\n:0400000001020304F2\n:00000001FF\n"),
    Case("table_sections_and_entry_as_intel_hex")
        .run({"-table", "-format", "ihex"})
        .input(kTable)
        .prints(":051000000102030405DC\n:02101000AABB79\n:0400000500001004E3\n:00000001FF\n"),
    Case("table_as_s_records")
        .run({"-table", "-format", "srec"})
        .input(kTable)
        .prints("S00600006B656CBD\nS30A000010000102030405D6\nS30700001010AABB73\n"
                "S70500001004E6\n"),
    Case("table_as_binary_with_its_gap_filled")
        .run({"-table"})
        .input(kTable)
        .prints(std::string("\1\2\3\4\5\0\0\0\0\0\0\0\0\0\0\0\xaa\xbb", 18)),
    Case("sections_in_address_order")
        .run({"-table"})
        .input(kel(0, {0, 1, 0x11, 0x41000000, 1, 0x10, 0x42000000, 0}))
        .prints("BA"),

    // Refusals keep an existing output.
    Case("no_closing_zero")
        .run({"-table", "-infile", "a.kel", "-outfile", "b.bin"})
        .file("a.kel", kel(0, {0x1004, 4, 0x1000, 7}))
        .file("b.bin", kOld)
        .exits(255)
        .says("imgdump: no closing zero word at word 4\n"),
    // A section after the closing zero would not reach memory.
    Case("word_after_the_closing_zero")
        .run({"-table"})
        .input(kel(0, {0x1004, 4, 0x1000, 7, 0, 0, 4, 0x2000, 8, 0}))
        .exits(255)
        .says("imgdump: word 6 after the closing zero word at word 4 is not 0\n"),
    Case("zeros_after_the_closing_zero")
        .run({"-table"})
        .input(kel(0, {0x1004, 4, 0x1000, 7, 0, 0, 0}))
        .prints(std::string("\0\0\0\7", 4)),
    Case("section_past_the_last_word")
        .run({"-table"})
        .input(kel(0, {0x1004, 12, 0x1000, 7, 0}))
        .exits(255)
        .says("imgdump: section at word 1 runs past the last word\n"),
    // The words end inside a section's header, and after the last section.
    Case("section_header_past_the_last_word")
        .run({"-table"})
        .input(kel(0, {0x1004, 4}))
        .exits(255)
        .says("imgdump: section at word 1 runs past the last word\n"),
    Case("no_closing_zero_after_the_sections")
        .run({"-table"})
        .input(kel(0, {0x1004, 4, 0x1000, 7, 4, 0x2000, 8}))
        .exits(255)
        .says("imgdump: no closing zero word at word 7\n"),
    Case("no_entry_word")
        .run({"-table"})
        .input(kel(0, {}))
        .exits(255)
        .says("imgdump: input holds no entry word\n"),
    Case("sections_overlap")
        .run({"-table"})
        .input(kel(0, {0, 8, 0x100, 1, 2, 4, 0x104, 3, 0}))
        .exits(255)
        .says("imgdump: sections at words 1 and 5 overlap\n"),
    Case("section_past_32_bits")
        .run({"-table", "-format", "srec"})
        .input(kel(0, {0, 8, 0xfffffffc, 1, 2, 0}))
        .exits(255)
        .says("imgdump: section at word 1 runs past address 0xffffffff\n"),
    Case("image_past_32_bits")
        .run({"-addr", "0xfffffffc"})
        .input(kel(0, {1, 2}))
        .exits(255)
        .says("imgdump: 2 words from 0xfffffffc run past address 0xffffffff\n"),
    Case("binary_span_above_1_gib")
        .run({"-table", "-infile", "a.kel"})
        .file("a.kel", kel(0, {0, 4, 0, 1, 4, 0x40000000, 2, 0}))
        .exits(255)
        .says("imgdump: a.kel: 1073741828 bytes from the lowest address to the highest, above "
              "1 GiB\n"),
    Case("far_apart_sections_as_records_are_small")
        .run({"-table", "-format", "ihex"})
        .input(kel(0, {0, 4, 0, 1, 4, 0xfffffff0, 2, 0}))
        .prints(":0400000000000001FB\n:02000004FFFFFC\n:04FFF000000000020B\n:04000005000000"
                "00F7\n:00000001FF\n"),
    Case("addr_with_table")
        .run({"-table", "-addr", "0"})
        .exits(255)
        .says("imgdump: -addr sets the image's address: not with -table\n"),
    Case("elf_is_not_written")
        .run({"-format", "elf"})
        .exits(255)
        .says("imgdump: unknown format elf for -format: bin, ihex or srec\n"),
    Case("unknown_option").run({"-x"}).exits(255).says("imgdump: unknown option: -x\n" + kUsage),
    Case("unreadable_input")
        .run({"-infile", "a.kel"})
        .file("a.kel", "1651 1 0 1 2\n0x1\n")
        .exits(255)
        .says("imgdump: error reading input data file a.kel\n"),
#ifndef KEL_SANITIZED  // whose shadow memory cannot live in a small address space
    // A section every three words: their list outgrows the memory the words fit in.
    Case("out_of_memory_for_the_sections")
        .run({"-table", "-infile", "a.kel", "-outfile", "b.bin"})
        .file("a.kel", tinySections(300000))
        .memoryLimit(std::size_t{24} << 20)
        .exits(255)
        .says("imgdump: out of memory for the sections of a.kel\n"),
#endif
};
KT_CASES(imgdump, kCases);

// srec_cat, a tool of its own, reads imgdump's records as imgdump's binary.
TEST(imgdumpRecords, ReadBackBySrecCat) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  std::vector<uint32_t> w = {0x2468, 0x22, 0x1fffe};  // across a 64 KiB boundary
  for (uint32_t i = 0; i < 9; ++i) w.push_back(0x01010101u * (i + 1) + 0x10203);
  w.insert(w.end(), {8, 0x30000, 0xdeadbeef, 0x12345678, 0});
  box.write("t.kel", kel(0x1fffe, w));
  ASSERT_EQ(box.run("imgdump", {"-table", "-infile", "t.kel", "-outfile", "t.bin"}).status, 0);
  const struct {
    std::string format, srecCat;
  } kFormats[] = {{"ihex", "-intel"}, {"srec", "-motorola"}};
  for (const auto &f : kFormats) {
    const std::string file = "t." + f.format;
    ASSERT_EQ(
        box.run("imgdump", {"-table", "-format", f.format, "-infile", "t.kel", "-outfile", file})
            .status,
        0);
    ASSERT_EQ(
        kt::sh(box, "srec_cat " + file + " " + f.srecCat + " -offset -0x1fffe -o back.bin -binary"),
        0)
        << f.format;
    EXPECT_EQ(box.read("back.bin"), box.read("t.bin")) << f.format;
    const std::string info = kt::shOut(box, "srec_info " + file + " " + f.srecCat);
    EXPECT_NE(info.find("Execution Start Address: 00002468"), std::string::npos) << info;
  }
}

// An ELF file through imgload, imgdump and imgload again; and imgdump's
// binary of the table is objcopy's binary of the file.
class ElfRoundTrip : public testing::TestWithParam<kt::Toolchain> {};

TEST_P(ElfRoundTrip, LoadDumpLoad) {
  kt::Sandbox box;
  std::string why;
  if (!kt::buildElf(box, GetParam(), why)) GTEST_SKIP() << why;
  const std::string order = GetParam().bigEndian ? "-be" : "-le";
  ASSERT_EQ(box.run("imgload", {"-infile", "a.elf", "-outfile", "t.kel"}).status, 0);
  for (const std::string format : {"ihex", "srec"}) {
    const std::string file = "t." + format;
    ASSERT_EQ(box.run("imgdump",
                      {"-table", order, "-format", format, "-infile", "t.kel", "-outfile", file})
                  .status,
              0);
    kt::Result again = box.run("imgload", {order, "-infile", file});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, box.read("t.kel")) << format;
  }
  ASSERT_EQ(box.run("imgdump", {"-table", order, "-infile", "t.kel", "-outfile", "t.bin"}).status,
            0);
  ASSERT_EQ(kt::sh(box, GetParam().objcopy + " -O binary a.elf a.bin"), 0);
  EXPECT_EQ(box.read("t.bin"), box.read("a.bin"));
}

INSTANTIATE_TEST_SUITE_P(Toolchains, ElfRoundTrip, testing::ValuesIn(kt::toolchains()),
                         [](const testing::TestParamInfo<kt::Toolchain> &info) {
                           return info.param.name;
                         });

}  // namespace
