/*
 * Checks hexstyle, which rewrites a word file with its hex digits in lower or upper case and keeps
 * the values. Most successful cases feed one spelling of the same words and expect the other,
 * through standard streams or named files. The failing cases expect status 255 and a message, and
 * asking for help with -h counts among them.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;
using kt::kelUp;

const std::string kUsage =
    "usage: hexstyle [-h] [-upper | -lower] [-in kelInFile] [-out kelOutFile]\n";
const std::string kOld = "existing output\n";
// These words cover the letters A to F, leading zeros that must survive, and the largest 32-bit
// value. The default case also spells the second one as 0x followed by blanks and f, which must
// come back as the full word.
const std::vector<uint32_t> kWords = {0xABCDEF01, 0x0000000F, 0xFFFFFFFF};
const std::string kLower = kel(0xABC, kWords);
const std::string kUpper = kelUp(0xABC, kWords);

// When -upper and -lower are both given, the later one wins. A closing -in or -out without a name
// goes back to the standard stream: in last_in_reads_standard_input a.kel holds just the word 1,
// so printing kLower proves that standard input was read. Using one file for both sides works
// here, which needs its content read before the output replaces it.
const Case kCases[] = {
    // Values are kept whatever the input's spelling; only the digits' case changes.
    Case("lower_case_by_default")
        .input("1651 1 0XABC 1 3\n0xABCDEF01 note\n0x  f\n0xFFFFFFFF\n")
        .prints(kLower),
    Case("upper").run({"-upper"}).input(kLower).prints(kUpper),
    Case("later_lower_counts").run({"-upper", "-lower"}).input(kUpper).prints(kLower),
    Case("later_upper_counts").run({"-lower", "-upper"}).input(kLower).prints(kUpper),
    Case("named_files")
        .run({"-out", "b.kel", "-upper", "-in", "a.kel"})
        .file("a.kel", kLower)
        .leaves("b.kel", kUpper),
    Case("same_file_in_and_out")
        .run({"-in", "a.kel", "-out", "a.kel", "-upper"})
        .file("a.kel", kLower)
        .leaves("a.kel", kUpper),
    Case("last_in_reads_standard_input")
        .run({"-in", "a.kel", "-in"})
        .file("a.kel", kel(0, {1}))
        .input(kUpper)
        .prints(kLower),
    Case("last_out_writes_standard_output")
        .run({"-in", "a.kel", "-out"})
        .file("a.kel", kUpper)
        .prints(kLower),
    Case("no_words").run({"-upper"}).input(kel(0x4A, {})).prints(kelUp(0x4A, {})),
    Case("help").run({"-h"}).exits(255).says(kUsage),
    Case("help_after_valid_options")
        .run({"-upper", "-in", "a.kel", "-h"})
        .file("a.kel", kLower)
        .exits(255)
        .says(kUsage),
    Case("unexpected_argument_before_help")
        .run({"a.kel", "-h"})
        .file("a.kel", kLower)
        .exits(255)
        .says("hexstyle: a.kel not expected on command line\n"),
    Case("missing_input_keeps_output")
        .run({"-in", "none.kel", "-out", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("hexstyle: Error - failed to open input file none.kel\n"),
    Case("unreadable_input")
        .run({"-in", "d", "-out", "b.kel"})
        .file("d/x", "")
        .exits(255)
        .says("hexstyle: Error reading KEL input data file\n"),
    Case("malformed_input_keeps_output")
        .run({"-in", "a.kel", "-out", "b.kel"})
        .file("a.kel", "1651 1 0 1 2\n0x1\nzz\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("hexstyle: Error reading KEL input data file\n"),
    Case("output_folder_missing")
        .run({"-in", "a.kel", "-out", "no/b.kel"})
        .file("a.kel", kLower)
        .exits(255)
        .says("hexstyle: Error - failed to open output file no/b.kel\n"),
    Case("full_disk")
        .run({"-upper", "-in", "a.kel", "-out", "/dev/full"})
        .file("a.kel", kLower)
        .exits(255)
        .says("hexstyle: error writing output file /dev/full\n"),
    Case("closed_pipe")
        .input(kLower)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("hexstyle: error writing standard output\n"),
};

KT_CASES(hexstyle, kCases);

}  // namespace
