/*
 * Runs loadrecord through a table of cases: from a data file and a host address it makes a record
 * of six words. The input's words do not reach the record, only their count and the load address
 * do. badAddr() makes the rows where -addr is not a readable number, and notGiven() those that end
 * in the usage text.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: loadrecord [-h] -addr secHostAddr [-infile infile] [-outfile outfile]\n";
const std::string kOld = "existing output\n";
// 256 words make the 0x400 bytes that kRecord holds; the load address 0xC00 differs from the host
// address 0x2A0, so a swap would show.
const std::string kImage = kel(0xC00, std::vector<uint32_t>(256, 0x5A5A5A5A));
// After the fixed 0 and 8 come the host address, the load address, the byte count and a closing 0.
// The record's own file has address 0, not the image's.
const std::string kRecord = kel(0, {0, 8, 0x2A0, 0xC00, 0x400, 0});

// text is the value as the message repeats it. With -addr last there is none, so the row passes an
// empty text and the message has two spaces in a row.
Case badAddr(const std::string &name, std::vector<std::string> args, const std::string &text) {
  return Case("addr_" + name)
      .run(std::move(args))
      .input(kImage)
      .exits(255)
      .says("loadrecord: invalid number " + text + " for -addr\n");
}

// The values -1 and 0xFFFFFFFF count as no address at all and bring the usage text, not the
// invalid number message.
Case notGiven(const std::string &name, std::vector<std::string> args) {
  return Case(name).run(std::move(args)).input(kImage).exits(255).says(kUsage);
}

// Zero is a real host address, so it cannot stand for a missing one. Decimal 4294967295 is refused
// as out of range although 0xFFFFFFFF reads as a number. 0X10 reads as 0, since only a lower-case
// 0x is a hexadecimal prefix. The option -infile or -outfile given last goes back to the standard
// stream, even after an earlier file name.
const Case kCases[] = {
    Case("descriptor")
        .run({"-addr", "0x2A0", "-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", kImage)
        .file("b.kel", kOld)
        .leaves("b.kel", kRecord),
    // Only the count and the load address matter, not the words.
    Case("decimal_address_standard_streams")
        .run({"-addr", "672"})
        .input(kel(0xC00, std::vector<uint32_t>(256, 7)))
        .prints(kRecord),
    Case("empty_input")
        .run({"-addr", "0x1000"})
        .input(kel(0x40, {}))
        .prints(kel(0, {0, 8, 0x1000, 0x40, 0, 0})),
    Case("host_address_zero")
        .run({"-addr", "0"})
        .input(kel(1, {9}))
        .prints(kel(0, {0, 8, 0, 1, 4, 0})),
    Case("upper_x_is_decimal_zero")
        .run({"-addr", "0X10"})
        .input(kel(1, {9}))
        .prints(kel(0, {0, 8, 0, 1, 4, 0})),
    Case("last_infile_reads_standard_input")
        .run({"-addr", "0x2A0", "-infile", "a.kel", "-infile"})
        .input(kImage)
        .prints(kRecord),
    Case("last_outfile_writes_standard_output")
        .run({"-outfile", "b.kel", "-addr", "0x2A0", "-infile", "a.kel", "-outfile"})
        .file("a.kel", kImage)
        .prints(kRecord),
    Case("value_is_never_an_option")
        .run({"-addr", "0x2A0", "-infile", "-h"})
        .file("-h", kImage)
        .prints(kRecord),

    notGiven("no_arguments", {}),
    notGiven("no_addr", {"-infile", "a.kel"}),
    notGiven("addr_minus_one", {"-addr", "-1"}),
    notGiven("addr_all_ones", {"-addr", "0xFFFFFFFF"}),
    notGiven("help", {"-addr", "0x2A0", "-h"}),
    badAddr("word", {"-addr", "host"}, "host"),
    badAddr("bare_prefix", {"-addr", "0x"}, "0x"),
    badAddr("missing", {"-addr"}, ""),
    badAddr("decimal_out_of_range", {"-addr", "4294967295"}, "4294967295"),
    badAddr("hex_above_32_bits", {"-addr", "0x100000000"}, "0x100000000"),
    Case("unknown_argument")
        .run({"-addr", "1", "a.kel"})
        .exits(255)
        .says("loadrecord: unknown argument: a.kel"),

    Case("missing_input")
        .run({"-addr", "1", "-infile", "none.kel", "-outfile", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("loadrecord: Error reading input data\n"),
    Case("malformed_input")
        .run({"-addr", "1"})
        .input("1651 1 0\n")
        .exits(255)
        .says("loadrecord: Error reading input data\n"),
    Case("output_folder_missing")
        .run({"-addr", "1", "-outfile", "no/b.kel"})
        .input(kImage)
        .exits(255)
        .says("loadrecord: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"-addr", "1", "-outfile", "/dev/full"})
        .input(kImage)
        .exits(255)
        .says("loadrecord: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"-addr", "1"})
        .input(kImage)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("loadrecord: error writing standard output\n"),
    Case("closed_pipe")
        .run({"-addr", "1"})
        .input(kImage)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("loadrecord: error writing standard output\n"),
};

KT_CASES(loadrecord, kCases);

}  // namespace
