// kelinfo -diff: the memory of two inputs, compared.
#include <cstdio>
#include <string>
#include <vector>

#include "elf32.h"
#include "imgtools.h"
#include "kelinfo_inputs.h"

namespace {

using kt::kel;
using namespace kelinfo_test;

// kImage as S-records, the records in the other order, entered at 1004; the
// same bytes with one other, with one byte fewer and two more, and entered
// elsewhere or nowhere.
const std::string kSrec = "S1082000AABBCCDDEEDB\nS10B1000112233445566778880\nS9031004E8\n";
// The byte at 1005 is 99 where kImage has 66. A record's last byte brings the sum of its bytes to
// zero modulo 256, so adding 33 to the data takes the checksum from 84 to 51. A byte changed here
// without its checksum makes the record invalid.
const std::string kOneByte =
    ":08100000112233445599778851\n:05200000AABBCCDDEEDF\n:0400000500001004E3\n:00000001FF\n";
// The second record holds four bytes instead of five, which drops ee at 2004, and a third record
// adds 01 02 at 3000. One comparison with kImage thus gives a range found only in a and another
// found only in b.
const std::string kShorter =
    ":08100000112233445566778884\n:04200000AABBCCDDCE\n:023000000102CB\n:0400000500001004E3\n"
    ":00000001FF\n";
// Only the start address record, type 05, departs from kImage: 2000 instead of 1004. The memory is
// equal, so whatever difference is reported comes from the entries alone.
const std::string kEnteredElsewhere =
    ":08100000112233445566778884\n:05200000AABBCCDDEEDF\n:0400000500002000D7\n:00000001FF\n";
// The type 05 record is left out, so this side has memory but no entry to compare.
const std::string kNoEntry = ":08100000112233445566778884\n:05200000AABBCCDDEEDF\n:00000001FF\n";

// Twelve bytes at 1000, and the same with bytes planted in two words apart,
// in two neighbouring words at their boundary, and at both ends of two
// neighbouring words.
const std::string kTwelve = ":0C1000001122334455667788090A0B0C56\n:00000001FF\n";
// Zeros replace 11 at 1000 and 0c at 100b, in the first and third words. The word at 1004 stays
// equal and so splits the result into two ranges. The checksum rises by 11 + 0c, from 56 to 73.
const std::string kWordsApart = ":0C1000000022334455667788090A0B0073\n:00000001FF\n";
// Zeros replace 44 at 1003 and 55 at 1004, the last byte of one word and the first of the next.
// The two words are neighbours, so one range of two bytes is expected, running across the word
// boundary.
const std::string kAtTheBoundary = ":0C1000001122330000667788090A0B0CEF\n:00000001FF\n";
// Zeros replace 11 at 1000 and 88 at 1007. The six bytes between are equal but lie inside the one
// range, which is why the expected size is 8 and not 2. The checksum matches the line above
// because 11 + 88 and 44 + 55 are both 99.
const std::string kBothEnds = ":0C1000000022334455667700090A0B0CEF\n:00000001FF\n";

// Four bytes at 1000 and four at 100c, and the raw binary that holds them
// with the gap between erased.
const std::string kGapped = ":041000001122334442\n:04100C005566778826\n:00000001FF\n";
// The string is built from a C literal, which ends at the first zero byte. The gap of ff leaves no
// zero in it, so all sixteen bytes are kept; a zero byte added here would cut the file short
// unless the length is given too.
const std::string kGappedBin = "\x11\x22\x33\x44\xff\xff\xff\xff\xff\xff\xff\xff\x55\x66\x77\x88";

// kImage as a memory image of erased flash: 1000 to 2007, most significant
// byte first.
std::string memoryImage() {
  // The two words of kImage at 1000 to 1007. As the words are read most significant byte first,
  // 0x11223344 puts 11 at 1000.
  std::vector<uint32_t> w = {0x11223344, 0x55667788};
  // The gap from 1008 to 1fff is 0xff8 bytes, that is 4088 bytes or 1022 words of erased flash.
  // The case without -fill expects exactly these 4088 bytes as its first range.
  w.insert(w.end(), (0x2000 - 0x1008) / 4, 0xffffffff);
  // The five bytes at 2000 need two words, so ee is followed by three bytes of ff at 2005 to 2007.
  // Without -fill these are the second range, and 4088 + 3 gives the 4091 bytes that case counts.
  w.insert(w.end(), {0xaabbccdd, 0xeeffffff});
  return kel(0x1000, w);
}

// Stands above the rows only when there is a range to list; reports of equal memory go without it.
// The size column gives the whole range, while the bytes shown stop at sixteen: the range of 4088
// bytes in the unfilled memory image shows sixteen times ff.
const std::string kHeader = "     start        last        size  range      first bytes\n";

// The opening lines of a report. The caller passes each side as its name and the format it was
// read as, and the whole phrase about the entries, since that wording changes with whether both
// sides have one and whether they agree.
std::string head(const std::string &a, const std::string &b, const std::string &entries) {
  return "a              " + a + "\nb              " + b + "\nentries        " + entries + "\n";
}
// Each argument is "none" or ranges and bytes. In the case of the other byte order, 2 ranges and
// 13 bytes differ: eight from 1000 and five from 2000. The table's last word, 0xee000000, read
// least significant byte first, puts ee at 2007, found only in b, while its zeros at 2005 and 2006
// equal the default fill and are not counted.
std::string counts(const std::string &differ, const std::string &onlyA, const std::string &onlyB) {
  return "differ         " + differ + "\nonly in a      " + onlyA + "\nonly in b      " + onlyB +
         "\n";
}
// Equal memory, which is not yet equal inputs: entered_elsewhere expects this text together with
// one difference, that of the entries.
const std::string kNone = counts("none", "none", "none");
// The entry shared by kImage, kSrec and the table in t.kel. Cases where the entries differ, or
// where a side has none, spell out their own phrase.
const std::string kBoth = "0x00001004 in both";

// Starts a case with the same image in three forms: Intel HEX, S-records and a boot table. All
// three are put beside every case, used or not, and the result is chained on with the case's own
// files and expectations.
kt::Case diffCase(const std::string &name, std::vector<std::string> args) {
  return kt::Case(name)
      .run(std::move(args))
      .file("a.hex", kImage)
      .file("a.s19", kSrec)
      .file("t.kel", kel(0x1000, kImageTable));
}

// The expected status follows the report: 1 where there are differences, or where a run lies
// outside the regions even though the sides agree, and 255 where kelinfo cannot compare or refuses
// its options. The last line counts ranges, not bytes, plus one if the entries differ: two ranges
// of three bytes in all make 2, and equal memory entered elsewhere makes 1.
const kt::Case kCases[] = {
    // Records compare by address, whatever their order.
    diffCase("same_memory", {"-diff", "a.hex", "a.s19"})
        .prints(head("a.hex, Intel HEX", "a.s19, S-records", kBoth) + kNone + "differences    0\n"),
    diffCase("a_differing_byte", {"-diff", "a.hex", "b.hex"})
        .file("b.hex", kOneByte)
        .exits(1)
        .prints(head("a.hex, Intel HEX", "b.hex, Intel HEX", kBoth) +
                counts("1 range, 1 byte", "none", "none") + "\n" + kHeader +
                "0x00001005  0x00001005           1  differs    a 66\n"
                "                                               b 99\n"
                "\ndifferences    1\n"),
    diffCase("only_in_a_and_only_in_b", {"-diff", "a.hex", "c.hex"})
        .file("c.hex", kShorter)
        .exits(1)
        .prints(head("a.hex, Intel HEX", "c.hex, Intel HEX", kBoth) +
                counts("none", "1 range, 1 byte", "1 range, 2 bytes") + "\n" + kHeader +
                "0x00002004  0x00002004           1  only in a  a ee\n"
                "0x00003000  0x00003001           2  only in b  b 01 02\n"
                "\ndifferences    2\n"),
    // A range is the differing bytes of neighbouring words; an equal word
    // between two parts them.
    diffCase("words_apart_are_two_ranges", {"-diff", "w.hex", "x.hex"})
        .file("w.hex", kTwelve)
        .file("x.hex", kWordsApart)
        .exits(1)
        .prints(head("w.hex, Intel HEX", "x.hex, Intel HEX", "none") +
                counts("2 ranges, 2 bytes", "none", "none") + "\n" + kHeader +
                "0x00001000  0x00001000           1  differs    a 11\n"
                "                                               b 00\n"
                "0x0000100b  0x0000100b           1  differs    a 0c\n"
                "                                               b 00\n"
                "\ndifferences    2\n"),
    diffCase("neighbouring_words_are_one_range", {"-diff", "w.hex", "x.hex"})
        .file("w.hex", kTwelve)
        .file("x.hex", kAtTheBoundary)
        .exits(1)
        .prints(head("w.hex, Intel HEX", "x.hex, Intel HEX", "none") +
                counts("1 range, 2 bytes", "none", "none") + "\n" + kHeader +
                "0x00001003  0x00001004           2  differs    a 44 55\n"
                "                                               b 00 00\n"
                "\ndifferences    1\n"),
    diffCase("a_range_shows_the_bytes_between", {"-diff", "w.hex", "x.hex"})
        .file("w.hex", kTwelve)
        .file("x.hex", kBothEnds)
        .exits(1)
        .prints(head("w.hex, Intel HEX", "x.hex, Intel HEX", "none") +
                counts("1 range, 8 bytes", "none", "none") + "\n" + kHeader +
                "0x00001000  0x00001007           8  differs    a 11 22 33 44 55 66 77 88\n"
                "                                               b 00 22 33 44 55 66 77 00\n"
                "\ndifferences    1\n"),
    // The entries differ only when both have one.
    diffCase("entered_elsewhere", {"-diff", "a.hex", "e.hex"})
        .file("e.hex", kEnteredElsewhere)
        .exits(1)
        .prints(head("a.hex, Intel HEX", "e.hex, Intel HEX",
                     "0x00001004 in a, 0x00002000 in b: they differ") +
                kNone + "differences    1\n"),
    diffCase("entered_on_one_side", {"-diff", "a.hex", "n.hex"})
        .file("n.hex", kNoEntry)
        .prints(head("a.hex, Intel HEX", "n.hex, Intel HEX",
                     "0x00001004 in a, none in b: not compared") +
                kNone + "differences    0\n"),
    // A data file is told by its header. The table's last word is padded
    // with the fill, which is no difference; another byte there is.
    diffCase("the_table_of_the_image", {"-diff", "a.hex", "t.kel", "-be"})
        .prints(head("a.hex, Intel HEX", "t.kel, boot table, most significant byte first", kBoth) +
                kNone + "differences    0\n"),
    diffCase("padding_not_the_fill", {"-fill", "0xff", "-diff", "a.hex", "t.kel", "-be"})
        .exits(1)
        .prints(head("a.hex, Intel HEX", "t.kel, boot table, most significant byte first", kBoth) +
                counts("none", "none", "1 range, 3 bytes") + "\n" + kHeader +
                "0x00002005  0x00002007           3  only in b  b 00 00 00\n"
                "\ndifferences    1\n"),
    diffCase("the_stream_of_the_image", {"-be", "-diff", "s.kel", "-stream", "a.hex"})
        .file("s.kel", kel(0x2000, {8, 0x2000, 0xaabbccdd, 0xee000000, 8, 0x1000, 0x11223344,
                                    0x55667788, 0, 0}))
        .prints(head("s.kel, section stream, most significant byte first", "a.hex, Intel HEX",
                     "none in a, 0x00001004 in b: not compared") +
                kNone + "differences    0\n"),
    diffCase("in_the_other_byte_order", {"-diff", "a.hex", "t.kel", "-table", "-le"})
        .exits(1)
        .prints(head("a.hex, Intel HEX", "t.kel, boot table, least significant byte first", kBoth) +
                counts("2 ranges, 13 bytes", "none", "1 range, 1 byte") + "\n" + kHeader +
                "0x00001000  0x00001007           8  differs    a 11 22 33 44 55 66 77 88\n"
                "                                               b 44 33 22 11 88 77 66 55\n"
                "0x00002000  0x00002004           5  differs    a aa bb cc dd ee\n"
                "                                               b dd cc bb aa 00\n"
                "0x00002007  0x00002007           1  only in b  b ee\n"
                "\ndifferences    3\n"),
    // A memory image covers its gaps with the fill: with -fill, those bytes
    // stand for nothing. Raw binary likewise.
    diffCase("a_memory_image_of_erased_flash",
             {"-diff", "a.hex", "m.kel", "-image", "-be", "-fill", "0xff"})
        .file("m.kel", memoryImage())
        .prints(head("a.hex, Intel HEX", "m.kel, memory image, most significant byte first",
                     "0x00001004 in a, none in b: not compared") +
                kNone + "differences    0\n"),
    diffCase("a_memory_image_without_fill", {"-diff", "a.hex", "m.kel", "-image", "-be"})
        .file("m.kel", memoryImage())
        .exits(1)
        .prints(head("a.hex, Intel HEX", "m.kel, memory image, most significant byte first",
                     "0x00001004 in a, none in b: not compared") +
                counts("none", "none", "2 ranges, 4091 bytes") + "\n" + kHeader +
                "0x00001008  0x00001fff        4088  only in b  b ff ff ff ff ff ff ff ff ff ff "
                "ff ff ff ff ff ff\n"
                "0x00002005  0x00002007           3  only in b  b ff ff ff\n"
                "\ndifferences    2\n"),
    diffCase("raw_binary_of_erased_flash",
             {"-diff", "g.hex", "g.bin", "-format", "bin", "-addr", "0x1000", "-fill", "0xff"})
        .file("g.hex", kGapped)
        .file("g.bin", kGappedBin)
        .prints(head("g.hex, Intel HEX", "g.bin, raw binary", "none") + kNone +
                "differences    0\n"),
    diffCase("raw_binary_without_fill",
             {"-diff", "g.hex", "g.bin", "-format", "bin", "-addr", "0x1000"})
        .file("g.hex", kGapped)
        .file("g.bin", kGappedBin)
        .exits(1)
        .prints(head("g.hex, Intel HEX", "g.bin, raw binary", "none") +
                counts("none", "none", "1 range, 8 bytes") + "\n" + kHeader +
                "0x00001004  0x0000100b           8  only in b  b ff ff ff ff ff ff ff ff\n"
                "\ndifferences    1\n"),
    // Standard input is told by its first byte too.
    diffCase("a_table_from_standard_input", {"-be", "-diff", "-", "a.hex"})
        .input(kel(0x1000, kImageTable))
        .prints(head("standard input, boot table, most significant byte first", "a.hex, Intel HEX",
                     kBoth) +
                kNone + "differences    0\n"),

    // It cannot look.
    diffCase("a_side_missing", {"-diff", "a.hex", "missing.hex"})
        .exits(255)
        .says("kelinfo: cannot open input file missing.hex: No such file or directory\n"),
    diffCase("a_table_cut_short", {"-be", "-diff", "a.hex", "cut.kel"})
        .file("cut.kel", kel(0x1000, {0x1000, 8, 0x1000, 1}))
        .exits(255)
        .says("kelinfo: cut.kel: word 1: section 0 runs past the end: 2 payload words, only 1 "
              "left: what it loads is not known\n"),
    diffCase("overlapping_sections", {"-be", "-diff", "a.hex", "o.kel"})
        .file("o.kel", kel(0x1000, {0x1000, 8, 0x1000, 1, 2, 4, 0x1004, 3, 0}))
        .exits(255)
        .says("kelinfo: o.kel: word 5: section 1 overlaps section 0 at 0x00001004-0x00001007: "
              "what it loads is not known\n"),
    diffCase("no_byte_order", {"-diff", "a.hex", "t.kel"})
        .exits(255)
        .says("kelinfo: t.kel: a data file does not say which byte of a word comes first: give "
              "-be or -le\n"),
    diffCase("a_memory_image_past_the_top", {"-be", "-diff", "top.kel", "-image", "a.hex"})
        .file("top.kel", kel(0xfffffffc, {1, 2}))
        .exits(255)
        .says("kelinfo: top.kel: 2 words from 0xfffffffc run past address 0xffffffff\n"),
    diffCase("no_second_side", {"-diff", "a.hex"})
        .exits(255)
        .says("kelinfo: -diff compares two inputs: give -diff A B\n"),
    diffCase("a_third_input", {"-diff", "a.hex", "a.s19", "t.kel"})
        .exits(255)
        .says("kelinfo: -diff compares two inputs: t.kel is a third\n"),
    diffCase("infile_too", {"-diff", "a.hex", "a.s19", "-infile", "t.kel"})
        .exits(255)
        .says("kelinfo: -diff compares two inputs: -infile names a third\n"),
    diffCase("with_like", {"-diff", "a.hex", "a.s19", "-like", "a.hex"})
        .exits(255)
        .says("kelinfo: -like compares a data file with an image: not with -diff\n"),
    diffCase("like_first", {"-like", "a.hex", "-diff", "a.hex", "a.s19"})
        .exits(255)
        .says("kelinfo: -diff compares two inputs: give -diff once, without -like\n"),
    diffCase("with_a_map", {"-map", "-diff", "a.hex", "a.s19"})
        .exits(255)
        .says("kelinfo: -map reads one data file's sections: not with -diff\n"),
    diffCase("with_a_picture", {"-diff", "a.hex", "a.s19", "-svg", "d.svg"})
        .exits(255)
        .says("kelinfo: -svg reads one data file's sections: not with -diff\n"),
    diffCase("blocks", {"-be", "-diff", "a.hex", "t.kel", "-blocks"})
        .exits(255)
        .says("kelinfo: -blocks loads no memory: give -table, -stream or -image\n"),
    diffCase("a_data_file_read_as_an_image", {"-diff", "a.hex", "t.kel", "-table", "-vaddr"})
        .exits(255)
        .says("kelinfo: -table reads a data file and -vaddr an image: give one for a side\n"),
    diffCase("an_entry_expected", {"-diff", "a.hex", "a.s19", "-entryAddr", "0x1004"})
        .exits(255)
        .says("kelinfo: -entryAddr is the entry -like expects: not with -diff\n"),
    diffCase("image_without_diff", {"-image", "t.kel"})
        .exits(255)
        .says("kelinfo: -image reads a side of -diff: give -diff\n"),

    // -regions: each side's use of the device's memory, and each run that
    // lies outside it a problem, even where the two agree; the table's
    // padding of its last word counts as its own.
    diffCase("regions_each_side_uses", {"-regions", "fw.ld", "-be", "-diff", "a.hex", "t.kel"})
        .file("fw.ld", "MEMORY { LOW : ORIGIN = 0x1000, LENGTH = 4K\n HIGH : o = 0x2000, l = 8 }\n")
        .prints(head("a.hex, Intel HEX", "t.kel, boot table, most significant byte first", kBoth) +
                kNone +
                "\na's use of fw.ld\n"
                "Memory region         Used Size  Region Size  %age Used\n"
                "             LOW:           8 B         4 KB      0.20%\n"
                "            HIGH:           5 B          8 B     62.50%\n\n"
                "b's use of fw.ld\n"
                "Memory region         Used Size  Region Size  %age Used\n"
                "             LOW:           8 B         4 KB      0.20%\n"
                "            HIGH:           8 B          8 B    100.00%\n\n"
                "differences    0\n"),
    diffCase("regions_a_side_outside", {"-regions", "fw.ld", "-diff", "a.hex", "a.s19"})
        .file("fw.ld", "MEMORY { LOW : ORIGIN = 0x1000, LENGTH = 4K }\n")
        .exits(1)
        .prints(head("a.hex, Intel HEX", "a.s19, S-records", kBoth) + kNone +
                "\na's use of fw.ld\n"
                "Memory region         Used Size  Region Size  %age Used\n"
                "             LOW:           8 B         4 KB      0.20%\n\n"
                "b's use of fw.ld\n"
                "Memory region         Used Size  Region Size  %age Used\n"
                "             LOW:           8 B         4 KB      0.20%\n\n"
                "differences    0\n")
        .says("kelinfo: a.hex: 0x00002000-0x00002004 lies in no region of fw.ld\n"
              "kelinfo: a.s19: 0x00002000-0x00002004 lies in no region of fw.ld\n"),
    diffCase("regions_unreadable", {"-regions", "none.ld", "-diff", "a.hex", "a.s19"})
        .exits(255)
        .says("kelinfo: cannot open input file none.ld: No such file or directory\n"),
};

// Holds no state of its own: everything a case needs is in its parameter. The class name is part
// of each test's name, so renaming it changes what test filters match.
class kelinfo_diff : public testing::TestWithParam<kt::Case> {};
TEST_P(kelinfo_diff, Runs) {
  // The program is fixed here, so the argument lists in kCases start with kelinfo's first option.
  kt::check("kelinfo", GetParam());
}
// Turns each entry of kCases into a test of its own. GoogleTest requires the names that CaseName
// gives to be unique within the suite and made of letters, digits and underscores, which limits
// how a new case may be named.
INSTANTIATE_TEST_SUITE_P(Cases, kelinfo_diff, testing::ValuesIn(kCases), kt::CaseName());

// A firmware against its own table, and the table with a word planted in
// .text and its padding not the fill: the ranges are named by the ELF file's
// sections.
TEST(kelinfo_diff_names, NamesTheElfSections) {
  // One folder serves every step below: the table that imgload writes and the one written by hand
  // are both compared with the same fw.elf.
  kt::Sandbox box;
  box.write("fw.elf", kt::flashDataElf(0x08001000));
  // An assertion that stops the test, because the comparison that follows needs the table written
  // here.
  ASSERT_EQ(box.run("imgload", {"-infile", "fw.elf", "-outfile", "fw.kel"}).status, 0);
  // No byte order is given. Beside an ELF file the table is read least significant byte first
  // without being told, whereas no_byte_order expects a refusal when the other side is Intel HEX.
  kt::Result r = box.run("kelinfo", {"-diff", "fw.elf", "fw.kel"});
  // Status 0 also covers the padding: .data is seven bytes long, so its last word in the table has
  // one byte that the ELF file does not, and that byte must not count as a difference.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The entry, then each section as size, address and words, then a zero that ends the table. Read
  // least significant byte first, 0x89776655 at 0800000c puts 89 at 0800000f, where the ELF file
  // has 88. In the same way 0xffd6d5d4 at 08001004 puts ff at 08001007, one past the seven bytes
  // of .data.
  box.write("fx.kel",
            kel(0x08000000, {0x08000008, 16, 0x08000000, 0x20001000, 0x08000009, 0x44332211,
                             0x89776655, 8, 0x08001000, 0xd3d2d1d0, 0xffd6d5d4, 0}));
  // Here -table states the format of fx.kel outright; the comparison above left it to be told from
  // the file. An option given after an input belongs to that side.
  r = box.run("kelinfo", {"-diff", "fw.elf", "fx.kel", "-table"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The first row names .text because 0800000f lies inside it. The second names no section:
  // 08001007 is padding after the end of .data, and no section of the ELF file covers it.
  EXPECT_EQ(r.out,
            "a              fw.elf, ELF\n"
            "b              fx.kel, boot table, least significant byte first\n"
            "entries        0x08000008 in both\n"
            "differ         1 range, 1 byte\n"
            "only in a      none\n"
            "only in b      1 range, 1 byte\n"
            "\n"
            "     start        last        size  range      first bytes                          "
            "              sections\n"
            "0x0800000f  0x0800000f           1  differs    a 88                                 "
            "              .text\n"
            "                                               b 89\n"
            "0x08001007  0x08001007           1  only in b  b ff\n"
            "\n"
            "differences    2\n");
  // Both sides name theirs; read at its run address, .data is elsewhere.
  r = box.run("kelinfo", {"-diff", "fw.elf", "fw.elf", "-vaddr"});
  // The option -vaddr follows the second fw.elf and so applies to b alone. .text has the same
  // address both ways, while the seven bytes of .data are at 08001000 in a and at 20000000 in b.
  // The same bytes at two places make two ranges, one on each side.
  EXPECT_EQ(r.status, 1);
  // Fills the byte column up to the sections. Sixteen bytes take 47 characters, with the side's
  // letter and space before them and two spaces after, 51 in all. Seven bytes with their letter
  // take 22, which leaves 29.
  const std::string pad(29, ' ');
  EXPECT_EQ(r.out,
            "a              fw.elf, ELF\n"
            "b              fw.elf, ELF\n"
            "entries        0x08000008 in both\n"
            "differ         none\n"
            "only in a      1 range, 7 bytes\n"
            "only in b      1 range, 7 bytes\n"
            "\n"
            "     start        last        size  range      first bytes                          "
            "              sections\n"
            "0x08001000  0x08001006           7  only in a  a d0 d1 d2 d3 d4 d5 d6" +
                pad + ".data\n" +
                "0x20000000  0x20000006           7  only in b  b d0 d1 d2 d3 d4 d5 d6" + pad +
                ".data\n"
                "\n"
                "differences    2\n");
}

// The JSON report, read back as a script reads it.
TEST(kelinfo_diff_json, ReadsBack) {
  // The report is read back by a script, so without Python there is nothing to check it with, and
  // the test is skipped rather than failed.
  if (!kt::have("python3")) GTEST_SKIP() << "python3 is not installed (.ci/run installs it)";
  kt::Sandbox box;
  box.write("fw.elf", kt::flashDataElf(0x08001000));
  // The same two planted bytes as in the test above, so the JSON ranges can be held against the
  // text report: 89 at 0800000f and ff at 08001007.
  box.write("fx.kel",
            kel(0x08000000, {0x08000008, 16, 0x08000000, 0x20001000, 0x08000009, 0x44332211,
                             0x89776655, 8, 0x08001000, 0xd3d2d1d0, 0xffd6d5d4, 0}));
  box.write("a.hex", kImage);
  box.write("e.hex", kEnteredElsewhere);
  // Prints the report in a fixed form that the rows below can state. A side that has no bytes in a
  // range is null in the JSON and prints as a dash. The section keys may be absent, and then give
  // an empty list and a dash: "ff /-" is a byte in no named section, "88 .text/1" one in a single
  // section.
  box.write("read.py", R"(import json, sys
d = json.load(open(sys.argv[1]))
print(d["a"]["file"], d["a"]["kind"], d["a"]["entry"], d["b"]["file"], d["b"]["kind"],
      d["b"]["entry"], d["byteOrder"], d["entriesDiffer"], d["differences"])
for r in d["ranges"]:
    sides = ["-" if r[s] is None else
             " ".join("%02x" % b for b in r[s]["bytes"]) + " " + ",".join(r[s].get("elfSections", []))
             + "/" + str(r[s].get("elfSectionCount", "-")) for s in "ab"]
    print(r["kind"], hex(r["start"]), hex(r["last"]), r["size"], "|", sides[0], "|", sides[1])
)");
  // The arguments leave out -json, which the loop puts first for every row; the last field is what
  // read.py must print, not the JSON itself.
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string read;
  };
  // Entries come back as decimal numbers: 134217736 is 0x08000008, 4100 is 0x1004 and 8192 is
  // 0x2000. None stands for a JSON null: the byte order when neither side is a data file, and the
  // file name when a side is standard input. Equal memory with different entries prints no range
  // lines, yet counts 1.
  const Row rows[] = {
      {{"-diff", "fw.elf", "fx.kel"},
       1,
       "fw.elf ELF 134217736 fx.kel boot table 134217736 little-endian False 2\n"
       "differs 0x800000f 0x800000f 1 | 88 .text/1 | 89 /-\n"
       "onlyB 0x8001007 0x8001007 1 | - | ff /-\n"},
      {{"-diff", "a.hex", "e.hex"}, 1, "a.hex Intel HEX 4100 e.hex Intel HEX 8192 None True 1\n"},
      {{"-diff", "-", "e.hex"}, 1, "None Intel HEX 4100 e.hex Intel HEX 8192 None True 1\n"},
  };
  for (const Row &row : rows) {
    std::vector<std::string> args = {"-json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Every row is given kImage on standard input, but only the row whose first side is "-" names
    // it as an input. That row therefore expects the same values as the one with a.hex, except for
    // the file name.
    const kt::Result r = box.run("kelinfo", args, kImage);
    EXPECT_EQ(r.status, row.status) << r.err;
    // Overwritten in each round, so it has to be written before read.py runs, or the script would
    // read the previous row's report.
    box.write("out.json", r.out);
    EXPECT_EQ(kt::shOut(box, "python3 read.py out.json"), row.read) << r.out;
  }
}

// Tables that imgload makes of ELF files from real toolchains, each with
// the reading options it was made with, and the records objcopy makes.
class DiffElf : public testing::TestWithParam<kt::Toolchain> {
 protected:
  // Builds a.elf before the test body. A toolchain that cannot build it skips its test with the
  // reason from buildElf: a skip in SetUp keeps the body from running, so the body can rely on
  // a.elf being there.
  void SetUp() override {
    std::string why;
    if (!kt::buildElf(box, GetParam(), why)) GTEST_SKIP() << why;
  }
  // GoogleTest makes a new fixture object for each test, so each toolchain works in its own
  // sandbox, shared by SetUp and the body.
  kt::Sandbox box;
};

// The comparison has to find nothing, whichever addresses and sections were chosen, as long as the
// ELF file is read with the same options that made the data file.
TEST_P(DiffElf, ADataFileAgainstItsOwnElf) {
  // Only the first set spells out its type, and the element type of the whole list is deduced from
  // it; braces alone would give the compiler nothing to deduce from.
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, {"-vaddr"}, {"-bss"}, {"-vaddr", "-bss"}}) {
    SCOPED_TRACE(options.empty() ? "load addresses" : options[0]);
    // imgload gets the options here and kelinfo gets them again below. With -vaddr on one side
    // only, a section whose run and load addresses differ would show up as two ranges.
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-infile", "a.elf", "-outfile", "t.kel"});
    ASSERT_EQ(box.run("imgload", args).status, 0);
    args = {"-diff", "a.elf"};
    // The options must stand between a.elf and t.kel, where they apply to a.elf. After t.kel they
    // would apply to the data file, and kelinfo refuses -vaddr together with -table for one side.
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"t.kel", "-table"});
    kt::Result r = box.run("kelinfo", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The memory image, its gaps of the fill.
    args = options;
    // A memory image covers one span without holes, so the space between sections is written as
    // ff.
    args.insert(args.end(), {"-image", "-fill", "0xff", "-infile", "a.elf", "-outfile", "m.kel"});
    ASSERT_EQ(box.run("imgload", args).status, 0);
    args = {"-diff", "a.elf"};
    args.insert(args.end(), options.begin(), options.end());
    // The fill must be the value imgload was given above. With another value, the gap bytes would
    // be reported as memory found only in b.
    args.insert(args.end(), {"m.kel", "-image", "-fill", "0xff"});
    r = box.run("kelinfo", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // The format name serves both as objcopy's -O argument and as the file's extension. objcopy
  // writes these records at load addresses, so a.elf is compared without -vaddr.
  for (const std::string format : {"ihex", "srec"}) {
    ASSERT_EQ(kt::sh(box, GetParam().objcopy + " -O " + format + " a.elf a." + format), 0);
    const kt::Result r = box.run("kelinfo", {"-diff", "a.elf", "a." + format});
    EXPECT_EQ(r.status, 0) << format << ": " << r.out << r.err;
  }
}

// One test for each toolchain in the list, including those that SetUp then skips, so a run shows
// which ones were not tried.
INSTANTIATE_TEST_SUITE_P(Toolchains, DiffElf, testing::ValuesIn(kt::toolchains()),
                         [](const testing::TestParamInfo<kt::Toolchain> &info) {
                           // The toolchain's name becomes part of the test's name, so it must be
                           // unique in the list and keep to letters, digits and underscores.
                           return info.param.name;
                         });

// srec_cmp's verdict on pairs of record files, 0 alike and 2 not, is
// kelinfo -diff's, 0 and 1.
TEST(kelinfo_diff_peers, AgreesWithSrecCmp) {
  if (!kt::have("srec_cmp")) GTEST_SKIP() << "srec_cmp is not installed (Debian package srecord)";
  kt::Sandbox box;
  // The expected verdicts are not written down: srec_cmp gives them at run time. The first side is
  // always Intel HEX. The last pairs use kTwelve without its byte at 100b, then kGapped with a
  // single ff at 1005 in its gap, and with all eight bytes of the gap present as zeros.
  const struct {
    const char *name;
    std::string a, b;
  } pairs[] = {
      {"same", kImage, kImage},
      {"same_as_s_records_in_another_order", kImage, kSrec},
      {"a_byte", kImage, kOneByte},
      {"a_byte_fewer_and_two_more", kImage, kShorter},
      {"a_record_cut_short", kTwelve, ":0B1000001122334455667788090A0B63\n:00000001FF\n"},
      {"entered_on_one_side", kImage, kNoEntry},
      {"entered_elsewhere", kImage, kEnteredElsewhere},
      {"a_gap", kGapped, ":041000001122334442\n:04100C005566778826\n:01100500FFEB\n:00000001FF\n"},
      {"the_gap_filled", kGapped, ":10100000112233440000000000000000556677887C\n:00000001FF\n"},
  };
  for (const auto &p : pairs) {
    SCOPED_TRACE(p.name);
    // The first character tells the format: a line of S-records begins with S, one of Intel HEX
    // with a colon. It decides both the file's name and the option for srec_cmp.
    const bool srec = p.b[0] == 'S';
    box.write("a.hex", p.a);
    box.write(srec ? "b.s19" : "b.hex", p.b);
    const std::string b = srec ? "b.s19" : "b.hex";
    // srec_cmp takes a file's format from the option after its name and reads S-records when there
    // is none, so -intel follows b only when b is HEX. Both its streams go to peer.txt, which the
    // checks below print on failure.
    const int peer =
        kt::sh(box, "srec_cmp a.hex -intel " + b + (srec ? "" : " -intel") + " > peer.txt 2>&1");
    // Any other status means that srec_cmp could not compare the files. Without this check the
    // line below would take it for a verdict that they differ.
    ASSERT_TRUE(peer == 0 || peer == 2) << box.read("peer.txt");
    const kt::Result r = box.run("kelinfo", {"-diff", "a.hex", b});
    // Only 0 and 1 can match, so a kelinfo that fails with 255 does not pass as agreeing that the
    // files differ.
    EXPECT_EQ(r.status, peer == 0 ? 0 : 1) << r.out << r.err << box.read("peer.txt");
  }
}

}  // namespace
