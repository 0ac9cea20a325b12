/*
 * Checks how textpack turns a string of hexadecimal digits into the words of an image, taking
 * eight characters at a time, and then that it undoes textdump. The string comes from the command
 * line or from the first line of a file. kCases fixes the details of scanning, options and errors
 * row by row; the roundTrip tests feed textdump's real output to textpack in both byte orders and
 * compare the words.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: textpack [-le] <-infile infile>|<string> [-outfile outfile]\n";
// Stands in an output before a run, either to be replaced by a good one or to be there when a run
// fails.
const std::string kOld = "existing output\n";

// Every output is loaded at 10000.
std::string packed(const std::vector<uint32_t> &words) {
  // The address does not depend on the input, so an image that was loaded at 0x800 comes back from
  // a round trip at 0x10000.
  return kel(0x10000, words);
}

// 140 characters are 17 groups of eight and four left over, so the last word expected of this line
// is the short group 7654.
const std::string kLong =  // 140 characters and a line end
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "fedcba987654\n";

// A short last group is read as a number and then swapped as a full word under -le: abc is
// 0x00000abc, which becomes 0xbc0a0000. In group_scan, 1234-567 stops at the minus and gives
// 0x1234, while -0x10 is negated in 32 bits to 0xfffffff0. An argument such as -5 that is no
// option counts as the string.
const Case kCases[] = {
    Case("eight_digits").run({"12345678"}).prints(packed({0x12345678})),
    Case("eight_digits_le").run({"-le", "12345678"}).prints(packed({0x78563412})),
    Case("short_last_group_fills_the_low_end").run({"123456789"}).prints(packed({0x12345678, 0x9})),
    Case("short_last_group_le").run({"123456789", "-le"}).prints(packed({0x78563412, 0x09000000})),
    Case("three_digits").run({"abc"}).prints(packed({0xabc})),
    Case("three_digits_le").run({"-le", "abc"}).prints(packed({0xbc0a0000})),
    Case("upper_case_digits").run({"ABCDEF01"}).prints(packed({0xabcdef01})),
    // Each group is read as "%x" reads it: white space, sign and 0x prefix
    // taken, the scan stopping at the first other character.
    Case("group_scan")
        .run({"1234-567"
              "0xffffff"
              "  -1    "
              "+ff00000"
              "0000000g"
              "0x0x0x0x"
              "-0x10   "})
        .prints(packed({0x1234, 0xffffff, 0xffffffff, 0xff00000, 0, 0, 0xfffffff0})),
    Case("group_without_number_is_zero").run({"ghijklmn12"}).prints(packed({0, 0x12})),
    Case("dash_string_is_the_string").run({"-5"}).prints(packed({0xfffffffb})),
    Case("empty_string").run({""}).prints(packed({})),
    Case("first_line_of_file")
        .run({"-infile", "a.txt"})
        .file("a.txt", "12345678\r\nabcdef01\n")
        .prints(packed({0x12345678})),
    Case("cut_at_carriage_return")
        .run({"-infile", "a.txt"})
        .file("a.txt", "1234\r5678\n")
        .prints(packed({0x1234})),
    Case("line_without_end").run({"-infile", "a.txt"}).file("a.txt", "abc").prints(packed({0xabc})),
    // The whole line, however long, and nothing of the lines after it.
    Case("long_line_read_whole")
        .run({"-infile", "a.txt"})
        .file("a.txt", kLong + "11111111\n")
        .prints(packed({0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef,
                        0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef,
                        0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef, 0xfedcba98, 0x7654})),
    Case("empty_file").run({"-infile", "a.txt"}).file("a.txt", "").prints(packed({})),
    Case("empty_file_keeps_earlier_line")
        .run({"-infile", "a.txt", "-infile", "b.txt"})
        .file("a.txt", "12\n")
        .file("b.txt", "")
        .prints(packed({0x12})),
    Case("infile_replaces_string")
        .run({"ffffffff", "-infile", "a.txt"})
        .file("a.txt", "1\n")
        .prints(packed({1})),
    Case("named_output_replaced")
        .run({"-outfile", "b.kel", "1"})
        .file("b.kel", kOld)
        .leaves("b.kel", packed({1})),
    Case("same_file_in_and_out")
        .run({"-infile", "a.txt", "-outfile", "a.txt"})
        .file("a.txt", "cafef00d\n")
        .leaves("a.txt", packed({0xcafef00d})),
    Case("last_outfile_means_standard_output")
        .run({"1", "-outfile", "b.kel", "-outfile"})
        .prints(packed({1})),
    Case("no_arguments").exits(255).says(kUsage),
    Case("only_le").run({"-le"}).exits(255).says("textpack: Input string not specified\n"),
    Case("last_infile").run({"1", "-infile"}).exits(255).says(kUsage),
    Case("second_string_keeps_output")
        .run({"-outfile", "b.kel", "1", "2"})
        .file("b.kel", kOld)
        .exits(255)
        .says("textpack: Uknown argument 2\n"),
    Case("string_after_infile")
        .run({"-infile", "a.txt", "1"})
        .file("a.txt", "")
        .exits(255)
        .says("textpack: Uknown argument 1\n"),
    Case("missing_infile")
        .run({"-infile", "none.txt", "-outfile", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("textpack: Could not open input file none.txt\n"),
    Case("unreadable_infile")
        .run({"-infile", "d", "-outfile", "b.kel"})
        .file("d/x", "")
        .exits(255)
        .says("textpack: error reading input data file d\n"),
    Case("output_folder_missing")
        .run({"1", "-outfile", "no/b.kel"})
        .exits(255)
        .says("textpack: Failed to open no/b.kel for writing\n"),
    Case("full_disk")
        .run({"1", "-outfile", "/dev/full"})
        .exits(255)
        .says("textpack: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"1"})
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("textpack: error writing standard output\n"),
    Case("closed_pipe")
        .run({std::string(80000, 'f')})
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("textpack: error writing standard output\n"),
};

KT_CASES(textpack, kCases);

// What textdump prints, textpack reads back into the same words, in either
// byte order, from the command line or from the first line of a file.
struct RoundTrip {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<uint32_t> words;
  // True sends the dump through a file and -infile, false passes it as an argument.
  bool viaFile;
};

// A fixed seed keeps the words the same from run to run, so a failure can be repeated.
std::vector<uint32_t> manyWords(std::size_t n) {
  std::vector<uint32_t> w(n);
  uint32_t x = 0x6C078965;
  for (auto &v : w) v = x = x * 1664525u + 1013904223u;
  return w;
}

class roundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(roundTrip, SameWords) {
  const RoundTrip &t = GetParam();
  // Each order gets a sandbox of its own, so no dump.txt is carried over from the first pass to
  // the second.
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little endian" : "big endian");
    kt::Sandbox box;
    box.write("a.kel", kel(0x800, t.words));
    // Both orders are named here, but textpack below gets a flag just for little endian: its
    // default is big endian, the opposite of textdump's.
    kt::Result dump = box.run("textdump", {"a.kel", little ? "-le" : "-be"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<std::string> args;
    if (little) args.push_back("-le");
    if (t.viaFile) {
      // textdump puts no line end into its output, so the whole dump is the first line of the
      // file, however many words it holds.
      box.write("dump.txt", dump.out);
      args.insert(args.end(), {"-infile", "dump.txt"});
    } else {
      // For no_words this is an empty string, and it must still be passed: textpack packs an empty
      // argument into no words but rejects a missing one.
      args.push_back(dump.out);
    }
    kt::Result pack = box.run("textpack", args);
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.out, packed(t.words));
  }
}

// extreme_words has words with leading zeros: if textdump dropped one, the later groups of eight
// would shift. The 10,000 words of many_words make 80,000 digits in one argument, which stays
// below the 128 KiB Linux allows for a single one; a longer row should go through a file.
const RoundTrip kRoundTrips[] = {
    {"two_words", {0x12345678, 0x9abcdef0}, false},
    {"extreme_words", {0, 0xffffffff, 0x80000000, 1, 0x00ff00ff}, false},
    {"no_words", {}, false},
    {"many_words", manyWords(10000), false},
    {"two_words_from_file", {0x12345678, 0x9abcdef0}, true},
    {"sixteen_words_fill_a_line", manyWords(16), true},
    {"words_4096_from_file", manyWords(4096), true},
};

INSTANTIATE_TEST_SUITE_P(Cases, roundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip> &i) { return i.param.name; });

}  // namespace
