#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: wordpair infile outfile\n";
const std::string kOld = "existing output\n";

const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("one_argument").run({"a.kel"}).file("a.kel", kel(0, {1})).exits(255).says(kUsage),
    Case("three_arguments")
        .run({"a.kel", "b.kel", "c.kel"})
        .file("a.kel", kel(0, {1}))
        .exits(255)
        .says(kUsage),
    Case("pairs_exchange_and_come_out_lower_case")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kt::kelUp(0xABC, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD}))
        .leaves("b.kel", kel(0xABC, {0xBBBBBBBB, 0xAAAAAAAA, 0xDDDDDDDD, 0xCCCCCCCC})),
    // The added word is 0 and pairs with the last input word.
    Case("odd_count_gains_a_zero_word")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {0xA, 0xB, 0xC}))
        .leaves("b.kel", kel(0x800, {0xB, 0xA, 0, 0xC})),
    Case("one_word")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {0xA}))
        .leaves("b.kel", kel(0x800, {0, 0xA})),
    Case("no_words")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {}))
        .leaves("b.kel", kel(0x800, {})),
    Case("same_file_in_and_out")
        .run({"a.kel", "a.kel"})
        .file("a.kel", kel(1, {1, 2}))
        .leaves("a.kel", kel(1, {2, 1})),
    Case("dash_names_are_files")
        .run({"-in", "-out"})
        .file("-in", kel(1, {1, 2}))
        .leaves("-out", kel(1, {2, 1})),
    Case("missing_input_keeps_output")
        .run({"none.kel", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("wordpair: Failed to open file none.kel\n"),
    Case("short_input_keeps_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n0x2\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("wordpair: Error reading in input file a.kel\n"),
    Case("unreadable_input")
        .run({"d", "b.kel"})
        .file("d/x", "")
        .exits(255)
        .says("wordpair: Error reading in input file d\n"),
    Case("output_folder_missing")
        .run({"a.kel", "no/b.kel"})
        .file("a.kel", kel(1, {1, 2}))
        .exits(255)
        .says("wordpair: Failed to open output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.kel", "/dev/full"})
        .file("a.kel", kel(1, {1, 2}))
        .exits(255)
        .says("wordpair: error writing output file /dev/full\n"),
};

KT_CASES(wordpair, kCases);

}  // namespace
