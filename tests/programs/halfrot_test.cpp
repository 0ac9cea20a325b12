/*
 * Runs the halfrot program on small data files and checks what it prints, writes, reports and
 * exits with. Each table row sets up a run's arguments, input files and streams, then states the
 * expected outcome; the harness carries the rows out. Good runs expect the 16-bit halves of each
 * word exchanged, while failing runs expect status 255. Many rows differ only in option order or
 * in what already exists at the output path, because that decides which error comes first and what
 * must survive it.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: halfrot [-in infile] [-out outfile]\n";
// The load address, 0x800 here, passes through unchanged; only the words differ between this and
// kRotated.
const std::string kImage = kel(0x800, {0x12345678, 0x0000ffff});
// The first word tells a half swap from a byte swap: 0x12345678 becomes 0x56781234, where
// reversing the bytes would give 0x78563412. The second word alone could not, since both give
// 0xffff0000. Swapping halves undoes itself, so twice_restores can feed this back and expect
// kImage.
const std::string kRotated = kel(0x800, {0x56781234, 0xffff0000});
// The length matters: if the program wrote over the old file without cutting it short, the tail of
// this text would remain after the new words.
const std::string kOld = "existing output, longer than what replaces it ....................\n";
// This file opens but cannot be read as a data file, so the run fails at reading and not at
// opening.
const std::string kBad = "1651 1 0 1 3\n0x1\n";
// The message holds the file name, so rows that expect it must pass exactly none.kel and must not
// create it.
const std::string kNoInput = "halfrot: Failed to open input file none.kel\n";
// No row makes the folder no, so opening this path fails. Paired with none.kel in both option
// orders, it shows which file was tried first.
const std::string kNoOutput = "halfrot: Failed to open output file no/b.kel\n";

const Case kCases[] = {
    Case("standard_streams").input(kImage).prints(kRotated),
    Case("files_named")
        .run({"-in", "a.kel", "-out", "b.kel"})
        .file("a.kel", kImage)
        .leaves("b.kel", kRotated),
    Case("out_before_in")
        .run({"-out", "b.kel", "-in", "a.kel"})
        .file("a.kel", kImage)
        .leaves("b.kel", kRotated),
    Case("twice_restores").run({"-in", "b.kel"}).file("b.kel", kRotated).prints(kImage),
    Case("existing_output_replaced_whole")
        .run({"-in", "a.kel", "-out", "b.kel"})
        .file("a.kel", kImage)
        .file("b.kel", kOld)
        .leaves("b.kel", kRotated),
    Case("upper_case_input_written_lower")
        .run({"-in", "a.kel"})
        .file("a.kel", kt::kelUp(0xABC, {0xABCD1234}))
        .prints(kel(0xabc, {0x1234abcd})),
    Case("no_words").input(kel(0x40, {})).prints(kel(0x40, {})),
    Case("output_is_standard_input")
        .run({"-out", "a.kel"})
        .file("a.kel", kImage)
        .input(kImage)
        .leaves("a.kel", kRotated),

    // Files open in the order the options stand; the first failure ends the run.
    Case("missing_input_before_output")
        .run({"-in", "none.kel", "-out", "b.kel"})
        .exits(255)
        .says(kNoInput),
    // A failed run leaves no new output behind, though it was opened first.
    Case("new_output_before_missing_input_is_not_left")
        .run({"-out", "b.kel", "-in", "none.kel"})
        .exits(255)
        .says(kNoInput),
    Case("existing_output_before_missing_input_is_kept")
        .run({"-out", "b.kel", "-in", "none.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says(kNoInput),
    Case("bad_output_before_missing_input")
        .run({"-out", "no/b.kel", "-in", "none.kel"})
        .exits(255)
        .says(kNoOutput),
    Case("missing_input_before_bad_output")
        .run({"-in", "none.kel", "-out", "no/b.kel"})
        .exits(255)
        .says(kNoInput),
    Case("unreadable_input_keeps_output")
        .run({"-in", "a.kel", "-out", "b.kel"})
        .file("a.kel", kBad)
        .file("b.kel", kOld)
        .exits(255)
        .says("halfrot: readKelFile failed t read the input file\n"),
    Case("unreadable_standard_input_keeps_output")
        .run({"-out", "b.kel"})
        .input("garbage\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("halfrot: readKelFile failed t read the input file\n"),
    Case("second_in")
        .run({"-in", "a.kel", "-in", "a.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says(kUsage),
    Case("second_out_after_new_output")
        .run({"-out", "b.kel", "-out", "c.kel"})
        .exits(255)
        .says(kUsage),
    // With standard error closed, the output opened first could get
    // descriptor 2; the messages must not land in it.
    Case("standard_error_closed")
        .run({"-out", "b.kel", "-in", "none.kel"})
        .file("b.kel", kOld)
        .stderrClosed()
        .exits(255),
    Case("in_without_name").run({"-in"}).exits(255).says(kUsage),
    Case("out_without_name")
        .run({"-in", "a.kel", "-out"})
        .file("a.kel", kImage)
        .exits(255)
        .says(kUsage),
    Case("bare_file_name").run({"a.kel"}).file("a.kel", kImage).exits(255).says(kUsage),
    Case("unknown_option").run({"-infile", "a.kel"}).file("a.kel", kImage).exits(255).says(kUsage),

    // One file as input and output is refused before either is opened.
    Case("same_name")
        .run({"-in", "a.kel", "-out", "a.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("halfrot: input and output are the same file a.kel\n"),
    Case("same_name_not_created")
        .run({"-out", "n.kel", "-in", "n.kel"})
        .exits(255)
        .says("halfrot: input and output are the same file n.kel\n"),
    Case("same_file_two_names")
        .run({"-in", "a.kel", "-out", "./a.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("halfrot: input and output are the same file ./a.kel\n"),

    Case("full_disk")
        .run({"-in", "a.kel", "-out", "/dev/full"})
        .file("a.kel", kImage)
        .exits(255)
        .says("halfrot: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .input(kImage)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("halfrot: error writing standard output\n"),
    Case("closed_pipe")
        .input(kImage)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("halfrot: error writing standard output\n"),
};

// The table is local to this file, so this line is its only way to the harness.
KT_CASES(halfrot, kCases);

}  // namespace
