#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: quadrev infile outfile\n";
const std::string kOld = "existing output\n";

const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("three_arguments")
        .run({"a.kel", "b.kel", "c.kel"})
        .file("a.kel", kel(0, {1}))
        .exits(255)
        .says(kUsage),
    // Halfwords 1234 5678 9abc def0 come out as def0 9abc 5678 1234.
    Case("halfwords_of_a_pair_reverse_in_lower_case")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kt::kelUp(0xABC, {0x12345678, 0x9ABCDEF0, 0x0000FFFF, 0x11112222}))
        .leaves("b.kel", kel(0xABC, {0xDEF09ABC, 0x56781234, 0x22221111, 0xFFFF0000})),
    Case("odd_count_gains_a_zero_word")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {0xAAAA0001, 0xBBBB0002, 0xCCCC0003}))
        .leaves("b.kel", kel(0x800, {0x0002BBBB, 0x0001AAAA, 0, 0x0003CCCC})),
    Case("one_word")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {0x12345678}))
        .leaves("b.kel", kel(0x800, {0, 0x56781234})),
    Case("no_words")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {}))
        .leaves("b.kel", kel(0x800, {})),
    Case("same_file_in_and_out")
        .run({"a.kel", "a.kel"})
        .file("a.kel", kel(1, {0x11112222, 0x33334444}))
        .leaves("a.kel", kel(1, {0x44443333, 0x22221111})),
    Case("missing_input_keeps_output")
        .run({"none.kel", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("quadrev: Failed to open file none.kel\n"),
    Case("short_input_keeps_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n0x2\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("quadrev: Error reading in input file a.kel\n"),
    Case("unreadable_input")
        .run({"d", "b.kel"})
        .file("d/x", "")
        .exits(255)
        .says("quadrev: Error reading in input file d\n"),
    Case("output_folder_missing")
        .run({"a.kel", "no/b.kel"})
        .file("a.kel", kel(1, {1, 2}))
        .exits(255)
        .says("quadrev: Failed to open output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "/dev/full"})
        .file("a.kel", kel(1, {1, 2}))
        .exits(255)
        .says("quadrev: error writing output file /dev/full\n"),
};

KT_CASES(quadrev, kCases);

}  // namespace
