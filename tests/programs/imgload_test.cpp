#include <elf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "elf32.h"
#include "elf64.h"
#include "imgtools.h"
#include "uf2.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: imgload [-format elf|ihex|srec|bin|uf2] [-addr addr] [-offset n] [-entryAddr addr] "
    "[-be|-le] [-vaddr] [-sections] [-bss] [-only section]... [-remove section]... "
    "[-family family] [-fill byte] [-overlap same|first|last|error] [-image] [-regions file] "
    "[-infile file]... [-outfile file] [file]...\n";
const std::string kOld = "existing output\n";

// Seven bytes at 1000, two at 1010 after an extended linear address of 0,
// three at 20000000, entry 1004.
const std::string kHex =
    ":0710000001020304050607CD\n"
    ":020000040000FA\n"
    ":02101000AABB79\n"
    ":020000042000DA\n"
    ":03000000C0FFEE50\n"
    ":0400000500001004E3\n"
    ":00000001FF\n";
const std::vector<uint32_t> kHexTable = {0x1004, 8,          0x1000, 0x01020304, 0x05060700, 4,
                                         0x1010, 0xaabb0000, 4,      0x20000000, 0xc0ffee00, 0};
// The same bytes as S-records, entry 1004, with a count record.
const std::string kSrec =
    "S00600006B656CBD\n"
    "S10A100001020304050607C9\n"
    "S1051010AABB75\n"
    "S30820000000C0FFEE2A\n"
    "S5030003F9\n"
    "S70500001004E6\n";

// 16 bytes at 0 and 16 at FFFFFF00: two small sections, not a 4 GiB span.
const std::string kFarApart =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":02000004FFFFFC\n"
    ":10FF0000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF79\n"
    ":00000001FF\n";

// UF2: a run of two blocks, eight bytes at 10000000 and four at 10000100.
using kt::Uf2;
const Uf2 kFirst = Uf2(0x10000000, "\1\2\3\4\5\6\7\x08").of(0, 2);
const Uf2 kSecond = Uf2(0x10000100, "\xaa\xbb\xcc\xdd").of(1, 2);
const std::string kUf2 = kt::uf2({kFirst, kSecond});
const std::string kUf2Table = kel(
    0x10000000, {0x10000000, 8, 0x10000000, 0x04030201, 0x08070605, 4, 0x10000100, 0xddccbbaa, 0});
// A block of each of RP2040, NRF52840 and no family.
const std::string kThreeFamilies =
    kt::uf2({Uf2(0x10000000, "\1\2\3\4"), Uf2(0x1000, "\5\6\7\x08").family(0xada52840),
             Uf2(0x2000, "\x09\x0a\x0b\x0c").flagged(0)});

// kUf2 with the byte at `at` changed to `to`.
std::string uf2With(std::size_t at, char to) {
  std::string s = kUf2;
  s[at] = to;
  return s;
}

// Files given as the inputs of a merge.
Case merging(const char *name) {
  Case c(name);
  for (const auto &[file, text] : kt::kMergeInputs) c.file(file, text);
  return c;
}

const Case kCases[] = {
    // Formats told from the content, standard input and output.
    Case("intel_hex_from_standard_input").run({"-be"}).input(kHex).prints(kel(0x1000, kHexTable)),
    Case("s_records_named")
        .run({"-be", "-infile", "a.s19", "-outfile", "b.kel"})
        .file("a.s19", kSrec)
        .leaves("b.kel", kel(0x1000, kHexTable)),
    Case("little_endian_and_entry_given")
        .run({"-le", "-entryAddr", "0x20000000", "-infile", "a.hex"})
        .file("a.hex", kHex)
        .prints(kel(0x1000, {0x20000000, 8, 0x1000, 0x04030201, 0x00070605, 4, 0x1010, 0xbbaa, 4,
                             0x20000000, 0xeeffc0, 0})),
    Case("no_entry_record_enters_the_lowest_section")
        .run({"-be"})
        .input(":040010001122334442\n:00000001FF\n")
        .prints(kel(0x10, {0x10, 4, 0x10, 0x11223344, 0})),
    // Given out of order, once again in part, and past a gap that the
    // padding of a word joins: one section.
    Case("records_out_of_order_join")
        .run({"-be"})
        .input(":0210040055662F\n:041000001122334442\n:0210050066770C\n:01100800885F\n"
               ":00000001FF\n")
        .prints(kel(0x1000, {0x1000, 12, 0x1000, 0x11223344, 0x55667700, 0x88000000, 0})),
    Case("memory_image_with_its_gap_filled")
        .run({"-be", "-image"})
        .input(":020010001122BB\n:0100160033B6\n:00000001FF\n")
        .prints(kel(0x10, {0x11220000, 0x00003300})),
    Case("far_apart_pieces_are_two_small_sections")
        .run({"-be"})
        .input(kFarApart)
#ifndef KEL_SANITIZED  // the sanitizers cannot run in a small address space
        .memoryLimit(std::size_t{256} << 20)
#endif
        .prints(kel(0, {0, 16, 0, 0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f, 16, 0xffffff00,
                        0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff, 0})),
    Case("raw_binary_at_its_address")
        .run({"-format", "bin", "-addr", "0x800", "-be"})
        .input("ABCDE")
        .prints(kel(0x800, {0x800, 8, 0x800, 0x41424344, 0x45000000, 0})),
    Case("raw_binary_is_never_guessed")
        .input("ABCDE")
        .exits(255)
        .says("imgload: cannot tell the format of standard input: not ELF, Intel HEX, "
              "S-records or UF2; name it with -format\n"),

    // The device's memory: an image that fits is written as it is; one that
    // does not is refused by its range (records name no sections), the
    // output left as it was.
    Case("regions_that_hold_the_image")
        .run({"-be", "-regions", "m.ld", "a.hex"})
        .file("a.hex", kHex)
        .file("m.ld", "MEMORY { FLASH : o = 0x1000, l = 4K RAM : o = 0x20000000, l = 4 }")
        .prints(kel(0x1000, kHexTable)),
    Case("regions_past_which_the_image_runs")
        .run({"-be", "-regions", "m.ld", "a.hex", "-outfile", "b.kel"})
        .file("a.hex", kHex)
        .file("b.kel", kOld)
        .file("m.ld", "# kel regions\nFLASH 0x1000 4K rx\nRAM 0x20000000 2 rwx\n")
        .exits(255)
        .says("imgload: a.hex: 0x20000000-0x20000002 reaches outside region RAM of m.ld, "
              "0x20000000-0x20000001\n"),
    Case("regions_that_leave_the_image_out")
        .run({"-be", "-regions", "m.ld", "a.hex"})
        .file("a.hex", kHex)
        .file("m.ld", "# kel regions\nRAM 0x20000000 4\n")
        .exits(255)
        .says("imgload: a.hex: 0x00001000-0x00001006 lies in no region of m.ld\n"),
    merging("regions_name_the_input_of_the_bytes")
        .run(
            {"boot.hex", "app.bin", "-format", "bin", "-addr", "0x1000", "-le", "-regions", "m.ld"})
        .file("m.ld", "MEMORY { BOOT : o = 0, l = 8  APP : o = 0x1000, l = 2 }")
        .exits(255)
        .says("imgload: app.bin: 0x00001000-0x00001003 reaches outside region APP of m.ld, "
              "0x00001000-0x00001001\n"),
    Case("regions_refused_with_file_and_line")
        .run({"-be", "-regions", "m.ld", "a.hex"})
        .file("a.hex", kHex)
        .file("m.ld", "MEMORY {\n  FLASH : ORIGIN = 0x1000, LENGTH = SIZE\n}\n")
        .exits(255)
        .says("imgload: m.ld line 2: symbol SIZE is not assigned before it\n"),
    Case("regions_without_a_file")
        .run({"-be", "a.hex", "-regions"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: -regions needs a linker script or a regions file\n"),

    // Several inputs: an input's options follow it, those before the first
    // input are its; the others are the run's, wherever they stand.
    merging("three_inputs_one_table")
        .run({"boot.hex", "app.bin", "-format", "bin", "-addr", "0x1000", "set.hex", "-offset",
              "0x7f00", "-le"})
        .prints(
            kel(0, {0, 8, 0, 0x20002000, 0x1009, 4, 0x1000, 0xe7febf00, 8, 0x7f00, 1, 0x2a, 0})),
    merging("options_before_the_first_input_are_its")
        .run({"-format", "bin", "-addr", "0x1000", "-le", "app.bin", "-infile", "boot.hex"})
        .prints(kel(0, {0, 8, 0, 0x20002000, 0x1009, 4, 0x1000, 0xe7febf00, 0})),
    merging("options_after_an_input_are_not_the_next_one_s")
        .run({"-le", "boot.hex", "-format", "bin", "-addr", "0x1000", "app.bin"})
        .exits(255)
        .says("imgload: cannot tell the format of app.bin: not ELF, Intel HEX, S-records or UF2; "
              "name it with -format\n"),
    merging("standard_input_among_the_inputs")
        .run({"-le", "boot.hex", "-", "-offset", "0x7f00"})
        .input(kt::kMergeInputs[2].second)
        .prints(kel(0, {0, 8, 0, 0x20002000, 0x1009, 8, 0x7f00, 1, 0x2a, 0})),
    // An offset moves addresses modulo 2^32: bytes moved past the top go on
    // from 0, a negative one moves them down.
    merging("offset_wraps_past_the_top")
        .run({"-le", "set.hex", "-offset", "-4"})
        .prints(kel(0, {0, 4, 0, 0x2a, 4, 0xfffffffc, 1, 0})),
    merging("offset_moves_the_entry")
        .run({"-le", "e1.hex", "-offset", "0x100"})
        .prints(kel(0x1100, {0x1100, 4, 0x1100, 0x04030201, 0})),
    // What two inputs give at one address.
    merging("overlap_same_accepts_identical_bytes")
        .run({"-le", "boot.hex", "copy.hex"})
        .prints(kel(0, {0, 8, 0, 0x20002000, 0x1009, 0})),
    merging("overlap_same_refuses_different_bytes")
        .run({"-le", "boot.hex", "over.hex"})
        .exits(255)
        .says("imgload: boot.hex and over.hex give different bytes at 0x00000006, where they "
              "overlap at 0x00000004-0x00000007: -overlap first or last keeps one\n"),
    merging("overlap_first_keeps_the_first_input_s")
        .run({"-le", "over.hex", "-overlap", "first", "boot.hex"})
        .prints(kel(0, {0, 8, 0, 0x20002000, 0xffff1009, 0})),
    merging("overlap_last_keeps_the_last_input_s")
        .run({"-le", "-overlap", "last", "boot.hex", "over.hex", "copy.hex"})
        .prints(kel(0, {0, 8, 0, 0x20002000, 0x1009, 0})),
    merging("overlap_error_refuses_even_identical_bytes")
        .run({"-le", "-overlap", "error", "boot.hex", "set.hex", "-offset", "0x1000", "copy.hex"})
        .exits(255)
        .says("imgload: boot.hex and copy.hex overlap at 0x00000000-0x00000007\n"),
    merging("bad_overlap")
        .run({"-overlap", "both", "boot.hex"})
        .exits(255)
        .says("imgload: -overlap takes same, first, last or error, not both\n"),
    // The entry is the first input's that has one; two that differ need
    // -entryAddr.
    merging("entry_of_the_first_input_that_has_one")
        .run({"-le", "boot.hex", "e2.hex"})
        .prints(kel(0, {0x2000, 8, 0, 0x20002000, 0x1009, 4, 0x2000, 0x08070605, 0})),
    merging("two_entries_refused")
        .run({"-le", "e1.hex", "boot.hex", "e2.hex"})
        .exits(255)
        .says("imgload: e1.hex and e2.hex enter at 0x00001000 and 0x00002000: give -entryAddr\n"),
    merging("two_entries_settled_by_entry_addr")
        .run({"-le", "e1.hex", "e2.hex", "-entryAddr", "0x2000"})
        .prints(kel(0x1000, {0x2000, 4, 0x1000, 0x04030201, 4, 0x2000, 0x08070605, 0})),

    // Options.
    Case("bin_needs_addr")
        .run({"-format", "bin"})
        .exits(255)
        .says("imgload: -format bin needs -addr\n"),
    Case("addr_needs_bin")
        .run({"-addr", "0x800", "-infile", "a.hex"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: -addr is the address of raw binary: give -format bin\n"),
    Case("unknown_format")
        .run({"-format", "hex"})
        .exits(255)
        .says("imgload: unknown format hex for -format: elf, ihex, srec, bin or uf2\n"),
    Case("format_without_value")
        .run({"-format"})
        .exits(255)
        .says("imgload: unknown format  for -format: elf, ihex, srec, bin or uf2\n"),
    Case("bad_number")
        .run({"-entryAddr", "zz"})
        .exits(255)
        .says("imgload: invalid number zz for -entryAddr\n"),
    Case("unknown_option").run({"-x"}).exits(255).says("imgload: unknown option: -x\n" + kUsage),

    // Refusals name the file and line, and keep an existing output.
    Case("bad_checksum_names_the_line")
        .run({"-be", "-infile", "a.hex", "-outfile", "b.kel"})
        .file("a.hex", ":040010001122334442\n:0400140011223344EE\n:00000001FF\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("imgload: a.hex line 2: checksum EE, should be 3E\n"),
    Case("same_address_twice")
        .run({"-be", "-infile", "a.s19", "-outfile", "b.kel"})
        .file("a.s19", "S1051000AABB85\nS1041001CC1E\nS9030000FC\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("imgload: a.s19 line 2: address 0x00001001 given twice with different bytes\n"),
    Case("missing_input")
        .run({"-infile", "none.hex"})
        .exits(255)
        .says("imgload: cannot open input file none.hex: No such file or directory\n"),
    Case("bytes_past_32_bits")
        .run({"-format", "bin", "-addr", "0xfffffffe", "-be", "-infile", "a.bin"})
        .file("a.bin", "abc")
        .exits(255)
        .says("imgload: a.bin: bytes run past address 0xffffffff\n"),
    Case("not_an_elf_file")
        .run({"-format", "elf"})
        .input(kHex)
        .exits(255)
        .says("imgload: standard input: not an ELF file\n"),
    // Byte order is never guessed where the input does not carry it.
    Case("byte_order_of_intel_hex_is_never_guessed")
        .input(kHex)
        .exits(255)
        .says("imgload: standard input: Intel HEX does not say which byte of a word comes first: "
              "give -be or -le\n"),
    Case("byte_order_of_s_records_is_never_guessed")
        .run({"a.s19"})
        .file("a.s19", kSrec)
        .exits(255)
        .says("imgload: a.s19: S-records do not say which byte of a word comes first: give -be or "
              "-le\n"),
    Case("byte_order_of_raw_binary_is_never_guessed")
        .run({"-format", "bin", "-addr", "0"})
        .input("ABCD")
        .exits(255)
        .says("imgload: standard input: raw binary does not say which byte of a word comes "
              "first: give -be or -le\n"),
    // A count that agrees ends S-records written without a start address.
    Case("count_record_ends_s_records")
        .run({"-be"})
        .input("S10A100001020304050607C9\nS1051010AABB75\nS5030002FA\n\n")
        .prints(kel(0x1000, {0x1000, 8, 0x1000, 0x01020304, 0x05060700, 4, 0x1010, 0xaabb0000, 0})),
    Case("count_that_disagrees_at_the_end")
        .run({"-be"})
        .input("S10A100001020304050607C9\nS5030002FA\n")
        .exits(255)
        .says("imgload: standard input line 2: count 2, but 1 data records precede it\n"),
    Case("data_after_the_last_count")
        .run({"-be"})
        .input("S5030000FC\nS10A100001020304050607C9\n")
        .exits(255)
        .says("imgload: standard input: no end record\n"),
    // After the end record private lines are passed over; a data record that
    // holds bytes, as files joined with cat leave, is refused with both lines
    // named and the old output kept.
    Case("private_lines_after_the_end_record")
        .run({"-be"})
        .input(kHex + "; checked by the build\n:00000001FF\n:00000000FF\n")
        .prints(kel(0x1000, kHexTable)),
    Case("intel_hex_files_joined")
        .run({"-be", "-infile", "ab.hex", "-outfile", "b.kel"})
        .file("ab.hex", kHex + kHex)
        .file("b.kel", kOld)
        .exits(255)
        .says("imgload: ab.hex line 8: data record after the end record of line 7: give each file "
              "as an input of its own\n"),
    Case("s_record_files_joined")
        .run({"-be"})
        .input(kSrec + "\n" + kSrec)
        .exits(255)
        .says("imgload: standard input line 9: data record after the end record of line 6: give "
              "each file as an input of its own\n"),
    Case("blank_lines_before_the_first_record")
        .run({"-be"})
        .input("\n  \r\n\t\n" + kSrec)
        .prints(kel(0x1000, kHexTable)),
    Case("address_record_with_an_address")
        .run({"-be"})
        .input(":020010040000EA\n:040010001122334442\n:00000001FF\n")
        .exits(255)
        .says("imgload: standard input line 1: a type 04 record's address field is 0010, not "
              "0000\n"),
    // 05 and 03 give one start at lines 1 and 3, the 03 of line 4 another.
    Case("two_start_addresses")
        .run({"-be"})
        .input(":0400000500001004E3\n:040010001122334442\n:0400000300001004E5\n"
               ":0400000301000008F0\n:00000001FF\n")
        .exits(255)
        .says("imgload: standard input line 4: start address 0x00001008, but line 1 gives "
              "0x00001004\n"),
    // -fill pads the words, and the bytes between pieces one word joins.
    Case("fill_pads_and_joins")
        .run({"-be", "-fill", "0xff"})
        .input(":03100000010203E7\n:01100400AA41\n:00000001FF\n")
        .prints(kel(0x1000, {0x1000, 8, 0x1000, 0x010203ff, 0xaaffffff, 0})),
    Case("fill_of_the_memory_image")
        .run({"-be", "-image", "-fill", "0xee"})
        .input(":020010001122BB\n:0100160033B6\n:00000001FF\n")
        .prints(kel(0x10, {0x1122eeee, 0xeeee33ee})),
    Case("fill_not_a_byte")
        .run({"-fill", "0x100"})
        .exits(255)
        .says("imgload: -fill takes a byte from 0 to 0xff, not 0x100\n"),
    Case("sections_of_intel_hex")
        .run({"-be", "-remove", ".eeprom", "a.hex"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: a.hex: -only and -remove choose ELF sections, and Intel HEX has none\n"),
    Case("only_without_a_name")
        .run({"-only"})
        .exits(255)
        .says("imgload: -only needs a section name\n"),
    // One bare name is the input; - is standard input or output.
    Case("bare_name_is_the_input")
        .run({"-be", "a.hex"})
        .file("a.hex", kHex)
        .prints(kel(0x1000, kHexTable)),
    Case("dash_is_standard_input_and_output")
        .run({"-be", "-infile", "-", "-outfile", "-"})
        .input(kHex)
        .prints(kel(0x1000, kHexTable)),
    Case("standard_input_twice")
        .run({"-le", "-", "-infile", "-"})
        .exits(255)
        .says("imgload: standard input is given as two inputs: it can be read once\n"),
    Case("input_is_a_folder")
        .run({"-be", "."})
        .exits(255)
        .says("imgload: error reading input file .: Is a directory\n"),
    // An output that cannot be made or written says why, and leaves nothing.
    Case("output_in_a_missing_folder")
        .run({"-be", "a.hex", "-outfile", "none/a.kel"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: error writing output file none/a.kel: No such file or directory\n"),
    Case("output_in_a_read_only_folder")
        .run({"-be", "a.hex", "-outfile", "ro/a.kel"})
        .file("a.hex", kHex)
        .readOnlyFolder("ro")
        .exits(255)
        .says("imgload: error writing output file ro/a.kel: Permission denied\n"),
    Case("output_on_a_full_device")
        .run({"-be", "a.hex", "-outfile", "/dev/full"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: error writing output file /dev/full: No space left on device\n"),
    Case("full_standard_output")
        .run({"-be", "a.hex"})
        .file("a.hex", kHex)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("imgload: error writing standard output: No space left on device\n"),
    // ELF faults say what is wrong.
    Case("elf_class_byte")
        .input(std::string("\x7f"
                           "ELF\x03\x01\x01",
                           7) +
               std::string(60, '\0'))
        .exits(255)
        .says("imgload: standard input: truncated or malformed ELF: identification byte 4 (the "
              "class) is 3, not 1 (32-bit) or 2 (64-bit)\n"),
    Case("elf_shorter_than_its_header")
        .input(std::string("\x7f"
                           "ELF\x02\x01\x01",
                           7) +
               std::string(20, '\0'))
        .exits(255)
        .says("imgload: standard input: truncated or malformed ELF: the file is 27 bytes, shorter "
              "than its 64-byte header\n"),
    // UF2: told from its magic numbers; every block checked, each refusal
    // naming its block, from 0 at the file's start.
    Case("uf2_told_from_its_magic_numbers").run({"-le"}).input(kUf2).prints(kUf2Table),
    Case("uf2_named").run({"-le", "-format", "uf2", "a.uf2"}).file("a.uf2", kUf2).prints(kUf2Table),
    Case("byte_order_of_uf2_is_never_guessed")
        .input(kUf2)
        .exits(255)
        .says(
            "imgload: standard input: UF2 does not say which byte of a word comes first: give -be "
            "or -le\n"),
    Case("uf2_named_for_another_format")
        .run({"-le", "-format", "uf2", "a.hex"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: a.hex block 0: the magic number at byte 0 is 0x3137303a, not "
              "0x0a324655\n"),
    Case("uf2_bad_final_magic_number")
        .run({"-le", "-infile", "a.uf2", "-outfile", "b.kel"})
        .file("a.uf2", uf2With(512 + 509, '\x70'))
        .file("b.kel", kOld)
        .exits(255)
        .says("imgload: a.uf2 block 1: the magic number at byte 508 is 0x0ab17030, not "
              "0x0ab16f30\n"),
    Case("uf2_truncated")
        .run({"-le"})
        .input(kUf2.substr(0, 1000))
        .exits(255)
        .says("imgload: standard input block 1: truncated: the file ends 488 bytes into its 512\n"),
    Case("uf2_payload_above_476")
        .run({"-le"})
        .input(kt::uf2({Uf2(0, "").sized(477)}))
        .exits(255)
        .says("imgload: standard input block 0: payload size 477 is above the 476 bytes a block "
              "holds\n"),
    Case("uf2_payload_not_a_multiple_of_4")
        .run({"-le"})
        .input(kt::uf2({Uf2(0, "\1\2\3\4\5\6")}))
        .exits(255)
        .says("imgload: standard input block 0: payload size 6 is not a multiple of 4\n"),
    Case("uf2_address_not_a_multiple_of_4")
        .run({"-le"})
        .input(kt::uf2({kFirst, Uf2(0x10000102, "\1\2\3\4").of(1, 2)}))
        .exits(255)
        .says("imgload: standard input block 1: target address 0x10000102 is not a multiple of "
              "4\n"),
    Case("uf2_past_32_bits")
        .run({"-le"})
        .input(kt::uf2({Uf2(0xfffffffc, "\1\2\3\4\5\6\7\x08")}))
        .exits(255)
        .says("imgload: standard input block 0: bytes run past address 0xffffffff\n"),
    Case("uf2_block_number_past_its_count")
        .run({"-le"})
        .input(kt::uf2({kFirst, Uf2(0x10000100, "\1\2\3\4").of(2, 2)}))
        .exits(255)
        .says("imgload: standard input block 1: block number 2 is not below its count of 2 "
              "blocks\n"),
    Case("uf2_block_out_of_turn")
        .run({"-le"})
        .input(kt::uf2({kFirst, Uf2(0x10000100, "\1\2\3\4").of(1, 3)}))
        .exits(255)
        .says("imgload: standard input block 1: block number 1 of 3, where 1 of 2 comes next\n"),
    Case("uf2_run_not_started_at_0")
        .run({"-le"})
        .input(kSecond.bytes())
        .exits(255)
        .says("imgload: standard input block 0: block number 1 of 2, where a run of blocks starts "
              "at 0\n"),
    Case("uf2_run_missing_its_last_block")
        .run({"-le"})
        .input(kFirst.bytes() + Uf2(0x1000, "\1\2\3\4").family(0xada52840).bytes())
        .exits(255)
        .says("imgload: standard input block 0: block number 0 of 2 is the last of its run: the "
              "rest are missing\n"),
    Case("uf2_file_container")
        .run({"-le"})
        .input(kt::uf2({Uf2(0, "\1\2\3\4").flagged(0x1000)}))
        .exits(255)
        .says("imgload: standard input block 0: a file container block (flag 0x1000), not flash "
              "contents\n"),
    // Blocks that are not main flash are left out, their numbers still
    // counted; the MD5 area is not read.
    Case("uf2_not_main_flash_left_out")
        .run({"-le"})
        .input(kt::uf2({kFirst, Uf2(0x10000100, "\xaa\xbb\xcc\xdd").of(1, 2).flagged(0x6001)}))
        .prints(kel(0x10000000, {0x10000000, 8, 0x10000000, 0x04030201, 0x08070605, 0})),
    Case("uf2_md5_and_extension_tags_not_read")
        .run({"-le"})
        .input([] {
          std::string s = kUf2;
          kt::Uf2::put(s, 8, 0xe000);
          s.replace(32 + 8, 24, std::string(24, '\x5a'));  // after the payload, tags and MD5
          return s;
        }())
        .prints(kUf2Table),
    // Files joined one after another read as one, each run numbered on its
    // own; a block that gives a byte again agrees or is refused, naming
    // both.
    Case("uf2_files_joined")
        .run({"-le", "ab.uf2"})
        .file("ab.uf2",
              kUf2 + kt::uf2({Uf2(0x10000104, "\xee\xee\xee\xee"), Uf2(kSecond).of(0, 1)}))
        .prints(kel(0x10000000, {0x10000000, 8, 0x10000000, 0x04030201, 0x08070605, 8, 0x10000100,
                                 0xddccbbaa, 0xeeeeeeee, 0})),
    Case("uf2_blocks_that_disagree")
        .run({"-le", "ab.uf2", "-outfile", "b.kel"})
        .file("ab.uf2", kUf2 + kt::uf2({Uf2(0x10000000, "\1\2\3\4\5\6\7\x09")}))
        .file("b.kel", kOld)
        .exits(255)
        .says("imgload: ab.uf2 block 2: address 0x10000007 given twice with different bytes, "
              "first by block 0\n"),
    // Each family's blocks are a group, those without a family one more;
    // -family chooses one, by its name in any case or its ID.
    Case("uf2_of_several_families")
        .run({"-le", "-infile", "f.uf2", "-outfile", "b.kel"})
        .file("f.uf2", kThreeFamilies)
        .file("b.kel", kOld)
        .exits(255)
        .says("imgload: f.uf2 holds blocks of several families, RP2040, NRF52840 and none: choose "
              "one with -family\n"),
    Case("uf2_family_by_name")
        .run({"-le", "-family", "nrf52840"})
        .input(kThreeFamilies)
        .prints(kel(0x1000, {0x1000, 4, 0x1000, 0x08070605, 0})),
    Case("uf2_family_by_number")
        .run({"-le", "-family", "0xe48bff56"})
        .input(kThreeFamilies)
        .prints(kel(0x10000000, {0x10000000, 4, 0x10000000, 0x04030201, 0})),
    Case("uf2_blocks_without_a_family")
        .run({"-le", "-family", "none"})
        .input(kThreeFamilies)
        .prints(kel(0x2000, {0x2000, 4, 0x2000, 0x0c0b0a09, 0})),
    Case("uf2_family_absent")
        .run({"-le", "-family", "0x12345678"})
        .input(kThreeFamilies)
        .exits(255)
        .says("imgload: standard input holds no blocks of family 0x12345678, only of RP2040, "
              "NRF52840 and none\n"),
    // -family is an input's own, as -format is.
    merging("uf2_family_of_one_input_among_others")
        .run({"-le", "boot.hex", "f.uf2", "-family", "NRF52840"})
        .file("f.uf2", kThreeFamilies)
        .prints(kel(0, {0, 8, 0, 0x20002000, 0x1009, 4, 0x1000, 0x08070605, 0})),
    Case("family_of_intel_hex")
        .run({"-le", "a.hex", "-family", "RP2040"})
        .file("a.hex", kHex)
        .exits(255)
        .says("imgload: a.hex: -family chooses a UF2 file's blocks, and Intel HEX has none\n"),
    Case("unknown_family")
        .run({"-family", "RP2041"})
        .exits(255)
        .says("imgload: unknown family RP2041 for -family: give a registered name (imgdump -family "
              "list), a number or none\n"),
    Case("truncated_elf_header")
        .input(std::string("\x7f"
                           "ELF\x02\x01\x01",
                           7))
        .exits(255)
        .saysSomething(),
};
KT_CASES(imgload, kCases);

// What imgload writes given the file by name, as standard input redirected
// from it, and through a pipe: how the input comes must not matter.
void expectEachWay(const kt::Sandbox &box, const std::string &args, const std::string &file,
                   const std::string &want) {
  const std::string imgload = kt::bin("imgload") + " " + args;
  for (const std::string &cmd :
       {imgload + " -infile " + file, imgload + " < " + file, "cat " + file + " | " + imgload}) {
    ASSERT_EQ(kt::sh(box, cmd + " > out.kel"), 0) << cmd;
    EXPECT_TRUE(kt::sameText(box.read("out.kel"), want)) << cmd;
  }
}

// 2 MiB of raw binary: past the first read's buffer, which grows on a pipe,
// and into a table of megabytes.
TEST(imgload_input, LargeRawBinaryEachWay) {
  kt::Sandbox box;
  std::string bytes((std::size_t{2} << 20) + 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  box.write("a.bin", bytes);
  expectEachWay(box, "-format bin -addr 0x800 -be", "a.bin",
                kt::tableOf(0x800, {{0x800, bytes}}, true));
}

// The UF2 format's converter's files give the bytes of their blocks, whole
// pages; their tables written out as UF2 again are the files byte for byte;
// and kelinfo -like reads them as imgload does.
TEST(imgload_uf2, TheFormatsConvertersFilesAndBack) {
  kt::Sandbox box;
  ASSERT_EQ(kt::sh(box, "cp " KEL_SOURCE_DIR "/tests/uf2/* ."), 0);
  std::string gaps(512, '\xff');
  for (int i = 0; i < 16; ++i) gaps[i] = static_cast<char>(i);
  gaps.replace(0x120, 4, "\xde\xad\xbe\xef");
  const struct {
    const char *file, *family;
    std::string table;
  } rows[] = {
      {"app-bin-rp2040.uf2", "RP2040",
       kt::tableOf(0x10000000, {{0x10000000, box.read("app.bin") + std::string(24, '\0')}}, false)},
      {"gaps-hex-nrf52840.uf2", "NRF52840", kt::tableOf(0, {{0, gaps}}, false)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.file);
    kt::Result r = box.run("imgload", {"-le", row.file, "-outfile", "t.kel"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kt::sameText(box.read("t.kel"), row.table));
    r = box.run("imgdump", {"-le", "-table", "-format", "uf2", "-family", row.family, "t.kel"});
    EXPECT_TRUE(kt::sameText(r.out, box.read(row.file))) << r.err;
    r = box.run("kelinfo", {"-le", "-like", row.file, "t.kel"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Bytes that end in the last word of memory off a word boundary: the section,
// or the memory image, starts at the boundary below them so that it ends at
// 0xffffffff, and imgdump and kelinfo take the table as it is. imgdump's
// S-records of it, the fill bytes before the first byte included, load back
// as the same words.
TEST(imgload_top, TheLastWordEndsAtTheTopOfMemory) {
  const struct {
    const char *name;
    std::string file;
    std::vector<std::string> args;
    std::vector<uint32_t> table, image;  // from fffffffc on but for the first row's
    uint32_t lowest;                     // the load address of both
  } rows[] = {
      {"three_bytes_of_s_records",
       "S308FFFFFFFDAABBCCCC\nS705FFFFFFFD00\n",
       {"-be"},
       {0xfffffffd, 4, 0xfffffffc, 0x00aabbcc, 0},
       {0x00aabbcc},
       0xfffffffc},
      // The second piece, started lower, meets the first's padding: one section.
      {"intel_hex_joined_into_the_section_before",
       ":02000004FFFFFC\n:08FFF5000102030405060708E0\n:02FFFE00AABB9C\n:00000001FF\n",
       {"-be", "-fill", "0xff"},
       {0xfffffff5, 12, 0xfffffff4, 0xff010203, 0x04050607, 0x08ffaabb, 0},
       {0xff010203, 0x04050607, 0x08ffaabb},
       0xfffffff4},
      {"raw_binary_little_endian",
       "ab",
       {"-le", "-format", "bin", "-addr", "0xfffffffe"},
       {0xfffffffe, 4, 0xfffffffc, 0x62610000, 0},
       {0x62610000},
       0xfffffffc},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    kt::Sandbox box;
    box.write("top", row.file);
    const std::string order = row.args[0];
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-infile", "top", "-outfile", "t.kel"});
    ASSERT_EQ(box.run("imgload", args).err, "");
    EXPECT_EQ(box.read("t.kel"), kel(row.lowest, row.table));
    kt::Result r = box.run("imgdump", {order, "-table", "-format", "srec", "t.kel"});
    ASSERT_EQ(r.status, 0) << r.err;
    box.write("t.s19", r.out);
    EXPECT_EQ(box.run("imgload", {order, "t.s19"}).out, kel(row.lowest, row.table));
    r = box.run("kelinfo", {"t.kel"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> like = row.args;
    like.insert(like.end(), {"-like", "top", "t.kel"});
    r = box.run("kelinfo", like);
    EXPECT_EQ(r.status, 0) << r.err;

    args.insert(args.end() - 4, "-image");
    ASSERT_EQ(box.run("imgload", args).err, "");
    EXPECT_EQ(box.read("t.kel"), kel(row.lowest, row.image));
    r = box.run("imgdump", {order, "-format", "srec", "t.kel"});
    ASSERT_EQ(r.status, 0) << r.err;
    box.write("i.s19", r.out);
    EXPECT_EQ(box.run("imgload", {order, "-image", "i.s19"}).out, kel(row.lowest, row.image));
  }
}

// --- ELF files from real toolchains -------------------------------------------

// Sections that meet, or that the padding of a word joins, load as one. Their
// bytes stay in place in the file where they follow each other there too, and
// are copied where a gap is filled with zeros.
TEST(imgload_elf, SectionsThatMeetJoin) {
  if (!kt::have("as") || !kt::have("ld")) GTEST_SKIP() << "binutils are not installed";
  kt::Sandbox box;
  box.write("j.s",
            "  .section .one,\"a\"\n  .byte 1, 2, 3, 4, 5, 6\n"
            "  .section .two,\"a\"\n  .byte 7, 8, 9\n"
            "  .section .three,\"a\"\n  .byte 10\n");
  // Run addresses 20000, 20006 and 2000a; loaded at 10000, 10006 and 10100.
  box.write("j.ld",
            "SECTIONS {\n"
            "  .one 0x20000 : AT(0x10000) { *(.one) }\n"
            "  .two 0x20006 : AT(0x10006) { *(.two) }\n"
            "  .three 0x2000a : AT(0x10100) { *(.three) }\n"
            "}\n");
  ASSERT_EQ(kt::sh(box, "as j.s -o j.o && ld -T j.ld -e 0x20000 j.o -o j.elf"), 0);
  const struct {
    std::vector<std::string> args;
    std::string table;
  } kLoads[] = {
      {{"-le", "-infile", "j.elf"},
       kel(0x10000, {0x20000, 12, 0x10000, 0x04030201, 0x08070605, 9, 4, 0x10100, 10, 0})},
      {{"-le", "-vaddr", "-infile", "j.elf"},
       kel(0x20000, {0x20000, 12, 0x20000, 0x04030201, 0x08070605, 0x000a0009, 0})},
  };
  for (const auto &l : kLoads) {
    const kt::Result r = box.run("imgload", l.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kt::sameText(r.out, l.table)) << l.args[1];
  }
}

// The format forbids a loaded section whose bytes the file holds compressed:
// those bytes are not the ones loaded. imgload refuses such a section by name
// rather than load the bytes as they stand.
TEST(imgload_elf, ACompressedLoadedSectionIsRefused) {
  if (!kt::have("as") || !kt::have("ld")) GTEST_SKIP() << "binutils are not installed";
  kt::Sandbox box;
  box.write("z.s", "  .section .one,\"a\"\n  .long 1\n  .section .zz,\"a\"\n  .long 2\n");
  if (kt::sh(box,
             "as --64 z.s -o z.o 2>/dev/null && ld -Ttext=0x10000 -e 0x10000 z.o -o z.elf "
             "2>/dev/null")) {
    GTEST_SKIP() << "binutils cannot build an x86-64 ELF here";
  }
  // .zz's header marked compressed, as a bad linker would leave it.
  std::string elf = box.read("z.elf");
  Elf64_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  auto header = [&](std::size_t k) {
    return reinterpret_cast<Elf64_Shdr *>(&elf[eh.e_shoff + k * eh.e_shentsize]);
  };
  const char *names = &elf[header(eh.e_shstrndx)->sh_offset];
  bool marked = false;
  for (std::size_t k = 0; k < eh.e_shnum; ++k) {
    if (std::string(names + header(k)->sh_name) == ".zz") {
      header(k)->sh_flags |= SHF_COMPRESSED;
      marked = true;
    }
  }
  ASSERT_TRUE(marked);
  box.write("z.elf", elf);
  const kt::Result r = box.run("imgload", {"-le", "-infile", "z.elf"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(
      r.err,
      "imgload: z.elf: section .zz: is loaded but compressed, which an executable may not be\n");
  EXPECT_EQ(r.out, "");
}

// An ELF64 file of one segment whose run and load addresses are given,
// with one section of eight bytes in it at run address run.
std::string elf64(uint64_t vaddr, uint64_t paddr, uint64_t run) {
  const std::size_t textAt = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  return kt::elf64({vaddr, paddr, run, "\x11\x22\x33\x44\x55\x66\x77\x88", textAt, textAt + 8});
}

// A section loads where its segment's load address puts it, that address's
// upper 33 bits all ones read as a 32-bit one sign-extended; where the load
// address does not fit 32 bits the section is refused, whether its run
// address fits as it stands or only sign-extended.
TEST(imgload_elf, ALoadAddressPast32BitsIsRefusedWhateverTheRunAddress) {
  const std::string refused =
      "imgload: a.elf: section .text: address 0x100000000 does not fit 32 bits\n";
  const struct {
    const char *name;
    uint64_t vaddr, paddr;
    std::string err;
  } rows[] = {
      {"run_address_fits", 0x80000000, 0x100000000, refused},
      {"run_address_sign_extended", 0xFFFFFFFF80000000, 0x100000000, refused},
      {"both_sign_extended", 0xFFFFFFFF80000000, 0xFFFFFFFF90000000, ""},
  };
  for (const auto &row : rows) {
    kt::Sandbox box;
    box.write("a.elf", elf64(row.vaddr, row.paddr, row.vaddr));
    const kt::Result r = box.run("imgload", {"-infile", "a.elf"});
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 255) << row.name;
    if (row.err.empty()) {
      EXPECT_EQ(r.out, kel(0x90000000, {0x80000000, 8, 0x90000000, 0x44332211, 0x88776655, 0}))
          << row.name;
    }
  }
}

// .data stored in flash at 08001000 by a segment whose physical address
// says so, as armlink stores it, loads there whether the segment's run
// address is .data's own or the flash address. -sections places it as
// objcopy does, which finds the segment only by .data's run address: it
// loads as objcopy's S-records of the file do. .bss, which has no bytes in
// the file, stays at its run address, and -vaddr puts .data at its own.
TEST(imgload_elf, DataStoredWhereTheProgramHeadersSay) {
  const std::vector<uint32_t> text = {0x20001000, 0x08000009, 0x44332211, 0x88776655};
  const std::vector<uint32_t> data = {0xd3d2d1d0, 0x00d6d5d4};
  auto table = [&](uint32_t dataAt, bool bss) {
    std::vector<uint32_t> w = {0x08000008, 16, 0x08000000};
    w.insert(w.end(), text.begin(), text.end());
    if (dataAt == 0x20000000 && bss) {
      w.insert(w.end(), {24, dataAt, data[0], data[1], 0, 0, 0, 0});
    } else {
      w.insert(w.end(), {8, dataAt, data[0], data[1]});
      if (bss) w.insert(w.end(), {16, 0x20000008, 0, 0, 0, 0});
    }
    w.push_back(0);
    return kel(0x08000000, w);
  };
  const bool objcopy = kt::have("objcopy");
  for (const uint32_t vaddr : {0x20000000u, 0x08001000u}) {
    SCOPED_TRACE(vaddr);
    const uint32_t objcopyAt = vaddr == 0x20000000 ? 0x08001000 : 0x20000000;
    kt::Sandbox box;
    box.write("a.elf", kt::flashDataElf(vaddr));
    const struct {
      std::vector<std::string> args;
      std::string table;
    } loads[] = {
        {{}, table(0x08001000, false)},
        {{"-bss"}, table(0x08001000, true)},
        {{"-sections"}, table(objcopyAt, false)},
        {{"-sections", "-bss"}, table(objcopyAt, true)},
        {{"-vaddr"}, table(0x20000000, false)},
        {{"-vaddr", "-sections"}, table(0x20000000, false)},
    };
    for (const auto &l : loads) {
      std::vector<std::string> args = l.args;
      args.push_back("a.elf");
      const kt::Result r = box.run("imgload", args);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, l.table) << args[0];
    }
    if (!objcopy) continue;
    ASSERT_EQ(kt::sh(box, "objcopy -I elf32-little -O srec a.elf a.srec"), 0);
    EXPECT_EQ(box.run("imgload", {"-le", "a.srec"}).out, table(objcopyAt, false));
  }
  if (!objcopy) GTEST_SKIP() << "objcopy (binutils) is not installed: not compared with it";
}

class Elf : public testing::TestWithParam<kt::Toolchain> {
 protected:
  void SetUp() override {
    std::string why;
    if (!kt::buildElf(box, GetParam(), why)) GTEST_SKIP() << why;
    sections = kt::sectionsOf(box, GetParam());
    ASSERT_EQ(sections.size(), 4u) << "objdump -h a.elf";
  }

  // The table of the loaded sections, each where objdump places it (run
  // addresses with vaddr), with the bytes that objcopy -O binary -j gives.
  std::string expected(bool vaddr, bool bss) {
    std::vector<kt::Run> runs;
    for (const kt::ElfSection &s : sections) {
      if (s.loaded) {
        EXPECT_EQ(kt::sh(box, GetParam().objcopy + " -O binary -j " + s.name + " a.elf s.bin"), 0);
        runs.push_back({vaddr ? s.vma : s.lma, box.read("s.bin")});
      } else if (bss) {
        runs.push_back({s.vma, std::string(s.size, '\0')});
      }
    }
    return kt::tableOf(kt::entryOf(box), runs, GetParam().bigEndian);
  }

  std::string imgload(const std::vector<std::string> &args, int status = 0) {
    kt::Result r = box.run("imgload", args);
    EXPECT_EQ(r.status, status) << r.err;
    return status ? r.err : r.out;
  }

  kt::Sandbox box;
  std::vector<kt::ElfSection> sections;
};

// Data is loaded at 18000 and runs at 200000; the vectors stand apart.
TEST_P(Elf, SectionsWhereObjcopyPlacesThem) {
  const kt::ElfSection &data = sections[1];
  ASSERT_EQ(data.name, ".data");
  ASSERT_EQ(data.lma, 0x18000u);
  ASSERT_EQ(data.vma, 0x200000u);
  EXPECT_EQ(imgload({"-infile", "a.elf"}), expected(false, false));
  EXPECT_EQ(imgload({"-vaddr", "-infile", "a.elf"}), expected(true, false));
  EXPECT_EQ(imgload({"-bss", "-infile", "a.elf"}), expected(false, true));
}

// objcopy's own Intel HEX and S-records of the file load as the file does,
// once told the processor's byte order.
TEST_P(Elf, ObjcopyRecordsLoadAsTheFile) {
  const std::string fromElf = imgload({"-infile", "a.elf"});
  const std::string order = GetParam().bigEndian ? "-be" : "-le";
  for (const std::string format : {"ihex", "srec"}) {
    ASSERT_EQ(kt::sh(box, GetParam().objcopy + " -O " + format + " a.elf a." + format), 0);
    EXPECT_EQ(imgload({order, "-infile", "a." + format}), fromElf) << format;
  }
}

TEST_P(Elf, ReadEachWay) {
  expectEachWay(box, "", "a.elf", expected(false, false));
}

TEST_P(Elf, RelocatableAndTruncatedFilesAreRefused) {
  if (GetParam().probe == "gcc") {
    ASSERT_EQ(kt::sh(box, "gcc -c -ffreestanding a.c -o a.o"), 0);
  }
  if (box.exists("a.o")) {
    EXPECT_EQ(imgload({"-infile", "a.o"}, 255),
              "imgload: a.o: a relocatable object, not an executable: link it first\n");
  }
  // Cut inside the vectors' bytes: the section headers stand after them.
  ASSERT_EQ(kt::sh(box, "head -c " + std::to_string(0x3004) + " a.elf > cut.elf"), 0);
  ASSERT_EQ(kt::sh(box, "cp cut.elf cut.kel"), 0);
  const std::string said = imgload({"-infile", "cut.elf", "-outfile", "cut.kel"}, 255);
  EXPECT_EQ(said.rfind("imgload: cut.elf: truncated or malformed ELF: ", 0), 0u) << said;
  EXPECT_TRUE(kt::sameText(box.read("cut.kel"), box.read("cut.elf")));
}

INSTANTIATE_TEST_SUITE_P(Toolchains, Elf, testing::ValuesIn(kt::toolchains()),
                         [](const testing::TestParamInfo<kt::Toolchain> &info) {
                           return info.param.name;
                         });

#ifndef KEL_SANITIZED  // the sanitizers cannot run in a small address space
// The zeros of a .bss of 1 GiB do not fit a small address space: a message
// and status 255, not an abort.
TEST(ImgloadMemory, RunningOutIsAMessage) {
  if (!kt::have("ld")) GTEST_SKIP() << "ld is not installed (.ci/run installs binutils)";
  kt::Sandbox box;
  box.write("a.s", "  .text\n  .globl _start\n_start:\n  ret\n  .bss\n  .space 0x40000000\n");
  ASSERT_EQ(kt::sh(box, "as a.s -o a.o && ld -Ttext=0x10000 a.o -o a.elf"), 0);
  const kt::Result r = box.run("imgload", {"-bss", "-infile", "a.elf", "-outfile", "a.kel"}, "",
                               kt::Stdout::capture, kt::Limits{std::size_t{64} << 20});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "imgload: out of memory reading a.elf\n");
  EXPECT_FALSE(box.exists("a.kel"));
}
#endif

}  // namespace

namespace {

// The bytes objcopy -O binary makes of an ELF file with these options,
// padded to a whole word as a table's last section is.
std::string objcopyBinary(const kt::Sandbox &box, const std::string &objcopy,
                          const std::string &options, const std::string &elf) {
  if (kt::sh(box, objcopy + " " + options + " -O binary " + elf + " o.bin") != 0) return "?";
  std::string b = box.read("o.bin");
  return b.append((4 - b.size() % 4) % 4, '\0');
}

// Whether two images are alike. Where they are not, the message gives their
// sizes and first difference: they are too long to print.
testing::AssertionResult sameBytes(const std::string &a, const std::string &b) {
  if (a == b) return testing::AssertionSuccess();
  const auto d = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
  return testing::AssertionFailure() << a.size() << " and " << b.size()
                                     << " bytes, first apart at byte " << (d.first - a.begin());
}

// imgload's table of an ELF file, written by imgdump as raw binary, to
// compare with what objcopy -O binary makes of the file.
std::string tableBinary(const kt::Sandbox &box, const std::string &args, const std::string &order) {
  const std::string cmd = kt::bin("imgload") + " " + args + " -outfile t.kel && " +
                          kt::bin("imgdump") + " " + order + " -table t.kel -outfile t.bin";
  if (kt::sh(box, cmd) != 0) return "!";
  return box.read("t.bin");
}

}  // namespace

// -only and -remove choose sections as objcopy's -j and -R do; -fill fills
// the memory image's gaps as its --gap-fill does.
TEST_P(Elf, OnlyRemoveAndFillAsObjcopy) {
  const std::string &objcopy = GetParam().objcopy;
  const std::string order = GetParam().bigEndian ? "-be" : "-le";
  for (const kt::ElfSection &s : sections) {
    if (!s.loaded) continue;
    EXPECT_TRUE(sameBytes(tableBinary(box, "-only " + s.name + " a.elf", order),
                          objcopyBinary(box, objcopy, "-j " + s.name, "a.elf")))
        << s.name;
  }
  EXPECT_TRUE(sameBytes(tableBinary(box, "-remove .vectors -remove '.dat*' a.elf", order),
                        objcopyBinary(box, objcopy, "-R .vectors -R .data", "a.elf")));
  // The vectors at 300000 end on a word: the padding adds nothing.
  std::string filled = objcopyBinary(box, objcopy, "--gap-fill 0xa5", "a.elf");
  const kt::Result r = box.run("imgload", {"-image", "-fill", "0xa5", "a.elf"});
  EXPECT_TRUE(kt::sameText(r.out, kel(0x10000, kt::wordsOf(filled, GetParam().bigEndian))))
      << r.err;
}

// Merged with other inputs, an ELF file's sections are named where they
// overlap another's bytes; an ELF file of the other byte order, or one that
// enters elsewhere, needs to be told which.
TEST_P(Elf, MergedWithOtherInputs) {
  box.write("b.elf", elf64(0x500000, 0x500000, 0x500000));  // little-endian
  box.write("d.hex", ":020000040001F9\n:04800000000000007C\n:00000001FF\n");
  const std::string orders =
      "imgload: a.elf and b.elf are ELF files of either byte order: give "
      "-be or -le\n";
  char enters[120];
  std::snprintf(enters, sizeof enters,
                "imgload: a.elf and b.elf enter at 0x%08x and 0x00500000: give -entryAddr\n",
                kt::entryOf(box));
  EXPECT_EQ(imgload({"a.elf", "b.elf"}, 255), GetParam().bigEndian ? orders : enters);
  EXPECT_NE(imgload({"-le", "a.elf", "b.elf", "-entryAddr", "0x500000"}), "");
  EXPECT_EQ(imgload({"a.elf", "d.hex"}, 255),
            "imgload: a.elf (section .data) and d.hex give different bytes at 0x00018000, where "
            "they overlap at 0x00018000-0x00018003: -overlap first or last keeps one\n");
  const std::string twice = imgload({"-overlap", "error", "a.elf", "a.elf"}, 255);
  EXPECT_EQ(twice.rfind("imgload: a.elf (section .text) and a.elf (section .text) overlap at "
                        "0x00010000-0x",
                        0),
            0u)
      << twice;
  // Moved clear of each other, the copies are the file's table twice over.
  EXPECT_NE(imgload({"-overlap", "error", "a.elf", "a.elf", "-offset", "0x1000000", "-entryAddr",
                     std::to_string(kt::entryOf(box))}),
            "");
}

TEST_P(Elf, NamesTheTruncationAndTheIdentificationByte) {
  const std::string elf = box.read("a.elf");
  box.write("short.elf", elf.substr(0, elf.size() - 1));
  const kt::Result cut = box.run("imgload", {"short.elf"});
  EXPECT_EQ(cut.status, 255);
  EXPECT_NE(cut.err.find("imgload: short.elf: truncated or malformed ELF: the file ends at byte " +
                         std::to_string(elf.size() - 1) + ", inside its section headers"),
            std::string::npos)
      << cut.err;
  std::string bad = elf;
  bad[5] = 0;
  box.write("bad.elf", bad);
  EXPECT_EQ(box.run("imgload", {"bad.elf"}).err,
            "imgload: bad.elf: truncated or malformed ELF: identification byte 5 (the byte order) "
            "is 0, not 1 (least significant byte first) or 2 (most)\n");
}

// Addresses of an ELF64 file that are 32-bit ones sign-extended load as
// their low 32 bits, as objcopy writes them to Intel HEX; one truly above
// 4 GiB is refused, naming its section.
TEST(imgload_elf, SignExtendedAddressesOfElf64) {
  if (!kt::have("as") || !kt::have("ld") || !kt::have("objcopy")) {
    GTEST_SKIP() << "binutils are not installed";
  }
  kt::Sandbox box;
  box.write("a.s",
            "  .text\n  .globl _start\n_start:\n  .long 0x11223344, 0x55667788\n"
            "  .data\n  .long 0xaabbccdd\n");
  ASSERT_EQ(kt::sh(box,
                   "as --64 a.s -o a.o && ld -m elf_x86_64 -Ttext=0xffffffff80001000 "
                   "-Tdata=0xffffffff80002000 -e _start a.o -o a.elf && "
                   "objcopy -O ihex a.elf a.hex"),
            0);
  const kt::Result r = box.run("imgload", {"a.elf"});
  EXPECT_TRUE(kt::sameText(r.out, kel(0x80001000, {0x80001000, 8, 0x80001000, 0x11223344,
                                                   0x55667788, 4, 0x80002000, 0xaabbccdd, 0})))
      << r.err;
  EXPECT_TRUE(kt::sameText(box.run("imgload", {"-le", "a.hex"}).out, r.out));
  ASSERT_EQ(kt::sh(box, "ld -m elf_x86_64 -Ttext=0x100001000 -e 0x1000 a.o -o far.elf"), 0);
  EXPECT_EQ(box.run("imgload", {"far.elf"}).err,
            "imgload: far.elf: section .text: address 0x100001000 does not fit 32 bits\n");
}

// With -bss, thread-local zeros (.tbss) take no address space and are left
// out; the other sections without contents are the zeros objcopy makes of
// them once told they have contents.
TEST(imgload_elf, ThreadLocalZerosTakeNoSpace) {
  if (!kt::have("gcc") || !kt::have("objcopy") || !kt::have("readelf")) {
    GTEST_SKIP() << "gcc and binutils are not installed";
  }
  kt::Sandbox box;
  box.write("tls.c",
            "__thread int t = 5;\n__thread int z;\nint big[1000];\n"
            "int main(void) { return t + z + big[3]; }\n");
  if (kt::sh(box, "gcc -static -O1 tls.c -o tls 2> err") != 0) {
    GTEST_SKIP() << "no static C library to link: " << box.read("err");
  }
  const std::string zeros =
      kt::shOut(box,
                "readelf -SW tls | sed -n 's/.*\\] *\\([^ ]*\\) *NOBITS.*/\\1/p' | "
                "grep -v '^.tbss$' | sed 's/.*/--set-section-flags &=alloc,load,contents/' | "
                "tr '\\n' ' '");
  ASSERT_NE(zeros, "");
  EXPECT_TRUE(
      sameBytes(tableBinary(box, "-bss tls", "-le"), objcopyBinary(box, "objcopy", zeros, "tls")));
}

#ifndef KEL_SANITIZED  // the sanitizers cannot run in a small address space
// Sections without contents are checked against each other before any of
// their zeros take memory: sixteen of almost 4 GiB each at one address are
// an overlap, found at once in a small address space.
TEST(imgload_elf, OverlappingZerosAreRefusedAtOnce) {
  if (!kt::have("as") || !kt::have("ld")) GTEST_SKIP() << "binutils are not installed";
  kt::Sandbox box;
  std::string s = "  .text\n  .globl _start\n_start:\n  ret\n",
              ld = "SECTIONS {\n  .text 0x1000 : { *(.text) }\n";
  for (int k = 0; k < 16; ++k) {
    const std::string n = ".z" + std::to_string(k);
    s += "  .section " + n + ",\"aw\",@nobits\n  .space 0xFFFFD000\n";
    ld += "  " + n + " 0x2000 (NOLOAD) : { *(" + n + ") }\n";
  }
  box.write("z.s", s);
  box.write("z.ld", ld + "}\n");
  ASSERT_EQ(kt::sh(box,
                   "as --64 z.s -o z.o && ld -m elf_x86_64 --no-check-sections -T z.ld z.o "
                   "-o z.elf 2> err"),
            0)
      << box.read("err");
  const kt::Result r = box.run("imgload", {"-bss", "z.elf"}, "", kt::Stdout::capture,
                               kt::Limits{std::size_t{64} << 20});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "imgload: z.elf: section .z0 and section .z1 overlap at 0x00002000\n");
}
#endif

// srec_cat's S-records of every address size, with and without a start
// address: without one it ends them with a count record.
TEST(imgload_records, SrecCatOfEveryAddressSize) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  std::string bytes(301, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 1);
  box.write("a.bin", bytes);
  for (const char *size : {"2", "3", "4"}) {
    for (const std::string start : {"", " -execution-start-address=0x1010"}) {
      SCOPED_TRACE(std::string(size) + start);
      ASSERT_EQ(kt::sh(box, "srec_cat a.bin -binary -offset 0x1000" + start +
                                " -o a.s19 -motorola -address-length=" + size),
                0);
      const kt::Result r = box.run("imgload", {"-be", "a.s19"});
      EXPECT_TRUE(kt::sameText(
          r.out, kt::tableOf(start.empty() ? 0x1000 : 0x1010, {{0x1000, bytes}}, true)))
          << r.err;
    }
  }
}

// A boot loader, an application and a settings page built for 0, merged
// with the settings moved to their page, and two inputs that overlap, merged
// keeping the first's or the last's bytes: imgdump's raw binary of the table
// is srec_cat's of the same merge (where srec_cat keeps one input's bytes by
// leaving out of the other what it holds), padded to a whole word.
TEST(imgload_records, MergesAsSrecCat) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  kt::Sandbox box;
  std::string bytes(5000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 97);
  box.write("boot.bin", bytes.substr(0, 1000));
  box.write("app.bin", bytes.substr(1000, 3001));
  box.write("set.bin", bytes.substr(4001, 257));
  ASSERT_EQ(kt::sh(box,
                   "srec_cat boot.bin -binary -o boot.hex -intel && "
                   "srec_cat app.bin -binary -offset 0x10002 -o app.hex -intel && "
                   "srec_cat set.bin -binary -o set.hex -intel && "
                   "srec_cat boot.bin -binary -offset 0x3e1 -o over.hex -intel"),
            0);
  const struct {
    const char *name, *imgload, *srecCat;
  } rows[] = {
      {"three_inputs", "boot.hex app.hex set.hex -offset 0x1ff00",
       "boot.hex -intel app.hex -intel set.hex -intel -offset 0x1ff00"},
      {"overlap_first", "-overlap first boot.hex over.hex",
       "boot.hex -intel over.hex -intel -exclude -within boot.hex -intel"},
      {"overlap_last", "boot.hex over.hex -overlap last",
       "boot.hex -intel -exclude -within over.hex -intel over.hex -intel"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(kt::sh(box, "srec_cat " + std::string(row.srecCat) + " -o want.bin -binary"), 0);
    ASSERT_EQ(kt::sh(box, kt::bin("imgload") + " -le " + row.imgload + " | " + kt::bin("imgdump") +
                              " -le -table -format bin > got.bin"),
              0);
    // The table's last word padded with zeros.
    std::string want = box.read("want.bin");
    want.resize((want.size() + 3) / 4 * 4, '\0');
    EXPECT_TRUE(sameBytes(box.read("got.bin"), want));
  }
}

// A Cortex-M firmware as its linker script lays it out: the vector table,
// code and constants in flash, .data stored in flash after them and copied
// to RAM at start, .bss in RAM. Its table holds what objcopy -O binary makes
// of it, .data is one section with what it follows, and kelinfo -like finds
// the table like the file.
TEST(imgload_firmware, CortexMWithDataStoredInFlash) {
  if (!kt::have("arm-none-eabi-gcc")) {
    GTEST_SKIP() << "arm-none-eabi-gcc is not installed (.ci/run installs gcc-arm-none-eabi)";
  }
  kt::Sandbox box;
  box.write("fw.ld", R"(ENTRY(Reset_Handler)
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 256K  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } >FLASH
  .text : { *(.text*) . = ALIGN(4); } >FLASH
  .rodata : { *(.rodata*) } >FLASH
  _sidata = LOADADDR(.data);
  .data : { . = ALIGN(4); _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } >RAM AT>FLASH
  .bss : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } >RAM
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
)");
  box.write("fw.c", R"(extern unsigned _sidata, _sdata, _edata, _sbss, _ebss;
const char banner[] = "kel firmware";
unsigned counter = 0x0badcafe, zeros[64];
int main(void) { return banner[counter & 7] + (int)zeros[counter & 63]; }
void Reset_Handler(void) {
  unsigned *s = &_sidata, *d = &_sdata;
  while (d < &_edata) *d++ = *s++;
  for (d = &_sbss; d < &_ebss;) *d++ = 0;
  main();
  for (;;) {}
}
void Default_Handler(void) { for (;;) {} }
__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))0x20010000, Reset_Handler, Default_Handler, Default_Handler};
)");
  ASSERT_EQ(kt::sh(box,
                   "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -O2 -nostdlib -ffreestanding "
                   "-T fw.ld fw.c -o fw.elf 2> err"),
            0)
      << box.read("err");
  const std::string objcopy = "arm-none-eabi-objcopy";
  EXPECT_TRUE(
      sameBytes(tableBinary(box, "fw.elf", "-le"), objcopyBinary(box, objcopy, "", "fw.elf")));
  const std::string table = box.read("t.kel");
  // .data follows .rodata in flash: one section from the vectors on.
  const kt::Result r = box.run("kelinfo", {"-like", "fw.elf", "t.kel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sections       1\n"), std::string::npos) << r.out;
  // Its Intel HEX, as objcopy writes it for a flasher, loads with -le alike.
  ASSERT_EQ(kt::sh(box, objcopy + " -O ihex fw.elf fw.hex"), 0);
  EXPECT_TRUE(kt::sameText(box.run("imgload", {"-le", "fw.hex"}).out, table));
  EXPECT_EQ(box.run("kelinfo", {"-le", "-like", "fw.hex", "t.kel"}).status, 0);
  EXPECT_TRUE(sameBytes(tableBinary(box, "-remove .data fw.elf", "-le"),
                        objcopyBinary(box, objcopy, "-R .data", "fw.elf")));
  EXPECT_TRUE(sameBytes(tableBinary(box, "-only .isr_vector fw.elf", "-le"),
                        objcopyBinary(box, objcopy, "-j .isr_vector", "fw.elf")));
}

// A firmware ELF that a Debian package ships: OpenSBI's, for RISC-V, an
// ELF64 whose sections stand out of address order.
TEST(imgload_firmware, ShippedOpenSbi) {
  const std::string elf = "/usr/lib/riscv64-linux-gnu/opensbi/generic/fw_jump.elf";
  kt::Sandbox box;
  if (kt::sh(box, "test -r " + elf) != 0) {
    GTEST_SKIP() << elf << " is not installed (.ci/run installs opensbi)";
  }
  EXPECT_TRUE(sameBytes(tableBinary(box, elf, "-le"),
                        objcopyBinary(box, "objcopy -I elf64-little", "", elf)));
  const kt::Result r = box.run("kelinfo", {"-like", elf, "t.kel"});
  EXPECT_EQ(r.status, 0) << r.err;
}
