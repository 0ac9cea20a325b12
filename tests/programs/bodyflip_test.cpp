/*
 * Checks that bodyflip reverses the four bytes of each payload word in a boot table and leaves the
 * rest alone. A table is an entry word, then sections made of a byte count, a load address and
 * payload, up to a byte count of zero. The rows of kCases cover this walk and its early ends, the
 * arguments and the failures, with flips building the plain input and output pairs. The last test
 * runs the program on its own output.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: bodyflip infile outfile\n";
// The entry word, byte count and load address are small numbers, so a reversal of any of them
// would show: 0xE would come back as 0x0E000000.
const std::string kIn = kel(0x800, {0xE, 8, 0xA, 0x11223344, 0x55667788, 0});
const std::string kOut = kel(0x800, {0xE, 8, 0xA, 0x44332211, 0x88776655, 0});
const std::string kOld = "existing output\n";

// Input and expected output share the load address 1 in their first line, so a row also fails if
// the program changes that line.
Case flips(const char *name, std::vector<uint32_t> in, std::vector<uint32_t> out) {
  return Case(name).run({"a.kel", "b.kel"}).file("a.kel", kel(1, in)).leaves("b.kel", kel(1, out));
}

// In largest_byte_count, rounding up by adding 3 in 32 bits would give 0xFFFFFFFF + 3 = 2 and so 2
// / 4 = 0 words. Instead, the words 4 and 0x05060708 count as payload too and are reversed. In
// words_after_the_closing_zero the last two words stay as they are, since the walk ends at the
// zero. The malformed input promises three words in its first line but holds two.
const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("one_argument").run({"a.kel"}).exits(255).says(kUsage),
    Case("three_arguments").run({"a.kel", "b.kel", "c.kel"}).exits(255).says(kUsage),
    Case("payload_reversed").run({"a.kel", "b.kel"}).file("a.kel", kIn).leaves("b.kel", kOut),
    // Byte counts round up: 5 covers two words, 4 and 1 one each.
    flips("byte_count_5", {0xE, 5, 0xA, 0x01020304, 0x05060708, 0},
          {0xE, 5, 0xA, 0x04030201, 0x08070605, 0}),
    flips("byte_counts_4_and_1", {0xE, 4, 0xA, 0x01020304, 1, 0xB, 0x05060708, 0},
          {0xE, 4, 0xA, 0x04030201, 1, 0xB, 0x08070605, 0}),
    flips("no_sections", {0x11223344, 0, 0x11223344}, {0x11223344, 0, 0x11223344}),
    flips("words_after_the_closing_zero", {0xE, 4, 0xA, 0x01020304, 0, 0x01020304, 4},
          {0xE, 4, 0xA, 0x04030201, 0, 0x01020304, 4}),
    flips("one_word", {0x11223344}, {0x11223344}),
    flips("no_words", {}, {}),
    // The end of the file stops the walk inside a payload.
    flips("payload_cut_short", {0xE, 16, 0xA, 0x01020304, 0x05060708},
          {0xE, 16, 0xA, 0x04030201, 0x08070605}),
    flips("load_address_cut_short", {0xE, 16}, {0xE, 16}),
    // FFFFFFFF bytes cover 40000000 words, all the rest of the file; the
    // count must not wrap to none.
    flips("largest_byte_count", {0xE, 0xFFFFFFFF, 0xA, 0x01020304, 4, 0x05060708},
          {0xE, 0xFFFFFFFF, 0xA, 0x04030201, 0x04000000, 0x08070605}),
    Case("upper_case_comes_back_lower")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kt::kelUp(0x800, {0xE, 8, 0xA, 0x11223344, 0x55667788, 0}))
        .leaves("b.kel", kOut),
    Case("same_file_in_and_out").run({"a.kel", "a.kel"}).file("a.kel", kIn).leaves("a.kel", kOut),
    Case("missing_input_keeps_output")
        .run({"none.kel", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("bodyflip: error reading input data file none.kel\n"),
    Case("malformed_input_keeps_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n0x2\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("bodyflip: error reading input data file a.kel\n"),
    Case("output_folder_missing")
        .run({"a.kel", "no/b.kel"})
        .file("a.kel", kIn)
        .exits(255)
        .says("bodyflip: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "/dev/full"})
        .file("a.kel", kIn)
        .exits(255)
        .says("bodyflip: error writing output file /dev/full\n"),
};

KT_CASES(bodyflip, kCases);

TEST(bodyflip, TwiceRestoresTheFile) {
  kt::Sandbox box;
  // The two sections have byte counts 5 and 4, and a word 7 follows the closing zero, so rounding
  // up, moving on to the next section and stopping are all passed through twice.
  const std::string in =
      kel(0x800, {0xE, 5, 0xA, 0x01020304, 0x05060708, 4, 0xB, 0x090A0B0C, 0, 7});
  box.write("a.kel", in);
  ASSERT_EQ(box.run("bodyflip", {"a.kel", "b.kel"}).status, 0);
  // Without this check a program that merely copied its input would pass.
  EXPECT_NE(box.read("b.kel"), in);
  // The second run finds the same sections because the first left the byte counts unreversed.
  ASSERT_EQ(box.run("bodyflip", {"b.kel", "c.kel"}).status, 0);
  EXPECT_EQ(box.read("c.kel"), in);
}

}  // namespace
