/*
 * Checks that firstflip reverses the bytes of an input's first word and copies the rest, and that
 * wrong arguments, unreadable input and a failed write end with status 255 and a fixed message.
 * Each table case describes one run by its arguments, files and expected result. The last test
 * instead chains two runs in one sandbox, where the second reads what the first wrote.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: firstflip infile outfile\n";
const std::string kIn = kel(0x800, {0x12345678, 0xAABBCCDD, 0});
// Only the first word differs from kIn: the bytes 12 34 56 78 become 78 56 34 12 while 0xAABBCCDD
// stays, so a flip of every word would fail.
const std::string kOut = kel(0x800, {0x78563412, 0xAABBCCDD, 0});
const std::string kOld = "existing output\n";

const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("one_argument").run({"a.kel"}).exits(255).says(kUsage),
    Case("three_arguments").run({"a.kel", "b.kel", "c.kel"}).exits(255).says(kUsage),
    Case("first_word_reversed").run({"a.kel", "b.kel"}).file("a.kel", kIn).leaves("b.kel", kOut),
    Case("no_words")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x40, {}))
        .leaves("b.kel", kel(0x40, {})),
    Case("upper_case_comes_back_lower")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kt::kelUp(0xABC, {0x12345678, 0xAABBCCDD, 0}))
        .leaves("b.kel", kel(0xABC, {0x78563412, 0xAABBCCDD, 0})),
    Case("same_file_in_and_out").run({"a.kel", "a.kel"}).file("a.kel", kIn).leaves("a.kel", kOut),
    Case("dash_names_are_files").run({"-a", "-b"}).file("-a", kIn).leaves("-b", kOut),
    Case("missing_input_keeps_output")
        .run({"none.kel", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("firstflip: error reading input data file none.kel\n"),
    Case("malformed_input_keeps_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", "1651 1 0 1 1\n0xfffffffff\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("firstflip: error reading input data file a.kel\n"),
    Case("output_folder_missing")
        .run({"a.kel", "no/b.kel"})
        .file("a.kel", kIn)
        .exits(255)
        .says("firstflip: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "/dev/full"})
        .file("a.kel", kIn)
        .exits(255)
        .says("firstflip: error writing output file /dev/full\n"),
};

KT_CASES(firstflip, kCases);

TEST(firstflip, TwiceRestoresTheFile) {
  kt::Sandbox box;
  box.write("a.kel", kIn);
  ASSERT_EQ(box.run("firstflip", {"a.kel", "b.kel"}).status, 0);
  // Reversing four bytes twice gives them back: 0x78563412 in b.kel becomes 0x12345678 again. This
  // run needs the b.kel of the run before, whose failure ends the test.
  ASSERT_EQ(box.run("firstflip", {"b.kel", "c.kel"}).status, 0);
  EXPECT_EQ(box.read("c.kel"), kIn);
}

}  // namespace
