/*
 * Runs leadfill through a table of cases: it puts a number of copies of a pattern word in front of
 * the words of a data file and keeps the file's address. The successful rows compare the whole
 * output file, and the others expect status 255 with an exact message. They cover how numbers are
 * read, totals that are too large, and files that cannot be read or written.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: leadfill infile outfile pattern length\n";
// Two words, a count that the messages about too large a total repeat; changing it means changing
// those texts too.
const std::string kImage = kel(0x800, {1, 2});
const std::string kOld = "existing output\n";
// The number is 0x7fffffff from total_too_large in decimal; with the 2 words of kImage the total
// would be 2147483649.
const std::string kTooMany =
    "leadfill: 2147483647 fill words and 2 input words make more words than a data file holds\n";

// Only a lower-case 0x makes a number hexadecimal: 0X10 reads as 0 and 010 as ten, so that row
// expects ten zero words. A value of -1 reads as 4294967295, which is a valid pattern but as a
// length makes the total too large. The input and output may be the same file, so the input has to
// be read in full before the output is opened.
const Case kCases[] = {
    Case("fill_in_front")
        .run({"a.kel", "b.kel", "0xff", "3"})
        .file("a.kel", kImage)
        .leaves("b.kel", kel(0x800, {0xff, 0xff, 0xff, 1, 2})),
    Case("no_fill_copies")
        .run({"a.kel", "b.kel", "7", "0"})
        .file("a.kel", kImage)
        .leaves("b.kel", kImage),
    Case("empty_input")
        .run({"a.kel", "b.kel", "7", "2"})
        .file("a.kel", kel(0x40, {}))
        .leaves("b.kel", kel(0x40, {7, 7})),
    Case("minus_one_pattern_hex_length")
        .run({"a.kel", "b.kel", "-1", "0x2"})
        .file("a.kel", kImage)
        .leaves("b.kel", kel(0x800, {0xffffffff, 0xffffffff, 1, 2})),
    Case("upper_x_and_leading_zero_are_decimal")
        .run({"a.kel", "b.kel", "0X10", "010"})
        .file("a.kel", kel(0x800, {}))
        .leaves("b.kel", kel(0x800, std::vector<uint32_t>(10, 0))),
    Case("same_file_in_and_out")
        .run({"a.kel", "a.kel", "5", "1"})
        .file("a.kel", kImage)
        .leaves("a.kel", kel(0x800, {5, 1, 2})),

    Case("no_arguments").exits(255).says(kUsage),
    Case("three_arguments").run({"a.kel", "b.kel", "1"}).exits(255).says(kUsage),
    Case("five_arguments").run({"a.kel", "b.kel", "1", "2", "3"}).exits(255).says(kUsage),
    Case("bad_pattern")
        .run({"a.kel", "b.kel", "zz", "1"})
        .file("a.kel", kImage)
        .exits(255)
        .says("leadfill: invalid number zz for pattern\n"),
    Case("bad_length")
        .run({"a.kel", "b.kel", "1", "0x"})
        .file("a.kel", kImage)
        .exits(255)
        .says("leadfill: invalid number 0x for length\n"),
    Case("length_out_of_range")
        .run({"a.kel", "b.kel", "1", "4294967296"})
        .file("a.kel", kImage)
        .exits(255)
        .says("leadfill: invalid number 4294967296 for length\n"),

    // Totals that no data file can count are refused before any allocation.
    Case("total_too_large")
        .run({"a.kel", "b.kel", "1", "0x7fffffff"})
        .file("a.kel", kImage)
        .file("b.kel", kOld)
        .exits(255)
        .says(kTooMany),
    Case("minus_one_length")
        .run({"a.kel", "b.kel", "1", "-1"})
        .file("a.kel", kImage)
        .exits(255)
        .says("leadfill: 4294967295 fill words and 2 input words make more words than a data "
              "file holds\n"),

    Case("missing_input")
        .run({"none.kel", "b.kel", "1", "1"})
        .file("b.kel", kOld)
        .exits(255)
        .says("leadfill: Failed to open and read input file\n"),
    Case("short_input")
        .run({"a.kel", "b.kel", "1", "1"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .exits(255)
        .says("leadfill: Failed to open and read input file\n"),
    Case("output_folder_missing")
        .run({"a.kel", "no/b.kel", "1", "1"})
        .file("a.kel", kImage)
        .exits(255)
        .says("leadfill: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "/dev/full", "1", "1"})
        .file("a.kel", kImage)
        .exits(255)
        .says("leadfill: error writing output file /dev/full\n"),
};

KT_CASES(leadfill, kCases);

}  // namespace
