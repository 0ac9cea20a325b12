#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "imgtools.h"
#include "uf2.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: imgdump -be|-le [-format bin|ihex|srec|uf2] [-family family] [-table] "
    "[-addr addr] [-fill byte] [-padto addr] [-align n] [-maxgap n] [-addrsize 2|3|4] "
    "[-width n] [-nostart] [-header text] [-nocount] [-infile file] [-outfile file] [file]\n";
const std::string kOld = "existing output\n";

#ifndef KEL_SANITIZED
// A boot table of n one-word sections, one after another from 0.
std::string tinySections(uint32_t n) {
  // The table opens with the entry word 0. For n = 2 the result is {0, 4, 0, 0, 4, 4, 1, 0}:
  // entry, then length, address and data word of each section, then the closing zero.
  std::vector<uint32_t> w = {0};
  // Section k starts at 4 * k, just where the one before it ends, so sections touch but never
  // overlap. With the 300000 used below the last address is 1199996, so neither the overlap check
  // nor the 32-bit limit can end the run before memory does.
  for (uint32_t k = 0; k < n; ++k) w.insert(w.end(), {4, 4 * k, k});
  w.push_back(0);
  return kel(0, w);
}
#endif

std::string repeated(const std::string &s, std::size_t n) {
  std::string r;
  while (n--) r += s;
  return r;
}

// Entry 1004; five bytes at 1000 and two at 1010.
const std::string kTable =
    kel(0x1000, {0x1004, 5, 0x1000, 0x01020304, 0x05ffffff, 2, 0x1010, 0xaabbcccc, 0});

// A page of UF2 payload: the fill, with bytes from offset `at` on.
std::string page(char fill, std::size_t at, const std::string &bytes) {
  return std::string(256, fill).replace(at, bytes.size(), bytes);
}

const Case kCases[] = {
    Case("words_as_bytes_from_standard_input")
        .run({"-be"})
        .input(kel(0x800, {0x41424344, 0x45464748}))
        .prints("ABCDEFGH"),
    Case("little_endian").run({"-le"}).input(kel(0x800, {0x41424344})).prints("DCBA"),
    Case("intel_hex_at_the_load_address_without_a_start_record")
        .run({"-be", "-format", "ihex"})
        .input(kel(0x1000, {0x01020304}))
        .prints(":0410000001020304E2\n:00000001FF\n"),
    Case("addr_moves_the_image")
        .run(
            {"-be", "-format", "ihex", "-addr", "0x20000", "-infile", "a.kel", "-outfile", "a.hex"})
        .file("a.kel", kel(0x1000, {0x01020304}))
        .leaves("a.hex", ":020000040002F8\n:0400000001020304F2\n:00000001FF\n"),
    Case("table_sections_and_entry_as_intel_hex")
        .run({"-be", "-table", "-format", "ihex"})
        .input(kTable)
        .prints(":051000000102030405DC\n:02101000AABB79\n:0400000500001004E3\n:00000001FF\n"),
    Case("table_as_s_records")
        .run({"-be", "-table", "-format", "srec"})
        .input(kTable)
        .prints("S00600006B656CBD\nS30A000010000102030405D6\nS30700001010AABB73\n"
                "S70500001004E6\n"),
    Case("table_as_binary_with_its_gap_filled")
        .run({"-be", "-table"})
        .input(kTable)
        .prints(std::string("\1\2\3\4\5\0\0\0\0\0\0\0\0\0\0\0\xaa\xbb", 18)),
    Case("sections_in_address_order")
        .run({"-be", "-table"})
        .input(kel(0, {0, 1, 0x11, 0x41000000, 1, 0x10, 0x42000000, 0}))
        .prints("BA"),

    // UF2: a block for each page that holds data, the page's other bytes
    // the fill; the entry has no place.
    Case("uf2_of_a_table_one_page")
        .run({"-be", "-table", "-format", "uf2", "-family", "NRF52840", "-fill", "0xa5"})
        .input(kTable)
        .prints(kt::uf2(
            {kt::Uf2(0x1000,
                     page('\xa5', 0, std::string("\1\2\3\4\5", 5)).replace(16, 2, "\xaa\xbb"))
                 .family(0xada52840)})),
    Case("uf2_of_an_image_across_two_pages")
        .run({"-le", "-format", "uf2", "-family", "rp2040", "-outfile", "a.uf2"})
        .input(kel(0x100000fc, {0x11223344, 0x55667788}))
        .leaves("a.uf2",
                kt::uf2({kt::Uf2(0x10000000, page('\0', 252, "\x44\x33\x22\x11")).of(0, 2),
                         kt::Uf2(0x10000100, page('\0', 0, "\x88\x77\x66\x55")).of(1, 2)})),
    Case("uf2_needs_a_family")
        .run({"-le", "-format", "uf2"})
        .exits(255)
        .says("imgdump: -format uf2 needs -family\n"),
    Case("family_is_for_uf2")
        .run({"-le", "-format", "ihex", "-family", "RP2040"})
        .exits(255)
        .says("imgdump: -family names a UF2 file's family: not with -format ihex\n"),
    Case("record_options_with_uf2")
        .run({"-le", "-format", "uf2", "-family", "RP2040", "-addrsize", "2"})
        .exits(255)
        .says("imgdump: -addrsize shapes records: not with -format uf2\n"),
    // A file written has a family: none is none of them.
    Case("unknown_family")
        .run({"-le", "-format", "uf2", "-family", "none"})
        .exits(255)
        .says("imgdump: unknown family none for -family: give a registered name (imgdump -family "
              "list) or a number\n"),

    // Refusals keep an existing output.
    Case("no_closing_zero")
        .run({"-be", "-table", "-infile", "a.kel", "-outfile", "b.bin"})
        .file("a.kel", kel(0, {0x1004, 4, 0x1000, 7}))
        .file("b.bin", kOld)
        .exits(255)
        .says("imgdump: no closing zero word at word 4\n"),
    // A section after the closing zero would not reach memory.
    Case("word_after_the_closing_zero")
        .run({"-be", "-table"})
        .input(kel(0, {0x1004, 4, 0x1000, 7, 0, 0, 4, 0x2000, 8, 0}))
        .exits(255)
        .says("imgdump: word 6 after the closing zero word at word 4 is not 0\n"),
    Case("zeros_after_the_closing_zero")
        .run({"-be", "-table"})
        .input(kel(0, {0x1004, 4, 0x1000, 7, 0, 0, 0}))
        .prints(std::string("\0\0\0\7", 4)),
    Case("section_past_the_last_word")
        .run({"-be", "-table"})
        .input(kel(0, {0x1004, 12, 0x1000, 7, 0}))
        .exits(255)
        .says("imgdump: section at word 1 runs past the last word\n"),
    // The words end inside a section's header, and after the last section.
    Case("section_header_past_the_last_word")
        .run({"-be", "-table"})
        .input(kel(0, {0x1004, 4}))
        .exits(255)
        .says("imgdump: section at word 1 runs past the last word\n"),
    Case("no_closing_zero_after_the_sections")
        .run({"-be", "-table"})
        .input(kel(0, {0x1004, 4, 0x1000, 7, 4, 0x2000, 8}))
        .exits(255)
        .says("imgdump: no closing zero word at word 7\n"),
    Case("no_entry_word")
        .run({"-be", "-table"})
        .input(kel(0, {}))
        .exits(255)
        .says("imgdump: input holds no entry word\n"),
    Case("sections_overlap")
        .run({"-be", "-table"})
        .input(kel(0, {0, 8, 0x100, 1, 2, 4, 0x104, 3, 0}))
        .exits(255)
        .says("imgdump: sections at words 1 and 5 overlap\n"),
    Case("section_past_32_bits")
        .run({"-be", "-table", "-format", "srec"})
        .input(kel(0, {0, 8, 0xfffffffc, 1, 2, 0}))
        .exits(255)
        .says("imgdump: section at word 1 runs past address 0xffffffff\n"),
    Case("image_past_32_bits")
        .run({"-be", "-addr", "0xfffffffc"})
        .input(kel(0, {1, 2}))
        .exits(255)
        .says("imgdump: 2 words from 0xfffffffc run past address 0xffffffff\n"),
    // -maxgap lets the gap through to the limit of the span.
    Case("binary_span_above_1_gib")
        .run({"-be", "-table", "-maxgap", "0x40000000", "-infile", "a.kel"})
        .file("a.kel", kel(0, {0, 4, 0, 1, 4, 0x40000000, 2, 0}))
        .exits(255)
        .says("imgdump: a.kel: 1073741828 bytes from the lowest address to the highest, above "
              "1 GiB\n"),
    Case("far_apart_sections_as_records_are_small")
        .run({"-be", "-table", "-format", "ihex"})
        .input(kel(0, {0, 4, 0, 1, 4, 0xfffffff0, 2, 0}))
        .prints(":0400000000000001FB\n:02000004FFFFFC\n:04FFF000000000020B\n:04000005000000"
                "00F7\n:00000001FF\n"),
    Case("addr_with_table")
        .run({"-be", "-table", "-addr", "0"})
        .exits(255)
        .says("imgdump: -addr sets the image's address: not with -table\n"),
    Case("elf_is_not_written")
        .run({"-format", "elf"})
        .exits(255)
        .says("imgdump: unknown format elf for -format: bin, ihex, srec or uf2\n"),
    Case("unknown_option").run({"-x"}).exits(255).says("imgdump: unknown option: -x\n" + kUsage),
    Case("unreadable_input")
        .run({"-be", "-infile", "a.kel"})
        .file("a.kel", "1651 1 0 1 2\n0x1\n")
        .exits(255)
        .says("imgdump: error reading input data file a.kel: not a well-formed data file\n"),
    Case("missing_input")
        .run({"-be", "none.kel"})
        .exits(255)
        .says("imgdump: cannot open input file none.kel: No such file or directory\n"),
    Case("input_is_a_folder")
        .run({"-be", "-infile", "."})
        .exits(255)
        .says("imgdump: error reading input data file .: Is a directory\n"),
    // An output that cannot be made or written says why, and leaves nothing;
    // an old file stays as it was.
    Case("output_in_a_missing_folder")
        .run({"-be", "-table", "a.kel", "-outfile", "out/fw.hex"})
        .file("a.kel", kTable)
        .exits(255)
        .says("imgdump: error writing output file out/fw.hex: No such file or directory\n"),
    Case("output_in_a_read_only_folder")
        .run({"-be", "-table", "a.kel", "-outfile", "ro/fw.hex"})
        .file("a.kel", kTable)
        .readOnlyFolder("ro")
        .exits(255)
        .says("imgdump: error writing output file ro/fw.hex: Permission denied\n"),
    Case("output_on_a_full_device")
        .run({"-be", "-table", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kTable)
        .exits(255)
        .says("imgdump: error writing output file /dev/full: No space left on device\n"),
    Case("standard_output_a_closed_pipe")
        .run({"-be", "-table", "a.kel"})
        .file("a.kel", kTable)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("imgdump: error writing standard output: Broken pipe\n"),

    // A data file does not say which byte of a word comes first.
    Case("byte_order_is_never_guessed")
        .run({"-table", "-format", "ihex"})
        .input(kTable)
        .exits(255)
        .says("imgdump: a data file does not say which byte of a word comes first: give -be or "
              "-le\n"),
    // A bare name and - name the files.
    Case("bare_name_and_dash")
        .run({"-le", "a.kel", "-outfile", "-"})
        .file("a.kel", kel(0x800, {0x41424344}))
        .prints("DCBA"),
    Case("dash_reads_standard_input")
        .run({"-be", "-", "-outfile", "b.bin"})
        .input(kel(0x800, {0x41424344}))
        .leaves("b.bin", "ABCD"),
    Case("two_inputs")
        .run({"-be", "a.kel", "b.kel"})
        .exits(255)
        .says("imgdump: two input files, a.kel and b.kel: give one\n"),

    // Erased flash between the sections; the shapes of records.
    Case("fill_between_sections")
        .run({"-be", "-table", "-fill", "0xff"})
        .input(kTable)
        .prints(std::string("\1\2\3\4\5\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xaa\xbb", 18)),
    Case("s1_records_and_s9")
        .run({"-be", "-table", "-format", "srec", "-addrsize", "2"})
        .input(kTable)
        .prints("S00600006B656CBD\nS10810000102030405D8\nS1051010AABB75\nS9031004E8\n"),
    Case("s2_records_of_width_2_and_s8")
        .run({"-be", "-table", "-format", "srec", "-addrsize", "3", "-width", "2"})
        .input(kTable)
        .prints("S00600006B656CBD\nS2060010000102E6\nS2060010020304E0\nS20500100405E1\n"
                "S206001010AABB74\nS804001004E7\n"),
    Case("intel_hex_of_16_bit_addresses_without_a_start_record")
        .run({"-be", "-table", "-format", "ihex", "-addrsize", "2", "-nostart"})
        .input(kTable)
        .prints(":051000000102030405DC\n:02101000AABB79\n:00000001FF\n"),
    Case("s_records_without_a_start_address")
        .run({"-be", "-table", "-format", "srec", "-nostart"})
        .input(kTable)
        .prints("S00600006B656CBD\nS30A000010000102030405D6\nS30700001010AABB73\n"
                "S70500000000FA\n"),
    Case("intel_hex_past_64_kib_with_16_bit_addresses")
        .run({"-be", "-format", "ihex", "-addrsize", "2"})
        .input(kel(0xfffc, {1, 2}))
        .exits(255)
        .says("imgdump: address 0x00010000 is beyond -addrsize 2, whose records reach "
              "0x0000ffff\n"),
    Case("entry_past_the_s9_record")
        .run({"-be", "-table", "-format", "srec", "-addrsize", "2"})
        .input(kel(0, {0x12345, 4, 0x100, 1, 0}))
        .exits(255)
        .says("imgdump: entry address 0x00012345 does not fit the start record of -addrsize 2\n"),
    Case("intel_hex_address_size_is_2_3_or_4")
        .run({"-be", "-format", "ihex", "-addrsize", "5"})
        .exits(255)
        .says("imgdump: -addrsize 5: give 2, 3 or 4\n"),
    Case("record_too_wide")
        .run({"-be", "-format", "srec", "-width", "252"})
        .exits(255)
        .says("imgdump: -width 252: a record holds 1 to 250 data bytes\n"),
    Case("record_options_with_binary")
        .run({"-be", "-width", "32"})
        .exits(255)
        .says("imgdump: -width shapes records: not with -format bin\n"),
    // Records leave the gaps out unless -maxgap says otherwise: -fill alone,
    // which a build gives every step, changes nothing there.
    Case("fill_leaves_records_as_they_are")
        .run({"-be", "-table", "-format", "ihex", "-fill", "0xff"})
        .input(kTable)
        .prints(":051000000102030405DC\n:02101000AABB79\n:0400000500001004E3\n:00000001FF\n"),
    // Padding: from the image's end (1012) up to -padto, exclusive; with
    // -align, each section out to multiples of it; the fill is -fill's.
    Case("padto_fills_a_binary_up_to_the_address")
        .run({"-be", "-table", "-fill", "0xff", "-padto", "0x1018"})
        .input(kTable)
        .prints(std::string("\1\2\3\4\5", 5) + std::string(11, '\xff') + "\xaa\xbb" +
                std::string(6, '\xff')),
    Case("padto_at_the_end_adds_nothing")
        .run({"-be", "-table", "-padto", "0x1012"})
        .input(kTable)
        .prints(std::string("\1\2\3\4\5\0\0\0\0\0\0\0\0\0\0\0\xaa\xbb", 18)),
    Case("padto_writes_the_fill_as_records")
        .run({"-be", "-table", "-format", "ihex", "-fill", "0xff", "-padto", "0x1020"})
        .input(kTable)
        .prints(":051000000102030405DC\n:02101000AABB79\n"
                ":0E101200FFFFFFFFFFFFFFFFFFFFFFFFFFFFDE\n:0400000500001004E3\n:00000001FF\n"),
    Case("padto_below_the_end")
        .run({"-be", "-table", "-padto", "0x1011", "-infile", "a.kel", "-outfile", "b.bin"})
        .file("a.kel", kTable)
        .file("b.bin", kOld)
        .exits(255)
        .says("imgdump: a.kel: -padto 0x00001011 is below the image's end, 0x00001012\n"),
    Case("align_fills_out_both_ends_of_an_image")
        .run({"-be", "-addr", "0x1004", "-fill", "0xee", "-align", "16"})
        .input(kel(0, {0x01020304}))
        .prints(std::string(4, '\xee') + "\1\2\3\4" + std::string(8, '\xee')),
    // Records keep the gap between two blocks out, and each section's fill
    // is records of its own.
    Case("align_fills_each_section_of_records")
        .run({"-be", "-table", "-format", "ihex", "-fill", "0xee", "-align", "8"})
        .input(kTable)
        .prints(":051000000102030405DC\n:03100500EEEEEE1E\n:02101000AABB79\n"
                ":06101200EEEEEEEEEEEE44\n:0400000500001004E3\n:00000001FF\n"),
    // -padto ends the output where it says, -align's padding within it.
    Case("align_then_padto")
        .run({"-be", "-table", "-format", "srec", "-align", "4", "-padto", "0x1016"})
        .input(kTable)
        .prints("S00600006B656CBD\nS30A000010000102030405D6\nS30800001005000000E2\n"
                "S30700001010AABB73\nS3090000101200000000D4\nS70500001004E6\n"),
    Case("padto_below_the_aligned_end")
        .run({"-be", "-table", "-align", "16", "-padto", "0x1018"})
        .input(kTable)
        .exits(255)
        .says("imgdump: standard input: -padto 0x00001018 is below the image's end, "
              "0x00001020\n"),
    Case("align_not_a_power_of_two")
        .run({"-be", "-align", "24"})
        .exits(255)
        .says("imgdump: -align 24: give a power of two\n"),
    // Gaps: the 11 bytes 1005-100f between the sections.
    Case("maxgap_fills_a_gap_of_records_as_large")
        .run({"-be", "-table", "-format", "srec", "-fill", "0xff", "-maxgap", "11"})
        .input(kTable)
        .prints("S00600006B656CBD\nS30A000010000102030405D6\n"
                "S31000001005FFFFFFFFFFFFFFFFFFFFFFE5\nS30700001010AABB73\nS70500001004E6\n"),
    Case("maxgap_leaves_a_larger_gap_out_of_records")
        .run({"-be", "-table", "-format", "srec", "-fill", "0xff", "-maxgap", "10"})
        .input(kTable)
        .prints("S00600006B656CBD\nS30A000010000102030405D6\nS30700001010AABB73\n"
                "S70500001004E6\n"),
    Case("maxgap_refuses_a_larger_gap_in_a_binary")
        .run({"-be", "-table", "-maxgap", "10", "-infile", "a.kel", "-outfile", "b.bin"})
        .file("a.kel", kTable)
        .file("b.bin", kOld)
        .exits(255)
        .says("imgdump: a.kel: gap of 11 bytes at 0x00001005-0x0000100f is above -maxgap 10: "
              "raw binary cannot leave it out\n"),
    // Without -maxgap, a raw binary fills gaps of up to 64 MiB.
    Case("binary_gap_above_64_mib")
        .run({"-be", "-table", "-infile", "a.kel"})
        .file("a.kel", kel(0, {0, 4, 0, 1, 4, 0x4000005, 2, 0}))
        .exits(255)
        .says("imgdump: a.kel: gap of 67108865 bytes at 0x00000004-0x04000004 is above 64 MiB: "
              "give -maxgap to fill it, or write Intel HEX or S-records\n"),
    Case("padding_past_the_records_reach")
        .run({"-be", "-format", "ihex", "-addrsize", "2", "-padto", "0x10001"})
        .input(kel(0xfffc, {1}))
        .exits(255)
        .says("imgdump: address 0x00010000 is beyond -addrsize 2, whose records reach "
              "0x0000ffff\n"),

    // Dialects: Intel HEX of segment addresses, the S0 record's text.
    Case("intel_hex_of_segment_addresses")
        .run({"-be", "-table", "-format", "ihex", "-addrsize", "3"})
        .input(kel(0, {0xffff0, 8, 0x1fffc, 0x01020304, 0x05060708, 6, 0xfff00, 0x11223344,
                       0x55660000, 0}))
        .prints(":020000021000EC\n:04FFFC0001020304F7\n:020000022000DC\n:0400000005060708E2\n"
                ":02000002F0000C\n:06FF000011223344556696\n:04000003F000FFF01A\n"
                ":00000001FF\n"),
    Case("segment_addresses_past_1_mib")
        .run({"-be", "-format", "ihex", "-addrsize", "3"})
        .input(kel(0xffffe, {1}))
        .exits(255)
        .says("imgdump: address 0x00100000 is beyond -addrsize 3, whose records reach "
              "0x000fffff\n"),
    Case("entry_past_the_segment_start_record")
        .run({"-be", "-table", "-format", "ihex", "-addrsize", "3"})
        .input(kel(0, {0x100000, 4, 0x100, 1, 0}))
        .exits(255)
        .says("imgdump: entry address 0x00100000 does not fit the start record of -addrsize 3\n"),
    Case("header_text")
        .run({"-be", "-table", "-format", "srec", "-addrsize", "2", "-header", "boot v2"})
        .input(kTable)
        .prints("S00A0000626F6F7420763279\nS10810000102030405D8\nS1051010AABB75\nS9031004E8\n"),
    Case("header_empty")
        .run({"-be", "-format", "srec", "-header", ""})
        .input(kel(0x1000, {0x01020304}))
        .prints("S0030000FC\nS3090000100001020304DC\nS70500000000FA\n"),
    Case("header_longest")
        .run({"-be", "-format", "srec", "-header", std::string(252, 'k'), "-outfile", "a.srec"})
        .input(kel(0x1000, {}))
        .leaves("a.srec", "S0FF0000" + repeated("6B", 252) + "AC\nS70500000000FA\n"),
    Case("header_too_long")
        .run({"-be", "-format", "srec", "-header", std::string(253, 'k')})
        .exits(255)
        .says("imgdump: -header: 253 bytes, but an S0 record holds at most 252\n"),
    Case("header_needs_a_text")
        .run({"-be", "-format", "srec", "-header"})
        .exits(255)
        .says("imgdump: -header needs a text\n"),
    Case("header_of_intel_hex")
        .run({"-be", "-format", "ihex", "-header", "x"})
        .exits(255)
        .says("imgdump: -header shapes S-records: not with -format ihex\n"),
    Case("header_of_binary")
        .run({"-be", "-header", "x"})
        .exits(255)
        .says("imgdump: -header shapes records: not with -format bin\n"),
    // S-records never carry a count record; asked for none, they are the same.
    Case("no_count_record")
        .run({"-be", "-table", "-format", "srec", "-addrsize", "2", "-nocount"})
        .input(kTable)
        .prints("S00600006B656CBD\nS10810000102030405D8\nS1051010AABB75\nS9031004E8\n"),
    Case("no_count_of_intel_hex")
        .run({"-be", "-format", "ihex", "-nocount"})
        .exits(255)
        .says("imgdump: -nocount shapes S-records: not with -format ihex\n"),
    Case("padding_of_uf2")
        .run({"-be", "-format", "uf2", "-family", "RP2040", "-padto", "0x2000"})
        .exits(255)
        .says("imgdump: -padto fills raw binary and records: not with -format uf2\n"),
    Case("fill_not_a_byte")
        .run({"-be", "-fill", "256"})
        .exits(255)
        .says("imgdump: -fill takes a byte from 0 to 0xff, not 256\n"),
#ifndef KEL_SANITIZED  // the sanitizers cannot run in a small address space
    // A section every three words: their list outgrows the memory the words fit in.
    Case("out_of_memory_for_the_sections")
        .run({"-be", "-table", "-infile", "a.kel", "-outfile", "b.bin"})
        .file("a.kel", tinySections(300000))
        .memoryLimit(std::size_t{24} << 20)
        .exits(255)
        .says("imgdump: out of memory for the sections of a.kel\n"),
#endif
};
KT_CASES(imgdump, kCases);

// A gap of 64 MiB is the largest that a raw binary fills without -maxgap
// (one byte more is refused among the cases above).
TEST(imgdumpGaps, SixtyFourMiBFilled) {
  kt::Sandbox box;
  box.write("a.kel", kel(0, {0, 4, 0, 0x01020304, 4, 0x4000004, 0x05060708, 0}));
  const kt::Result r = box.run(
      "imgdump", {"-be", "-table", "-fill", "0xff", "-infile", "a.kel", "-outfile", "a.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bin = box.read("a.bin");
  ASSERT_EQ(bin.size(), 0x4000008u);
  EXPECT_EQ(bin.substr(0, 5), "\1\2\3\4\xff");
  EXPECT_EQ(bin.find_first_not_of('\xff', 4), 0x4000004u);
  EXPECT_EQ(bin.substr(0x4000003), "\xff\5\6\7\x08");
}

// srec_cat, a reader apart from the suite, reads imgdump's records of every
// shape as the same bytes as imgdump's binary, and finds the start address
// where one is written.
TEST(imgdumpRecords, ReadBackBySrecCat) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  std::vector<uint32_t> w = {0x2468, 0x22, 0xfffe};  // across a 64 KiB boundary
  for (uint32_t i = 0; i < 9; ++i) w.push_back(0x01010101u * (i + 1) + 0x10203);
  w.insert(w.end(), {8, 0x30000, 0xdeadbeef, 0x12345678, 0});
  box.write("t.kel", kel(0xfffe, w));
  ASSERT_EQ(box.run("imgdump", {"-be", "-table", "-infile", "t.kel", "-outfile", "t.bin"}).status,
            0);
  const struct {
    std::vector<std::string> args;
    std::string srecCat;
    char dataType;       // type of every data record: Intel HEX 0, S-records 1, 2 or 3
    std::size_t widest;  // data bytes of the longest record
    bool start;
  } kShapes[] = {
      {{"-format", "ihex"}, "-intel", '0', 16, true},
      {{"-format", "ihex", "-width", "255", "-nostart"}, "-intel", '0', 32, false},
      {{"-format", "srec"}, "-motorola", '3', 16, true},
      {{"-format", "srec", "-addrsize", "3", "-width", "250"}, "-motorola", '2', 34, true},
      {{"-format", "srec", "-addrsize", "4", "-width", "1", "-nostart"},
       "-motorola",
       '3',
       1,
       false},
  };
  for (const auto &shape : kShapes) {
    std::vector<std::string> args = {"-be", "-table", "-infile", "t.kel", "-outfile", "t.rec"};
    args.insert(args.end(), shape.args.begin(), shape.args.end());
    std::string named;
    for (std::size_t k = 6; k < args.size(); ++k) named += args[k] + " ";
    SCOPED_TRACE(named);
    ASSERT_EQ(box.run("imgdump", args).status, 0);
    ASSERT_EQ(kt::sh(box, "srec_cat t.rec " + shape.srecCat +
                              " -offset -0xfffe -o back.bin -binary 2> err"),
              0)
        << box.read("err");
    EXPECT_TRUE(kt::sameText(box.read("back.bin"), box.read("t.bin")));
    std::istringstream lines(box.read("t.rec"));
    std::size_t widest = 0;
    for (std::string l; std::getline(lines, l);) {
      const bool ihex = shape.srecCat == "-intel";
      const std::size_t count = std::stoul(l.substr(ihex ? 1 : 2, 2), nullptr, 16);
      if (ihex && l.substr(7, 2) == "00") {
        widest = std::max(widest, count);
      } else if (!ihex && l[1] >= '1' && l[1] <= '3') {
        EXPECT_EQ(l[1], shape.dataType) << l;
        widest = std::max(widest, count - static_cast<std::size_t>(l[1] - '0') - 2);
      }
    }
    EXPECT_EQ(widest, shape.widest);
    const std::string info = kt::shOut(box, "srec_info t.rec " + shape.srecCat);
    EXPECT_EQ(info.find("Execution Start Address: 00002468") != std::string::npos, shape.start)
        << info;
  }
  // 16-bit addresses reach the first 64 KiB only.
  box.write("low.kel", kel(0x100, {0x100, 8, 0x100, 0x01020304, 0x05060708, 0}));
  ASSERT_EQ(box.run("imgdump", {"-be", "-table", "-format", "srec", "-addrsize", "2", "-infile",
                                "low.kel", "-outfile", "low.s19"})
                .status,
            0);
  ASSERT_EQ(kt::sh(box, "srec_cat low.s19 -motorola -o low.bin -binary"), 0);
  EXPECT_TRUE(kt::sameText(box.read("low.bin"),
                           std::string("\1\2\3\4\5\6\7\x08", 8).insert(0, 0x100, '\0')));
}

// The UF2 format's converter's own files, byte for byte: a raw binary at
// 10000000 as RP2040's with the default fill, Intel HEX as NRF52840's with
// 0xff; and the raw binary's bytes as Intel HEX, by the family's ID, whose
// last page ends in 0xff.
TEST(imgdumpUf2, AsTheFormatsConverterWritesThem) {
  kt::Sandbox box;
  ASSERT_EQ(kt::sh(box, "cp " KEL_SOURCE_DIR "/tests/uf2/* ."), 0);
  std::string erased = box.read("app-bin-rp2040.uf2");
  erased.replace(3 * 512 + 32 + 1000 - 768, 24, std::string(24, '\xff'));
  const struct {
    const char *name, *imgload, *imgdump;
    std::string want;
  } rows[] = {
      {"raw_binary", "-format bin -addr 0x10000000 -image app.bin", "-family RP2040",
       box.read("app-bin-rp2040.uf2")},
      {"intel_hex", "gaps.hex", "-table -family NRF52840 -fill 0xff",
       box.read("gaps-hex-nrf52840.uf2")},
      {"intel_hex_of_the_binary", "app.hex", "-table -family 0xe48bff56 -fill 0xff", erased},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(kt::sh(box, kt::bin("imgload") + " -le " + row.imgload + " -outfile t.kel && " +
                              kt::bin("imgdump") + " -le -format uf2 " + row.imgdump +
                              " t.kel -outfile t.uf2"),
              0);
    EXPECT_TRUE(kt::sameText(box.read("t.uf2"), row.want));
  }
}

// -family list prints the list the library's table is made from, as the
// data file holds it.
TEST(imgdumpUf2, FamilyListIsTheDataFile) {
  kt::Sandbox box;
  ASSERT_EQ(kt::sh(box, "grep -v '^#' " KEL_SOURCE_DIR "/util/kelimage/uf2families.txt > want"), 0);
  const kt::Result r = box.run("imgdump", {"-family", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(kt::sameText(r.out, box.read("want")));
  EXPECT_NE(r.out.find("\n0xe48bff56 RP2040 Raspberry Pi RP2040\n"), std::string::npos);
}

// objcopy's --gap-fill and imgdump's -fill give erased flash between the
// sections alike.
TEST(imgdumpRecords, FillAsObjcopyGapFill) {
  if (!kt::have("objcopy")) GTEST_SKIP() << "objcopy (Debian package binutils) is not installed";
  kt::Sandbox box;
  box.write("t.kel",
            kel(0x1000, {0x1000, 6, 0x1000, 0x01020304, 0x05060000, 4, 0x1010, 0xaabbccdd, 0}));
  ASSERT_EQ(box.run("imgdump",
                    {"-be", "-table", "-format", "ihex", "-infile", "t.kel", "-outfile", "t.hex"})
                .status,
            0);
  ASSERT_EQ(box.run("imgdump",
                    {"-be", "-table", "-fill", "0xa5", "-infile", "t.kel", "-outfile", "t.bin"})
                .status,
            0);
  ASSERT_EQ(kt::sh(box, "objcopy -I ihex -O binary --gap-fill 0xa5 t.hex o.bin"), 0);
  EXPECT_TRUE(kt::sameText(box.read("t.bin"), box.read("o.bin")));
}

// A boot table of runs of bytes at their addresses, most significant byte
// first, each section's byte count the run's own.
std::string runsTable(uint32_t entry, const std::vector<kt::Run> &runs) {
  std::vector<uint32_t> w = {entry};
  for (const kt::Run &r : runs) {
    const std::vector<uint32_t> payload = kt::wordsOf(r.bytes, true);
    w.insert(w.end(), {static_cast<uint32_t>(r.bytes.size()), r.addr});
    w.insert(w.end(), payload.begin(), payload.end());
  }
  w.push_back(0);
  return kel(runs.front().addr, w);
}

// Three runs from base + 3 on, with gaps of 0x3b and 0xbb bytes between
// them; the entry at the first.
std::string threeRuns(uint32_t base) {
  return runsTable(
      base + 3,
      {{base + 3, "\1\2\3\4\5"}, {base + 0x43, "\xaa\xbb"}, {base + 0x100, "0123456789abcdefg"}});
}

// What objcopy makes of the Intel HEX file in with its options, as a file
// named theirs (its S0 record holds that name), read with its CR LF line
// ends made LF.
std::string objcopyOf(kt::Sandbox &box, const std::string &options, const std::string &in) {
  if (kt::sh(box,
             "objcopy -I ihex " + options + " " + in + " theirs && tr -d '\\r' < theirs > plain"))
    return "objcopy failed";
  return box.read("plain");
}

// -padto and -maxgap against objcopy's --pad-to and --gap-fill of the same
// records, byte for byte: raw binary; Intel HEX and S-records above 1 MiB,
// where objcopy writes linear addresses; Intel HEX below it, where objcopy
// writes segment addresses by itself. The padding crosses a 64 KiB boundary.
TEST(imgdumpRecords, PaddingAsObjcopyPadTo) {
  if (!kt::have("objcopy")) GTEST_SKIP() << "objcopy (Debian package binutils) is not installed";
  const uint32_t high = 0x2000fff0, low = 0x1fff0;
  const struct {
    uint32_t base;
    std::vector<std::string> imgdump;
    std::string objcopy;
  } kRows[] = {
      {high,
       {"-fill", "0xff", "-padto", "0x20010210"},
       "-O binary --gap-fill 0xff --pad-to 0x20010210"},
      {high, {"-padto", "0x20010210"}, "-O binary --pad-to 0x20010210"},
      {high, {"-format", "ihex", "-padto", "0x20010210"}, "-O ihex --pad-to 0x20010210"},
      {high,
       {"-format", "ihex", "-maxgap", "0xbb", "-fill", "0xa5", "-padto", "0x20010210"},
       "-O ihex --gap-fill 0xa5 --pad-to 0x20010210"},
      {high, {"-format", "ihex", "-maxgap", "0xbb", "-fill", "0xff"}, "-O ihex --gap-fill 0xff"},
      {high,
       {"-format", "srec", "-header", "theirs", "-maxgap", "0xbb", "-fill", "0xff", "-padto",
        "0x20010210"},
       "-O srec --gap-fill 0xff --pad-to 0x20010210"},
      {low,
       {"-format", "ihex", "-addrsize", "3", "-maxgap", "0xbb", "-fill", "0xa5", "-padto",
        "0x20210"},
       "-O ihex --gap-fill 0xa5 --pad-to 0x20210"},
  };
  for (const auto &row : kRows) {
    std::string named;
    for (const std::string &a : row.imgdump) named += a + " ";
    SCOPED_TRACE(named);
    kt::Sandbox box;
    box.write("t.kel", threeRuns(row.base));
    ASSERT_EQ(box.run("imgdump",
                      {"-be", "-table", "-format", "ihex", "-infile", "t.kel", "-outfile", "t.hex"})
                  .status,
              0);
    std::vector<std::string> args = {"-be", "-table", "-infile", "t.kel", "-outfile", "mine"};
    args.insert(args.end(), row.imgdump.begin(), row.imgdump.end());
    const kt::Result r = box.run("imgdump", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kt::sameText(box.read("mine"), objcopyOf(box, row.objcopy, "t.hex")));
  }
}

// imgdump's segment addresses are objcopy's: objcopy writes them by itself
// for an image below 1 MiB, so its Intel HEX of imgdump's linear records
// is imgdump's of -addrsize 3. The images cross 64 KiB boundaries and run
// up to the end of the first MiB; without -table there is no start record.
TEST(imgdumpRecords, SegmentAddressesAsObjcopy) {
  if (!kt::have("objcopy")) GTEST_SKIP() << "objcopy (Debian package binutils) is not installed";
  std::string bytes;
  for (int i = 0; i < 70; ++i) bytes += static_cast<char>(i * 37);
  const struct {
    std::string name, table;
    bool isTable;
  } kImages[] = {
      {"low", runsTable(0x100, {{0x100, bytes}}), true},
      {"across_64_kib", runsTable(0x1fff8, {{0x1fff8, bytes}, {0x5fff0, bytes}}), true},
      {"top_of_the_first_mib", runsTable(0xffff0, {{0x12345, bytes}, {0xfffff - 69, bytes}}), true},
      {"image", kel(0x2ffe0, kt::wordsOf(bytes, true)), false},
  };
  for (const auto &image : kImages) {
    SCOPED_TRACE(image.name);
    kt::Sandbox box;
    box.write("t.kel", image.table);
    std::vector<std::string> args = {"-be", "-format", "ihex", "-infile", "t.kel"};
    if (image.isTable) args.push_back("-table");
    std::vector<std::string> segment = args;
    args.insert(args.end(), {"-outfile", "linear.hex"});
    segment.insert(segment.end(), {"-addrsize", "3", "-outfile", "segment.hex"});
    ASSERT_EQ(box.run("imgdump", args).status, 0);
    ASSERT_EQ(box.run("imgdump", segment).status, 0);
    EXPECT_TRUE(kt::sameText(box.read("segment.hex"), objcopyOf(box, "-O ihex", "linear.hex")));
  }
}

// -align against srec_cat's -range-pad of the same records: the bytes each
// writes, srec_cat reading both back, with every alignment from a word to
// one that puts all three runs in one block; and a raw binary, which starts
// at the multiple below the image.
TEST(imgdumpRecords, AlignAsSrecCatRangePad) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  box.write("t.kel", threeRuns(0x1000));
  ASSERT_EQ(box.run("imgdump",
                    {"-be", "-table", "-format", "ihex", "-infile", "t.kel", "-outfile", "t.hex"})
                .status,
            0);
  for (const std::string n : {"4", "16", "64", "256", "4096"}) {
    SCOPED_TRACE("-align " + n);
    for (const std::string format : {"ihex", "srec"}) {
      ASSERT_EQ(box.run("imgdump", {"-be", "-table", "-format", format, "-align", n, "-fill",
                                    "0xa5", "-infile", "t.kel", "-outfile", "mine"})
                    .status,
                0);
      const std::string reader = format == "ihex" ? " -intel" : " -motorola";
      ASSERT_EQ(kt::sh(box, "srec_cat mine" + reader + " -o mine.hex -intel 2> err && srec_cat " +
                                "t.hex -intel -fill 0xa5 -within t.hex -intel -range-pad " + n +
                                " -o theirs.hex -intel 2> err"),
                0)
          << box.read("err");
      EXPECT_TRUE(kt::sameText(box.read("mine.hex"), box.read("theirs.hex"))) << format;
    }
  }
  ASSERT_EQ(box.run("imgdump", {"-be", "-table", "-align", "0x100", "-fill", "0xa5", "-infile",
                                "t.kel", "-outfile", "mine.bin"})
                .status,
            0);
  // srec_cat writes raw binary from address 0, and would write a gap as
  // zeros: the blocks of 0x100 leave none.
  ASSERT_EQ(kt::sh(box,
                   "srec_cat t.hex -intel -fill 0xa5 -within t.hex -intel -range-pad 0x100 "
                   "-offset -0x1000 -o theirs.bin -binary 2> err"),
            0)
      << box.read("err");
  EXPECT_TRUE(kt::sameText(box.read("mine.bin"), box.read("theirs.bin")));
}

// -header writes the S0 record that srec_cat -header writes, up to the
// longest text it holds.
TEST(imgdumpRecords, HeaderAsSrecCat) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  box.write("t.kel", kTable);
  for (const std::string &text : {std::string("boot loader v2.1 (c) 2027"), std::string(""),
                                  std::string(252, 'y'), std::string("tab\there, [x]*?")}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(box.run("imgdump", {"-be", "-table", "-format", "srec", "-header", text, "-infile",
                                  "t.kel", "-outfile", "mine.srec"})
                  .status,
              0);
    ASSERT_EQ(kt::sh(box, "srec_cat mine.srec -motorola -header '" + text +
                              "' -o theirs.srec -motorola 2> err"),
              0)
        << box.read("err");
    const std::string mine = box.read("mine.srec"), theirs = box.read("theirs.srec");
    EXPECT_EQ(mine.substr(0, mine.find('\n')), theirs.substr(0, theirs.find('\n')));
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
    EXPECT_TRUE(kt::sameText(again.out, box.read("t.kel"))) << format;
  }
  ASSERT_EQ(box.run("imgdump", {"-table", order, "-infile", "t.kel", "-outfile", "t.bin"}).status,
            0);
  ASSERT_EQ(kt::sh(box, GetParam().objcopy + " -O binary a.elf a.bin"), 0);
  EXPECT_TRUE(kt::sameText(box.read("t.bin"), box.read("a.bin")));
}

// GoogleTest creates the test once for each toolchain in the list.
INSTANTIATE_TEST_SUITE_P(Toolchains, ElfRoundTrip, testing::ValuesIn(kt::toolchains()),
                         [](const testing::TestParamInfo<kt::Toolchain> &info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // list and made of characters GoogleTest accepts there: letters, digits
                           // and underscores.
                           return info.param.name;
                         });

}  // namespace
