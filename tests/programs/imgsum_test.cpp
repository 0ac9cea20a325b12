/*
 * Runs the imgsum command line tool and holds what it prints, writes and returns against known
 * results. Most of the expectations sit in one table of cases, each giving arguments and input
 * with the text, output or exit status they must yield. Data files are built in place from lists
 * of 32-bit words by kel, so an expected output can be read next to its input. Two further tests
 * take random images and a table with a hole through imgload, imgdump and imgsum, and compare the
 * result with that of srec_cat and of the sha256sum and sha512sum tools. Those commands hand files
 * to each other in a sandbox, so their order matters.
 */
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "imgtools.h"

namespace {

using kt::Case;
using kt::kel;

// The unknown_option case appends this text to its own message line, so a change to the tool's
// usage text has to be made here too, with spaces and the closing newline. It has to stay above
// kCases: objects in one source file are initialised from top to bottom, and the table reads this
// string while it is being built.
const std::string kUsage =
    "usage: imgsum -be|-le -crc name|-sum 8|16|32|-sha256|-sha512 [-table] [-from addr] "
    "[-to addr] [-fill byte] [-print] [-at addr|end] [-valueorder be|le] [-with length,start] "
    "[-check] [-infile file] [-outfile file] [file]\n";
// What b.kel holds before a run that names it as -outfile. It is not data file text, so it cannot
// be taken for a result: at_end_of_an_image expects it to be replaced by a whole new image, while
// value_over_a_section is refused with 255 while it is in place.
const std::string kOld = "existing output\n";

// "123456789" and three bytes of 0 at 1000, a memory image either way.
const std::string kNine = kel(0x1000, {0x31323334, 0x35363738, 0x39000000});
// The same bytes as kNine in words whose lowest byte comes first: 0x34333231 is 31 32 33 34, and
// the last word 0x00000039 puts 39 at 1008 and zeros at 1009-100b. The end given by -to is not
// part of the range, so -to 0x1009 leaves just the nine digits. Their sum is 0x31 + ... + 0x39 =
// 477 = 0x1dd, which the -sum cases expect.
const std::string kNineLe = kel(0x1000, {0x34333231, 0x38373635, 0x00000039});
// A boot table entered at 1004: five bytes at 1000 and two at 1010, the
// eleven between them a hole.
const std::string kTable =
    kel(0x1000, {0x1004, 5, 0x1000, 0x01020304, 0x05ffffff, 2, 0x1010, 0xaabbcccc, 0});
// kTable's words with the section sec (byte count, address, words) before
// the closing zero.
std::string tableWith(std::vector<uint32_t> sec) {
  // These words repeat kTable without its closing zero, so the two have to be changed together.
  // The byte counts 5 and 2 are not whole words: read with -be, the ffffff after 05 and the cccc
  // after aabb are padding outside the sections, and what the input has there must come out
  // unchanged.
  std::vector<uint32_t> w = {0x1004, 5, 0x1000, 0x01020304, 0x05ffffff, 2, 0x1010, 0xaabbcccc};
  // The added section goes last, whatever its address. With {4, 0x1014, 0x160c6911} it holds a
  // four-byte CRC at 1014, the first word boundary after the table's last byte at 1011. With a
  // SHA-256 value and a length word the count is 32 + 4 = 36, and the section at 0x800 still
  // follows those at higher addresses.
  w.insert(w.end(), sec.begin(), sec.end());
  // The zero ends the list of sections, since a count of 0 stands where the next section's byte
  // count would be. It has to come after the added section, or that section would lie behind the
  // end of the table.
  w.push_back(0);
  return kel(0x1000, w);
}

// Each case chains its arguments, its input and what must come of them. In
// image_grows_with_the_fill the value goes to 1012, so the sum takes in the digits (0x1dd), three
// zeros and six fill bytes 0xee at 100c-1011: 0x771, stored as 71. In range_past_the_image_is_fill
// four bytes of 0xff give 0x3fc. The order of the tool's checks is fixed here too:
// width=16,check=1 lacks poly and more, yet must be refused for the unknown parameter. The two
// spaces in bad_from's message enclose an empty value, as nothing follows -from.
const Case kCases[] = {
    // The value printed, most significant digit first: the catalogue's check
    // values over "123456789", bytes of either order, sums and digests.
    Case("crc32_check_value")
        .run({"-be", "-crc", "crc32", "-to", "0x1009"})
        .input(kNine)
        .prints("cbf43926\n"),
    Case("crc16_of_a_little_endian_image")
        .run({"-le", "-crc", "crc16-modbus", "-to", "0x1009", "-infile", "a.kel"})
        .file("a.kel", kNineLe)
        .prints("4b37\n"),
    Case("crc8_print_given")
        .run({"-be", "-crc", "crc8-smbus", "-print", "-to", "0x1009", "-"})
        .input(kNine)
        .prints("f4\n"),
    Case("crc_by_its_parameters")
        .run({"-be", "-crc", "width=64,poly=0x42f0e1eba9ea3693,init=0,refin=0,refout=0,xorout=0",
              "-to", "0x1009"})
        .input(kNine)
        .prints("6c40df5f0b497347\n"),
    Case("sums").run({"-be", "-sum", "16", "-to", "0x1009"}).input(kNine).prints("01dd\n"),
    Case("sum_8_wraps").run({"-be", "-sum", "8", "-to", "0x1009"}).input(kNine).prints("dd\n"),
    // The whole span by default: the three bytes after "9" count.
    Case("whole_image_by_default")
        .run({"-be", "-sum", "32", "-fill", "0xff"})
        .input(kNine)
        .prints("000001dd\n"),
    Case("sha256_of_abc")
        .run({"-be", "-sha256"})
        .input(kel(0, {0x61626300}))
        .prints("dc1114cd074914bd872cc1f9a23ec910ea2203bc79779ab2e17da25782a624fc\n"),
    Case("sha256_from_to")
        .run({"-be", "-sha256", "-to", "3"})
        .input(kel(0, {0x61626300}))
        .prints("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"),
    // A table's hole counts as -fill's bytes; -from and -to cut the range.
    Case("table_hole_is_fill")
        .run({"-be", "-table", "-crc", "crc32"})
        .input(kTable)
        .prints("733968f0\n"),
    Case("table_hole_of_0xff")
        .run({"-be", "-table", "-crc", "crc32", "-fill", "0xff", "-to", "0x1014"})
        .input(kTable)
        .prints("a8e8ef95\n"),
    Case("table_from")
        .run({"-be", "-table", "-crc", "crc32", "-from", "0x1010"})
        .input(kTable)
        .prints("49822c98\n"),

    // Written: the value as a section of its own, in the image's order unless
    // -valueorder says, its last word filled out.
    Case("at_end_of_an_image")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-infile", "a.kel", "-outfile",
              "b.kel"})
        .file("a.kel", kNine)
        .file("b.kel", kOld)
        .leaves("b.kel", kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0xcbf43926})),
    Case("at_end_little_endian")
        .run({"-le", "-crc", "crc32", "-to", "0x1009", "-at", "end"})
        .input(kNineLe)
        .prints(kel(0x1000, {0x34333231, 0x38373635, 0x00000039, 0xcbf43926})),
    Case("valueorder_le_in_a_big_endian_image")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-valueorder", "le"})
        .input(kNine)
        .prints(kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0x2639f4cb})),
    Case("crc16_padded_with_the_fill")
        .run({"-be", "-crc", "crc16-xmodem", "-to", "0x1009", "-at", "end", "-fill", "0xff"})
        .input(kNine)
        .prints(kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0x31c3ffff})),
    Case("with_length_and_start")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-with", "length,start"})
        .input(kNine)
        .prints(kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0xcbf43926, 9, 0x1000})),
    Case("with_start_then_length_in_the_value_order")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-with", "start,length",
              "-valueorder", "le"})
        .input(kNine)
        .prints(
            kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0x2639f4cb, 0x00100000, 0x09000000})),
    // A memory image grows up to the value with -fill's bytes, which the
    // range then covers: the value over 100c-100f of 0xee too.
    Case("image_grows_with_the_fill")
        .run({"-be", "-sum", "8", "-at", "0x1012", "-fill", "0xee"})
        .input(kNine)
        .prints(
            kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0xeeeeeeee, 0xeeee71ee, 0xeeeeeeee})),
    Case("image_does_not_grow_down")
        .run({"-be", "-crc", "crc32", "-at", "0xffc"})
        .input(kNine)
        .exits(255)
        .says(
            "imgsum: standard input: the value's 4 bytes at 0x00000ffc would lie below the image, "
            "which starts at 0x00001000: a memory image grows upwards only\n"),
    // A table gets a section before its closing zero; at end is after the
    // last word of the range, which runs up to it.
    Case("table_at_end")
        .run({"-be", "-table", "-crc", "crc32", "-at", "end"})
        .input(kTable)
        .prints(tableWith({4, 0x1014, 0x160c6911})),
    Case("table_below_its_sections_with_a_digest")
        .run({"-le", "-table", "-sha256", "-from", "0x1010", "-at", "0x800", "-with", "length"})
        .input(kTable)
        .prints(tableWith({36, 0x800, 0x326e96e3, 0x6a53be75, 0xc02e0916, 0x3816dfca, 0x8e2118f7,
                           0xe8bb6f61, 0x675e1cff, 0xf2def4ff, 2})),
    Case("zeros_after_the_closing_zero_stay")
        .run({"-be", "-table", "-crc", "crc8-smbus", "-at", "0x2000"})
        .input(kel(0, {0, 1, 0x100, 0x41000000, 0, 0}))
        .prints(kel(0, {0, 1, 0x100, 0x41000000, 4, 0x2000, 0xc0000000, 0, 0})),

    // -check: 0 the same, 1 not, 255 no value to look at.
    Case("check_same")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-check"})
        .input(kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0xcbf43926})),
    Case("check_finds_the_value_at_the_end")
        .run({"-be", "-table", "-crc", "crc32", "-at", "end", "-check", "a.kel"})
        .file("a.kel", tableWith({4, 0x1014, 0x160c6911})),
    Case("check_with_words")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-with", "length,start",
              "-check"})
        .input(kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0xcbf43926, 9, 0x1000})),
    Case("check_a_covered_byte_changed")
        .run({"-be", "-table", "-crc", "crc32", "-at", "end", "-check", "a.kel"})
        .file("a.kel", kel(0x1000, {0x1004, 5, 0x1000, 0x01020305, 0x05ffffff, 2, 0x1010,
                                    0xaabbcccc, 4, 0x1014, 0x160c6911, 0}))
        .exits(1)
        .says("imgsum: a.kel: 160c6911 is stored at 0x00001014, but the range "
              "0x00001000-0x00001013 gives 91aaa252\n"),
    Case("check_a_length_word_changed")
        .run({"-be", "-crc", "crc32", "-to", "0x1009", "-at", "end", "-with", "length,start",
              "-check"})
        .input(kel(0x1000, {0x31323334, 0x35363738, 0x39000000, 0xcbf43926, 8, 0x1000}))
        .exits(1)
        .says("imgsum: standard input: cbf43926 00000008 00001000 is stored at 0x0000100c, but "
              "the range 0x00001000-0x00001008 gives cbf43926 00000009 00001000\n"),
    Case("check_nothing_stored")
        .run({"-be", "-crc", "crc32", "-at", "0x2000", "-check"})
        .input(kNine)
        .exits(255)
        .says("imgsum: standard input: no value is stored at 0x00002000: no section holds its 4 "
              "bytes\n"),
    Case("check_unreadable")
        .run({"-be", "-crc", "crc32", "-at", "end", "-check", "none.kel"})
        .exits(255)
        .says("imgsum: cannot open input file none.kel: No such file or directory\n"),

    // An output that cannot be made or written says why.
    Case("output_in_a_missing_folder")
        .run({"-be", "-table", "-crc", "crc32", "-at", "end", "a.kel", "-outfile", "out/b.kel"})
        .file("a.kel", kTable)
        .exits(255)
        .says("imgsum: error writing output file out/b.kel: No such file or directory\n"),
    Case("output_on_a_full_device")
        .run({"-be", "-table", "-crc", "crc32", "-at", "end", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kTable)
        .exits(255)
        .says("imgsum: error writing output file /dev/full: No space left on device\n"),

    // Where the value may not go, each naming what it would lie in; an
    // existing output stays.
    Case("value_over_a_section")
        .run({"-be", "-table", "-crc", "crc32", "-at", "0x1004", "-infile", "a.kel", "-outfile",
              "b.kel"})
        .file("a.kel", kTable)
        .file("b.kel", kOld)
        .exits(255)
        .says("imgsum: a.kel: the value's 4 bytes at 0x00001004 would lie over the section at "
              "0x00001000-0x00001004\n"),
    Case("value_over_the_hole_in_the_range")
        .run({"-be", "-table", "-crc", "crc32", "-at", "0x1008"})
        .input(kTable)
        .exits(255)
        .says(
            "imgsum: standard input: the value's 4 bytes at 0x00001008 would lie inside the range "
            "0x00001000-0x00001011 that it covers\n"),
    Case("value_over_an_image")
        .run({"-be", "-crc", "crc32", "-at", "0x1008", "-from", "0x100c", "-to", "0x1010"})
        .input(kNine)
        .exits(255)
        .says(
            "imgsum: standard input: the value's 4 bytes at 0x00001008 would lie over the section "
            "at 0x00001000-0x0000100b\n"),
    Case("value_past_the_top")
        .run({"-be", "-table", "-sha512", "-at", "0xffffffc0", "-with", "length"})
        .input(kTable)
        .exits(255)
        .says("imgsum: standard input: the value's 68 bytes at 0xffffffc0 run past address "
              "0xffffffff\n"),
    // srec_cat drops a last partial word; it is refused here.
    Case("stm32_takes_whole_words")
        .run({"-le", "-crc", "stm32", "-to", "0x1009"})
        .input(kNineLe)
        .exits(255)
        .says("imgsum: standard input: -crc stm32 takes whole words, but the range "
              "0x00001000-0x00001008 holds 9 bytes\n"),
    Case("stm32_of_twelve_bytes")
        .run({"-le", "-crc", "stm32"})
        .input(kel(0, {0x34333231, 0x38373635, 0x63626139}))
        .prints("090f8705\n"),
    Case("range_past_the_image_is_fill")
        .run({"-be", "-sum", "16", "-from", "0x2000", "-to", "0x2004", "-fill", "0xff"})
        .input(kNine)
        .prints("03fc\n"),
    Case("table_without_sections")
        .run({"-be", "-table", "-crc", "crc32"})
        .input(kel(0, {0x1000, 0}))
        .exits(255)
        .says("imgsum: standard input: no loadable bytes\n"),
    Case("range_empty")
        .run({"-be", "-crc", "crc32", "-from", "0x2000"})
        .input(kNine)
        .exits(255)
        .says("imgsum: standard input: the range from 0x00002000 to 0x0000100c holds no bytes\n"),
    // The table's own faults, as imgdump words them.
    Case("table_without_closing_zero")
        .run({"-be", "-table", "-crc", "crc32"})
        .input(kel(0, {0x1004, 4, 0x1000, 7}))
        .exits(255)
        .says("imgsum: no closing zero word at word 4\n"),

    // The options.
    Case("unknown_crc")
        .run({"-be", "-crc", "crc16"})
        .exits(255)
        .says("imgsum: unknown CRC crc16 for -crc: give crc32, crc32c, crc32-bzip2, crc32-mpeg2, "
              "crc16-ccitt-false, crc16-spi-fujitsu, crc16-xmodem, crc16-kermit, crc16-modbus, "
              "crc16-arc, crc8-smbus, stm32, or width=W,poly=P,init=I,refin=0|1,refout=0|1,"
              "xorout=X\n"),
    Case("crc_needs_a_name")
        .run({"-be", "-crc"})
        .exits(255)
        .says("imgsum: -crc needs a CRC's name or parameters\n"),
    Case("crc_width_of_12")
        .run({"-be", "-crc", "width=12,poly=1,init=0,refin=0,refout=0,xorout=0"})
        .exits(255)
        .says("imgsum: -crc width=12,poly=1,init=0,refin=0,refout=0,xorout=0: width=12: the width "
              "is 8, 16, 32 or 64\n"),
    Case("crc_poly_too_wide")
        .run({"-be", "-crc", "xorout=0,refout=0,refin=0,init=0,poly=0x18005,width=16"})
        .exits(255)
        .says("imgsum: -crc xorout=0,refout=0,refin=0,init=0,poly=0x18005,width=16: poly does not "
              "fit 16 bits\n"),
    Case("crc_parameter_missing")
        .run({"-be", "-crc", "width=16,poly=0x8005"})
        .exits(255)
        .says(
            "imgsum: -crc width=16,poly=0x8005: give each of width, poly, init, refin, refout and "
            "xorout\n"),
    Case("crc_parameter_unknown")
        .run({"-be", "-crc", "width=16,check=1"})
        .exits(255)
        .says("imgsum: -crc width=16,check=1: unknown parameter check=1\n"),
    Case("crc_parameter_twice")
        .run({"-be", "-crc", "width=16,width=16"})
        .exits(255)
        .says("imgsum: -crc width=16,width=16: width is given twice\n"),
    Case("crc_parameter_not_a_number")
        .run({"-be", "-crc", "width=16,init=0xfffg"})
        .exits(255)
        .says("imgsum: -crc width=16,init=0xfffg: invalid number in init=0xfffg\n"),
    Case("crc_refin_is_a_bit")
        .run({"-be", "-crc", "refin=yes"})
        .exits(255)
        .says("imgsum: -crc refin=yes: invalid number in refin=yes\n"),
    Case("crc_refout_is_a_bit")
        .run({"-be", "-crc", "refout=2"})
        .exits(255)
        .says("imgsum: -crc refout=2: refout=2: give 0 or 1\n"),
    Case("sum_of_12_bits")
        .run({"-be", "-sum", "12"})
        .exits(255)
        .says("imgsum: -sum takes 8, 16 or 32, not 12\n"),
    Case("two_values")
        .run({"-be", "-crc", "crc32", "-sha256"})
        .exits(255)
        .says("imgsum: -crc crc32 and -sha256: give one value to compute\n"),
    Case("no_value")
        .run({"-be", "-at", "end"})
        .exits(255)
        .says("imgsum: give the value to compute: -crc name, -sum 8|16|32, -sha256 or -sha512\n"),
    Case("bad_address")
        .run({"-be", "-crc", "crc32", "-at", "top"})
        .exits(255)
        .says("imgsum: invalid number top for -at\n"),
    Case("bad_from")
        .run({"-be", "-crc", "crc32", "-from"})
        .exits(255)
        .says("imgsum: invalid number  for -from\n"),
    Case("from_not_below_to")
        .run({"-be", "-crc", "crc32", "-from", "0x10", "-to", "0x10"})
        .exits(255)
        .says("imgsum: -from 0x00000010 is not below -to 0x00000010\n"),
    Case("bad_fill")
        .run({"-be", "-crc", "crc32", "-fill", "256"})
        .exits(255)
        .says("imgsum: -fill takes a byte from 0 to 0xff, not 256\n"),
    Case("bad_valueorder")
        .run({"-be", "-crc", "crc32", "-at", "end", "-valueorder", "big"})
        .exits(255)
        .says("imgsum: -valueorder takes be or le, not big\n"),
    Case("bad_with")
        .run({"-be", "-crc", "crc32", "-at", "end", "-with", "length,length"})
        .exits(255)
        .says("imgsum: -with takes length, start or both, separated by a comma, not "
              "length,length\n"),
    Case("print_with_at")
        .run({"-be", "-crc", "crc32", "-print", "-at", "end"})
        .exits(255)
        .says("imgsum: -print writes nothing: not with -at\n"),
    Case("check_without_at")
        .run({"-be", "-crc", "crc32", "-check"})
        .exits(255)
        .says("imgsum: -check compares the value stored at -at: give -at\n"),
    Case("with_without_at")
        .run({"-be", "-crc", "crc32", "-with", "length"})
        .exits(255)
        .says("imgsum: -with adds words after the value at -at: give -at\n"),
    Case("outfile_with_check")
        .run({"-be", "-crc", "crc32", "-at", "end", "-check", "-outfile", "b.kel"})
        .exits(255)
        .says("imgsum: -outfile names what -at writes: not with -check\n"),
    Case("valueorder_of_a_digest")
        .run({"-be", "-sha256", "-at", "end", "-valueorder", "le"})
        .exits(255)
        .says("imgsum: -valueorder orders a CRC's or a sum's bytes: -sha256 is stored as it "
              "stands\n"),
    Case("byte_order_is_never_guessed")
        .run({"-crc", "crc32"})
        .input(kNine)
        .exits(255)
        .says("imgsum: a data file does not say which byte of a word comes first: give -be or "
              "-le\n"),
    Case("unknown_option").run({"-x"}).exits(255).says("imgsum: unknown option: -x\n" + kUsage),
    Case("two_inputs")
        .run({"-be", "a.kel", "b.kel"})
        .exits(255)
        .says("imgsum: two input files, a.kel and b.kel: give one\n"),
    Case("unreadable_input")
        .run({"-be", "-crc", "crc32", "-infile", "a.kel"})
        .file("a.kel", "1651 1 0 1 2\n0x1\n")
        .exits(255)
        .says("imgsum: error reading input data file a.kel: not a well-formed data file\n"),
};

// The table's expectations are literal values, so they also pin down wording and layout. The tests
// below work the other way round: their inputs are generated and the expected bytes come from
// another tool at run time.
KT_CASES(imgsum, kCases);

// Random bytes at 0x8000 as raw binary and as a memory image of either order.
struct Image {
  // The bytes of the latest write, the same that went into a.bin.
  std::string bin;
  // Leaves a.bin, le.kel and be.kel in the box. The two memory images differ in the words they
  // list but stand for the same bytes at the same addresses, so one reference made from a.bin
  // serves both orders. The return type has to stay void, because ASSERT_EQ leaves the function
  // with a plain return.
  void write(const kt::Sandbox &box, std::size_t n, unsigned seed) {
    // The C++ standard fixes the numbers mt19937 gives for a seed, so a size and a seed name the
    // same image on every machine and a failure can be repeated. The bytes are taken straight from
    // the generator, as the results of the library's distributions may differ between
    // implementations.
    std::mt19937 gen(seed);
    // Without this a second write on the same object would append to the first one's bytes, and
    // the image would be longer than n.
    bin.clear();
    for (std::size_t k = 0; k < n; ++k) bin += static_cast<char>(gen() & 0xff);
    box.write("a.bin", bin);
    ASSERT_EQ(kt::sh(box, kt::bin("imgload") + " -le -format bin -addr 0x8000 -image a.bin " +
                              "-outfile le.kel && " + kt::bin("imgload") +
                              " -be -format bin -addr 0x8000 -image a.bin -outfile be.kel"),
              0);
  }
};

// The bytes srec_cat writes with its CRC filters are the bytes imgsum
// writes, bar the padding of a value's last word; the hole srec_cat skips
// is given its -fill first.
TEST(imgsumPeers, AsSrecCatWritesThem) {
  // The skip ends the test at once, so it stands before any work in the sandbox. A machine without
  // the tool reports a skipped test and not a failed one.
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  Image image;
  // 4096 bytes from 0x8000 end just below 0x9000, where the srec_cat filters in the rows put their
  // value. The size is a multiple of four, so -at end lands on the same address with no fill
  // between. Another size would need new addresses in the rows and a new total below.
  image.write(box, 4096, 7);
  // Each row pairs imgsum's options with the srec_cat filter that should give the same bytes. The
  // first option has to be -le or -be, since the loop cuts the order out of it by position. The
  // row with -le and -valueorder be checks that the value's order does not depend on the image's.
  const struct {
    const char *imgsum, *srecCat;
  } rows[] = {
      {"-le -crc crc32 -valueorder le", "-crc32-l-e 0x9000"},
      {"-be -crc crc32 -valueorder be", "-crc32-b-e 0x9000"},
      {"-be -crc crc16-spi-fujitsu", "-crc16-b-e 0x9000"},
      {"-le -crc crc16-xmodem -valueorder be", "-crc16-b-e 0x9000 -xmodem"},
      {"-le -crc stm32", "-stm32-l-e 0x9000"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.imgsum);
    // The two letters after the dash, as in "le" from "-le -crc crc32". They choose le.kel or
    // be.kel as input and give imgdump its order option, so all steps read the words alike.
    const std::string order = std::string(row.imgsum).substr(1, 2);
    // imgsum adds the value to the memory image and imgdump turns the result into raw bytes.
    // srec_cat starts from a.bin, moves it to 0x8000 so that the value falls at 0x9000, then moves
    // everything back to 0, as its binary output would otherwise begin with the empty space below
    // 0x8000. The commands are joined with &&, so one that fails stops the chain and shows in the
    // status.
    ASSERT_EQ(kt::sh(box, kt::bin("imgsum") + " " + row.imgsum + " -at end " + order +
                              ".kel -outfile s.kel && " + kt::bin("imgdump") + " -" + order +
                              " s.kel -outfile s.bin && srec_cat a.bin -binary -offset 0x8000 " +
                              row.srecCat + " -offset -0x8000 -o p.bin -binary"),
              0);
    const std::string ours = box.read("s.bin"), theirs = box.read("p.bin");
    // imgsum fills the value's last word, so its output is always 4096 + 4 = 4100 bytes here,
    // while srec_cat ends right after the value: 4098 bytes for a 16-bit CRC. Only the bytes
    // srec_cat wrote are compared, and this check makes sure that the cut below covers all of
    // them.
    ASSERT_GE(ours.size(), theirs.size());
    EXPECT_EQ(ours.size(), 4100u);
    EXPECT_TRUE(kt::sameText(ours.substr(0, theirs.size()), theirs));
  }
  // A table with a hole: srec_cat fills it first.
  box.write("t.kel", kel(0, {0, 8, 0x8000, 0x11223344, 0x55667788, 3, 0x8010, 0xaabbcc00, 0}));
  // The sections cover 8000-8007 and 8010-8012. With -to 0x8014 the range is 20 bytes, so 8013
  // counts as fill like the hole at 8008-800f, and the value follows at 8014. S-records carry
  // addresses, which lets srec_cat see the hole and fill the same span itself. The fill byte and
  // both bounds have to agree in all of these commands.
  ASSERT_EQ(kt::sh(box, kt::bin("imgsum") + " -be -table -crc crc32 -valueorder le -fill 0xff " +
                            "-to 0x8014 -at 0x8014 t.kel -outfile u.kel && " + kt::bin("imgdump") +
                            " -be -table -fill 0xff u.kel -outfile u.bin && " + kt::bin("imgdump") +
                            " -be -table -format srec t.kel -outfile t.srec" +
                            " && srec_cat t.srec -fill 0xff 0x8000 0x8014 -crc32-l-e 0x8014 " +
                            "-offset -0x8000 -o w.bin -binary"),
            0);
  // Compared whole, unlike the rows above: a 32-bit value leaves nothing to pad, so both sides
  // should hold 20 + 4 bytes.
  EXPECT_TRUE(kt::sameText(box.read("u.bin"), box.read("w.bin")));
}

// SHA-256 and SHA-512 are sha256sum's and sha512sum's of the same bytes,
// with a table's hole as imgdump fills it.
TEST(imgsumPeers, AsShaSumPrintsThem) {
  kt::Sandbox box;
  Image image;
  // 100003 is 0x186a3, so the image ends at 0x8000 + 0x186a3 = 0x206a3, the -to used below. The
  // size is not a multiple of four on purpose of the range: the last word of either memory image
  // has one byte too many, which -to keeps out of the digest.
  image.write(box, 100003, 9);
  box.write("t.kel", kel(0, {0, 8, 0x8000, 0x11223344, 0x55667788, 3, 0x8010, 0xaabbcc00, 0}));
  // The reference tools read plain bytes and know no sections, so imgdump first writes the table
  // out with its hole filled. The fill has to be the 0xa5 that imgsum is given below, or the
  // digests would differ.
  ASSERT_EQ(kt::sh(box, kt::bin("imgdump") + " -be -table -fill 0xa5 t.kel -outfile t.bin"), 0);
  for (const std::string sha : {"256", "512"}) {
    SCOPED_TRACE(sha);
    // A missing tool drops only its own digest; the loop goes on to the other.
    if (!kt::have("sha" + sha + "sum")) continue;
    // Reading from standard input keeps the file's name out of it, and cut keeps the digits before
    // the first space. What is left is the digits and a newline, the form in which imgsum prints a
    // digest, so the strings compare directly.
    const auto theirs = [&](const char *file) {
      return kt::shOut(box, "sha" + sha + "sum < " + file + " | cut -d' ' -f1");
    };
    const std::string imgsum = kt::bin("imgsum") + " -sha" + sha + " ";
    // 64 or 128 hex digits and the newline. The status of a pipeline is that of its last command,
    // cut, so a failed digest tool would show only as short output; the length is checked before
    // the text is used as a reference.
    ASSERT_EQ(theirs("a.bin").size(), sha == "256" ? 65u : 129u);
    EXPECT_EQ(kt::shOut(box, imgsum + "-le -to 0x206a3 le.kel"), theirs("a.bin"));
    EXPECT_EQ(kt::shOut(box, imgsum + "-be -to 0x206a3 be.kel"), theirs("a.bin"));
    EXPECT_EQ(kt::shOut(box, imgsum + "-be -table -fill 0xa5 t.kel"), theirs("t.bin"));
  }
}

}  // namespace
