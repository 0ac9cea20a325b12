/*
 * Checks that bytepair swaps the two bytes in each half of every word, so 0x11223344 becomes
 * 0x22114433. Unlike a walk over table sections, this treats all words alike, and the load address
 * in the first line is kept. The kCases rows cover the choice between named files and the standard
 * streams, then refused arguments and failures to read or write.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: bytepair [-infile infile] [-outfile outfile]\n";
const std::string kOld = "existing output\n";
const std::string kImage = kel(0x800, {0x11223344, 0xFF000000});
// 0xFF000000 becomes 0x00FF0000: the byte moves within its upper half and does not cross into the
// lower one, which a full reversal would do.
const std::string kSwapped = kel(0x800, {0x22114433, 0x00FF0000});

// A later -infile replaces an earlier one, and one at the very end, with no name after it, returns
// to standard input; a.kel holds the single word 1 in those rows so that reading it by mistake
// would show. In closed_pipe an exit status of 255 and a message are expected, so the program must
// outlive the SIGPIPE signal, whose default action ends a process. The outputs are small enough to
// wait in a buffer, where a write error appears only on flushing.
const Case kCases[] = {
    Case("standard_input_to_standard_output_in_lower_case")
        .input(kt::kelUp(0xABC, {0x11223344, 0xFF000000, 0xABCDEF01}))
        .prints(kel(0xABC, {0x22114433, 0x00FF0000, 0xCDAB01EF})),
    Case("named_files")
        .run({"-outfile", "b.kel", "-infile", "a.kel"})
        .file("a.kel", kImage)
        .leaves("b.kel", kSwapped),
    Case("second_infile_counts")
        .run({"-infile", "a.kel", "-infile", "c.kel"})
        .file("a.kel", kel(0, {1}))
        .file("c.kel", kImage)
        .prints(kSwapped),
    Case("last_infile_reads_standard_input")
        .run({"-infile", "a.kel", "-infile"})
        .file("a.kel", kel(0, {1}))
        .input(kImage)
        .prints(kSwapped),
    Case("last_outfile_writes_standard_output")
        .run({"-infile", "a.kel", "-outfile"})
        .file("a.kel", kImage)
        .prints(kSwapped),
    Case("no_words").input(kel(0x40, {})).prints(kel(0x40, {})),
    Case("same_file_in_and_out")
        .run({"-infile", "a.kel", "-outfile", "a.kel"})
        .file("a.kel", kImage)
        .leaves("a.kel", kSwapped),
    Case("bare_file_name").run({"a.kel"}).file("a.kel", kImage).exits(255).says(kUsage),
    Case("unknown_option").run({"-in", "a.kel"}).file("a.kel", kImage).exits(255).says(kUsage),
    Case("missing_input_keeps_output")
        .run({"-infile", "none.kel", "-outfile", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("bytepair: Data read error\n"),
    Case("unreadable_input")
        .run({"-infile", "d", "-outfile", "b.kel"})
        .file("d/x", "")
        .exits(255)
        .says("bytepair: Data read error\n"),
    Case("short_standard_input")
        .input("1651 1 0 1 2\n0x1\n")
        .exits(255)
        .says("bytepair: Data read error\n"),
    Case("output_folder_missing")
        .run({"-infile", "a.kel", "-outfile", "no/b.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("bytepair: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"-infile", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kImage)
        .exits(255)
        .says("bytepair: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .input(kImage)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("bytepair: error writing standard output\n"),
    Case("closed_pipe")
        .input(kImage)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("bytepair: error writing standard output\n"),
};

KT_CASES(bytepair, kCases);

}  // namespace
