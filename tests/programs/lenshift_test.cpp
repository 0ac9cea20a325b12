/*
 * Runs lenshift through a table of cases: it walks a data file block by block, moves each block's
 * length word up 16 bits and leaves the other words alone. Input and output are files or the
 * standard streams, and the rows check both. belowFour() makes the rows for lengths too small to
 * step over their own word.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: lenshift [-h] [-infile inname] [-outfile outname]\n";
const std::string kOld = "existing output\n";
// A length counts its own word in bytes: 8 covers words 0 and 1, so the next length is word 2, and
// 12 covers words 2 to 4.
const std::string kBlocks = kel(0x300, {8, 0xA, 12, 0xB, 0xC});
const std::string kShifted = kel(0x300, {8 << 16, 0xA, 12 << 16, 0xB, 0xC});

// The first block is 8 bytes, which puts len at word 2, the position the message names. A length
// of 0 would never move the walk forward.
Case belowFour(uint32_t len) {
  return Case("length_" + std::to_string(len) + "_refused")
      .run({"-infile", "a.kel", "-outfile", "b.kel"})
      .file("a.kel", kel(0, {8, 0xA, len, 0xB}))
      .file("b.kel", kOld)
      .exits(255)
      .says("lenshift: length word " + std::to_string(len) + " at word 2 is below 4\n");
}

// A length that is not a multiple of 4 steps by its whole words: 6 steps one word, so the 8 after
// it is the next length, and that leads on to the 12. A last block may claim more than the input
// holds; 100 is still shifted and the run succeeds. The word after -infile is taken as a file name
// even when it is -h.
const Case kCases[] = {
    Case("blocks")
        .run({"-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", kBlocks)
        .leaves("b.kel", kShifted),
    Case("standard_input_to_standard_output").input(kBlocks).prints(kShifted),
    Case("last_infile_reads_standard_input")
        .run({"-infile", "x.kel", "-infile"})
        .input(kBlocks)
        .prints(kShifted),
    Case("last_outfile_writes_standard_output")
        .run({"-outfile", "y.kel", "-infile", "a.kel", "-outfile"})
        .file("a.kel", kBlocks)
        .prints(kShifted),
    // Only word 0 is a length word: the step takes the full 65552 bytes,
    // though the written word keeps just the low half, 16.
    Case("step_uses_full_length")
        .input(kel(0, {0x10010, 1, 2, 3, 8, 4}))
        .prints(kel(0, {0x100000, 1, 2, 3, 8, 4})),
    Case("length_not_whole_words")
        .input(kel(0, {6, 8, 0xA, 12}))
        .prints(kel(0, {6 << 16, 8 << 16, 0xA, 12 << 16})),
    Case("last_block_runs_past_end")
        .input(kel(0, {8, 0xA, 100, 0xB}))
        .prints(kel(0, {8 << 16, 0xA, 100 << 16, 0xB})),
    Case("empty_input").input(kel(0x40, {})).prints(kel(0x40, {})),
    Case("same_file_in_and_out")
        .run({"-infile", "a.kel", "-outfile", "a.kel"})
        .file("a.kel", kBlocks)
        .leaves("a.kel", kShifted),
    Case("help").run({"-infile", "a.kel", "-h"}).exits(255).says(kUsage),
    Case("value_is_never_an_option").run({"-infile", "-h"}).file("-h", kBlocks).prints(kShifted),
    Case("bare_file_name").run({"a.kel"}).exits(255).says("lenshift: unkown option a.kel\n"),

    belowFour(0),
    belowFour(3),
    Case("missing_input")
        .run({"-infile", "none.kel", "-outfile", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("lenshift: error reading input file\n"),
    Case("malformed_input")
        .input("1651 1 0 1 2\n0x8\n")
        .exits(255)
        .says("lenshift: error reading input file\n"),
    Case("output_folder_missing")
        .run({"-infile", "a.kel", "-outfile", "no/b.kel"})
        .file("a.kel", kBlocks)
        .exits(255)
        .says("lenshift: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"-infile", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kBlocks)
        .exits(255)
        .says("lenshift: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .input(kBlocks)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("lenshift: error writing standard output\n"),
    Case("closed_pipe")
        .input(kBlocks)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("lenshift: error writing standard output\n"),
};

KT_CASES(lenshift, kCases);

}  // namespace
