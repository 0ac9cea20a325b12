/*
 * Runs singlesect through a table of cases: it wraps the words of a data file as entry address,
 * byte count, blob address, the words themselves and a closing 0. Both addresses default to the
 * input's load address, and the output file takes the blob address as its own. bigImage() and
 * bigTable() give the input and the expected output for images too large to pass through a stream
 * buffer in one piece. The remaining rows check option reading and failures of input and output.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: singlesect [-blobAddr blobAddr] [-entryAddr entryAddr] [-infile inputfile] "
    "[-outfile outputfile]\n";
// Three words, hence the byte count of 12 in the rows that use it.
const std::string kImage = kel(0x800, {0x11, 0x22, 0x33});
const std::string kOld = "existing output\n";

// An image several times the size of the programs' stream buffers.
std::vector<uint32_t> bigImage() {
  std::vector<uint32_t> w(100000);
  // The product is cut to its low 32 bits, so word 2 is 1013904226. The multiplier is odd, so no
  // two words of the image are equal, and a buffer that is dropped, repeated or misplaced changes
  // the output.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint32_t>(i * 2654435761u);
  return w;
}
std::vector<uint32_t> bigTable() {
  // 400000 is the byte count of the 100000 words from bigImage() and has to change with it. Both
  // addresses are 0x10000 because the rows load the image there and give no address options.
  std::vector<uint32_t> t = {0x10000, 400000, 0x10000};
  for (uint32_t x : bigImage()) t.push_back(x);
  t.push_back(0);
  return t;
}

// Either address given as -1 or 0xffffffff counts as not given, but decimal 4294967295 is refused.
// Zero is a real address: 0X100 reads as 0 and moves the output there. The entry address defaults
// to the load address, not to -blobAddr, so in repeated_option_overwrites it stays 1 while the
// blob address becomes 2. Arguments are taken in pairs, which is why b after "-infile a" is an
// unknown option. A last -infile or -outfile means the standard stream, while a last -entryAddr is
// an invalid, empty number.
const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("last_infile_reads_standard_input")
        .run({"-infile"})
        .input(kImage)
        .prints(kel(0x800, {0x800, 12, 0x800, 0x11, 0x22, 0x33, 0})),
    Case("addresses_default_to_the_load_address")
        .run({"-infile", "a.kel"})
        .file("a.kel", kImage)
        .prints(kel(0x800, {0x800, 12, 0x800, 0x11, 0x22, 0x33, 0})),
    Case("both_addresses_given")
        .run({"-blobAddr", "0x10000", "-entryAddr", "65540", "-infile", "a.kel", "-outfile",
              "b.kel"})
        .file("a.kel", kImage)
        .leaves("b.kel", kel(0x10000, {0x10004, 12, 0x10000, 0x11, 0x22, 0x33, 0})),
    Case("minus_one_is_not_given")
        .run({"-blobAddr", "-1", "-entryAddr", "0xffffffff", "-infile", "a.kel"})
        .file("a.kel", kImage)
        .prints(kel(0x800, {0x800, 12, 0x800, 0x11, 0x22, 0x33, 0})),
    Case("upper_x_and_leading_zero_are_decimal")
        .run({"-blobAddr", "0X100", "-entryAddr", "010", "-infile", "a.kel"})
        .file("a.kel", kImage)
        .prints(kel(0, {10, 12, 0, 0x11, 0x22, 0x33, 0})),
    Case("image_larger_than_the_buffers")
        .run({"-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", kel(0x10000, bigImage()))
        .leaves("b.kel", kel(0x10000, bigTable())),
    Case("image_larger_than_the_buffers_on_standard_streams")
        .run({"-infile"})
        .input(kel(0x10000, bigImage()))
        .prints(kel(0x10000, bigTable())),
    Case("empty_image")
        .run({"-entryAddr", "5", "-infile", "a.kel"})
        .file("a.kel", kel(0x40, {}))
        .prints(kel(0x40, {5, 0, 0x40, 0})),
    Case("same_file_in_and_out")
        .run({"-infile", "a.kel", "-outfile", "a.kel"})
        .file("a.kel", kImage)
        .leaves("a.kel", kel(0x800, {0x800, 12, 0x800, 0x11, 0x22, 0x33, 0})),
    Case("last_outfile_writes_standard_output")
        .run({"-infile", "a.kel", "-outfile"})
        .file("a.kel", kel(1, {7}))
        .prints(kel(1, {1, 4, 1, 7, 0})),
    Case("repeated_option_overwrites")
        .run({"-blobAddr", "1", "-blobAddr", "2", "-infile", "a.kel"})
        .file("a.kel", kel(1, {7}))
        .prints(kel(2, {1, 4, 2, 7, 0})),
    Case("arguments_in_pairs")
        .run({"-infile", "a", "b"})
        .exits(255)
        .says("singlesect: unknown option: b\n"),
    Case("unknown_option")
        .run({"-in", "a.kel"})
        .exits(255)
        .says("singlesect: unknown option: -in\n"),
    Case("bad_number")
        .run({"-blobAddr", "zz", "-infile", "a.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("singlesect: invalid number zz for -blobAddr\n"),
    Case("decimal_out_of_range")
        .run({"-entryAddr", "4294967295", "-infile", "a.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("singlesect: invalid number 4294967295 for -entryAddr\n"),
    Case("missing_number")
        .run({"-infile", "a.kel", "-entryAddr"})
        .file("a.kel", kImage)
        .exits(255)
        .says("singlesect: invalid number  for -entryAddr\n"),
    Case("missing_input_keeps_output")
        .run({"-infile", "none.kel", "-outfile", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("singlesect: Failed to open input file none.kel\n"),
    Case("unreadable_input_keeps_output")
        .run({"-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("singlesect: error reading input data file a.kel\n"),
    Case("unreadable_standard_input")
        .input("garbage\n")
        .run({"-outfile", "b.kel"})
        .exits(255)
        .says("singlesect: error reading input data file standard input\n"),
    Case("output_folder_missing")
        .run({"-infile", "a.kel", "-outfile", "no/b.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("singlesect: Failed to open output file no/b.kel\n"),
    Case("full_disk")
        .run({"-infile", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kImage)
        .exits(255)
        .says("singlesect: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"-infile", "a.kel"})
        .file("a.kel", kImage)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("singlesect: error writing standard output\n"),
    Case("closed_pipe")
        .run({"-infile", "a.kel"})
        .file("a.kel", kImage)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("singlesect: error writing standard output\n"),
};

KT_CASES(singlesect, kCases);

}  // namespace
