/*
 * Checks that entryprefix puts an entry word in front of a stream of words and copies the rest
 * unchanged, keeping the load address of the first line. The entry comes from -entry or, failing
 * that, from that load address. Rows of kCases cover how arguments are told apart, how the number
 * is read, where input and output go, and the failures. The last test chains the program with
 * entrylast, which does the opposite step, and needs its runs in the order given, as each one
 * reads what the one before produced.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

// Expected for fewer than two arguments. A single file name is refused, but -entry with a number
// and no file is enough.
const std::string kUsage = "usage: entryprefix [-entry entryAddr] infile outfile\n";
// One section and two zero words, the form entrylast writes. No entry word is in it, so the
// program has to get the address elsewhere.
const std::string kStream = kel(0x800, {4, 0x1000, 0xA, 0, 0});
const std::string kTable = kel(0x800, {0x100, 4, 0x1000, 0xA, 0, 0});
const std::string kOld = "existing output\n";

// -1 and 0xffffffff are the same 32 bits and stand for no entry given, so both yield 0x800 from
// the first line. The last -entry counts: 010 is read as decimal 10, not as octal 8, and replaces
// the 0X100 before it. At the end of the line -entry has an empty number, hence the two spaces in
// its message. Whatever is not -entry is a file name, even with a dash, up to two of them; the
// third is reported as unknown. Malformed inputs promise more words than they hold or break off in
// the first line.
const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("one_argument").run({"a.kel"}).file("a.kel", kStream).exits(255).says(kUsage),
    Case("entry_given")
        .run({"-entry", "0x100", "a.kel", "b.kel"})
        .file("a.kel", kStream)
        .leaves("b.kel", kTable),
    Case("entry_between_the_files")
        .run({"a.kel", "-entry", "256", "b.kel"})
        .file("a.kel", kStream)
        .leaves("b.kel", kTable),
    Case("entry_after_the_files")
        .run({"a.kel", "b.kel", "-entry", "0x100"})
        .file("a.kel", kStream)
        .leaves("b.kel", kTable),
    Case("entry_defaults_to_the_load_address")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kStream)
        .leaves("b.kel", kel(0x800, {0x800, 4, 0x1000, 0xA, 0, 0})),
    Case("minus_one_is_not_given")
        .run({"-entry", "-1", "a.kel"})
        .file("a.kel", kStream)
        .prints(kel(0x800, {0x800, 4, 0x1000, 0xA, 0, 0})),
    Case("all_ones_is_not_given")
        .run({"-entry", "0xffffffff", "a.kel"})
        .file("a.kel", kStream)
        .prints(kel(0x800, {0x800, 4, 0x1000, 0xA, 0, 0})),
    Case("one_file_writes_standard_output")
        .run({"-entry", "0x100", "a.kel"})
        .file("a.kel", kStream)
        .prints(kTable),
    Case("no_file_reads_standard_input").run({"-entry", "0x100"}).input(kStream).prints(kTable),
    Case("upper_x_and_leading_zero_are_decimal")
        .run({"-entry", "0X100", "a.kel", "-entry", "010"})
        .file("a.kel", kel(1, {}))
        .prints(kel(1, {10})),
    Case("empty_input").run({"-entry", "7", "a.kel"}).file("a.kel", kel(1, {})).prints(kel(1, {7})),
    Case("same_file_in_and_out")
        .run({"-entry", "0x100", "a.kel", "a.kel"})
        .file("a.kel", kStream)
        .leaves("a.kel", kTable),
    Case("dash_names_are_files")
        .run({"-entry", "1", "-a", "-b"})
        .file("-a", kel(1, {5}))
        .leaves("-b", kel(1, {1, 5})),
    Case("third_file_name")
        .run({"a.kel", "b.kel", "-c"})
        .exits(255)
        .says("entryprefix: uknown command line argument -c\n"),
    Case("bad_number")
        .run({"-entry", "zz", "a.kel"})
        .file("a.kel", kStream)
        .exits(255)
        .says("entryprefix: invalid number zz for -entry\n"),
    Case("hex_above_32_bits")
        .run({"-entry", "0x100000000", "a.kel"})
        .file("a.kel", kStream)
        .exits(255)
        .says("entryprefix: invalid number 0x100000000 for -entry\n"),
    Case("missing_number")
        .run({"a.kel", "-entry"})
        .file("a.kel", kStream)
        .exits(255)
        .says("entryprefix: invalid number  for -entry\n"),
    Case("missing_input_keeps_output")
        .run({"none.kel", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("entryprefix: Failed to open input file none.kel\n"),
    Case("malformed_input_keeps_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", "1651 1 0 1 2\n0x1\n\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("entryprefix: Failed to open input file a.kel\n"),
    Case("malformed_standard_input")
        .run({"-entry", "1"})
        .input("1651 1 0\n")
        .exits(255)
        .says("entryprefix: Failed to open input file standard input\n"),
    Case("output_folder_missing")
        .run({"a.kel", "no/b.kel"})
        .file("a.kel", kStream)
        .exits(255)
        .says("entryprefix: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "/dev/full"})
        .file("a.kel", kStream)
        .exits(255)
        .says("entryprefix: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"-entry", "1", "a.kel"})
        .file("a.kel", kStream)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("entryprefix: error writing standard output\n"),
    Case("closed_pipe")
        .run({"-entry", "1", "a.kel"})
        .file("a.kel", kStream)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("entryprefix: error writing standard output\n"),
};

KT_CASES(entryprefix, kCases);

// A boot table through entrylast and back through entryprefix keeps its
// sections, the entry section last, and ends in two zero words; entrylast of
// that gives the same section stream again.
TEST(entryprefix, RestoresWhatEntrylastTookApart) {
  kt::Sandbox box;
  // The entry 0x1000 lies in the first section, so entrylast has to move it behind the section at
  // 0x2000.
  box.write("t.kel", kel(0x800, {0x1000, 4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0}));
  const std::string stream = kel(0x800, {8, 0x2000, 0xB, 0xC, 4, 0x1000, 0xA, 0, 0});

  ASSERT_EQ(box.run("entrylast", {"-infile", "t.kel", "-outfile", "s.kel"}).status, 0);
  EXPECT_EQ(box.read("s.kel"), stream);
  // The stream no longer holds the entry, so it is passed by hand; the default would be 0x800,
  // which lies in neither section. With no output file the table goes to standard output, which
  // r.out holds.
  kt::Result r = box.run("entryprefix", {"-entry", "0x1000", "s.kel"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The table now ends in two zeros, one more than t.kel had, and its sections stay in the new
  // order.
  EXPECT_EQ(r.out, kel(0x800, {0x1000, 8, 0x2000, 0xB, 0xC, 4, 0x1000, 0xA, 0, 0}));

  box.write("u.kel", r.out);
  // The entry section is already last, so nothing moves; the extra zero is dropped and two are
  // written again, which is why the stream comes out the same.
  ASSERT_EQ(box.run("entrylast", {"-infile", "u.kel", "-outfile", "v.kel"}).status, 0);
  EXPECT_EQ(box.read("v.kel"), stream);
}

}  // namespace
