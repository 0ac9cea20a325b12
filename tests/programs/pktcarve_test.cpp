/*
 * Runs pktcarve through a table of cases: it splits a stream of packets, each led by its length in
 * bytes, into one numbered file per packet holding the payload alone. The packet files keep the
 * stream's address. thousandPackets() builds a long stream together with the files expected from
 * it, and malformed() makes rows for bad length words.
 */
#include "harness.h"

#include <cstdio>

namespace {

using kt::Case;
using kt::kel;

const std::string kOld = "existing output\n";
// Each length counts its own word, so 12, 8 and 16 bytes carry two, one and three payload words.
const std::string kStream = kel(0xA, {12, 0xA1, 0xB1, 8, 0xC1, 16, 0xD1, 0xE1, 0xF1});

// Two digits are a minimum width, not a limit: 7 gives p07.kel and 999 gives p999.kel. The buffer
// has room for any 32-bit int and its end mark.
std::string name(const std::string &prefix, int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", i);
  return prefix + digits + ".kel";
}

// 1,000 packets of 0 to 4 payload words each; with `overrun` the last one
// claims a word more than the stream holds.
Case thousandPackets(bool overrun) {
  Case c(overrun ? "last_of_1000_packets_past_end" : "packets_1000");
  std::vector<uint32_t> stream;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint32_t> payload;
    // The shift binds before the OR, so packet 7 has 0x700 and 0x701. No two payload words are
    // alike, and a word in the wrong file or place shows up.
    for (int j = 0; j < i % 5; ++j) payload.push_back(static_cast<uint32_t>(i << 8 | j));
    // The added 1 is the length word itself, so an empty payload still gives 4, the smallest valid
    // length.
    stream.push_back(static_cast<uint32_t>(payload.size() + 1) * 4);
    stream.insert(stream.end(), payload.begin(), payload.end());
    c.leaves(name("p", i), kel(0x7000, payload));
  }
  if (overrun) {
    // One bad packet at the end means that none of the files may be written, so the expectations
    // gathered in the loop are dropped.
    c.want.clear();
    // The last five words are packet 999's length and payload, so size() - 5 is its length word.
    // It goes from 20 to 24 bytes, one word past the end.
    stream[stream.size() - 5] += 4;  // packet 999 has four payload words
    c.exits(255).says("pktcarve: packet of 24 bytes at word " + std::to_string(stream.size() - 5) +
                      " runs past the end of the input\n");
  }
  return c.run({"-in", "s.kel", "-out", "p"}).file("s.kel", kel(0x7000, stream));
}

Case malformed(const std::string &caseName, std::vector<uint32_t> stream, const std::string &why) {
  return Case(caseName).input(kel(0, stream)).exits(255).says("pktcarve: " + why + "\n");
}

// Each part of the path stays under the usual limit of 255 characters for a file name, while the
// prefix as a whole has 201.
const std::string kLongDir(100, 'd');
const std::string kLongPrefix = kLongDir + "/" + std::string(100, 'p');

// Lengths are checked over the whole stream before the first file is written, but a file that
// cannot be written is found only on the way: pkt00.kel is then already there. Putting a file
// inside pkt01.kel makes that name a folder, which cannot be opened for writing. A last -in goes
// back to standard input, whereas a last -out is an error.
const Case kCases[] = {
    Case("three_packets")
        .run({"-in", "s.kel"})
        .file("s.kel", kStream)
        .leaves("pkt00.kel", kel(0xA, {0xA1, 0xB1}))
        .leaves("pkt01.kel", kel(0xA, {0xC1}))
        .leaves("pkt02.kel", kel(0xA, {0xD1, 0xE1, 0xF1})),
    Case("standard_input_and_existing_file_replaced")
        .input(kel(3, {4, 8, 0x55}))
        .file("pkt00.kel", kOld)
        .leaves("pkt00.kel", kel(3, {}))
        .leaves("pkt01.kel", kel(3, {0x55})),
    // Length words stay as read: 8 exchanged would be 80000.
    Case("halfrot_touches_payload_only")
        .run({"-halfrot", "-in", "s.kel"})
        .file("s.kel", kel(0, {8, 0x11112222, 12, 0xAAAABBBB, 0x12345678}))
        .leaves("pkt00.kel", kel(0, {0x22221111}))
        .leaves("pkt01.kel", kel(0, {0xBBBBAAAA, 0x56781234})),
    thousandPackets(false),
    thousandPackets(true),
    Case("prefix_with_folder")
        .run({"-out", "x", "-in", "s.kel", "-out", "out/p"})
        .file("s.kel", kel(0, {8, 1, 8, 2}))
        .file("out/keep", "")
        .leaves("out/p00.kel", kel(0, {1}))
        .leaves("out/p01.kel", kel(0, {2})),
    Case("long_prefix_kept_whole")
        .run({"-out", kLongPrefix})
        .input(kel(0, {8, 1}))
        .file(kLongDir + "/keep", "")
        .leaves(kLongPrefix + "00.kel", kel(0, {1})),
    Case("empty_input").input(kel(0, {})),
    Case("last_in_reads_standard_input")
        .run({"-in", "s.kel", "-in"})
        .input(kel(0, {8, 1}))
        .leaves("pkt00.kel", kel(0, {1})),

    Case("bare_file_name")
        .run({"s.kel"})
        .file("s.kel", kStream)
        .exits(255)
        .says("pktcarve: unrecognized options s.kel\n"),
    Case("last_out_needs_a_value")
        .run({"-in", "s.kel", "-out"})
        .file("s.kel", kStream)
        .exits(255)
        .says("pktcarve: option -out needs a value\n"),
    malformed("length_zero", {8, 1, 0, 2}, "length word 0 at word 2 is below 4"),
    malformed("length_three", {3, 1}, "length word 3 at word 0 is below 4"),
    malformed("length_not_whole_words", {8, 1, 6, 2, 3},
              "length word 6 at word 2 is not a multiple of 4"),
    // Nothing is written though the first packet is sound.
    Case("packet_past_end_writes_nothing")
        .run({"-in", "s.kel"})
        .file("s.kel", kel(0, {8, 1, 12, 2}))
        .file("pkt00.kel", kOld)
        .exits(255)
        .says("pktcarve: packet of 12 bytes at word 2 runs past the end of the input\n"),
    Case("missing_input")
        .run({"-in", "none.kel"})
        .exits(255)
        .says("pktcarve: Error reading input data\n"),
    Case("malformed_input")
        .input("1651 1 0 1 2\n0x8\n")
        .exits(255)
        .says("pktcarve: Error reading input data\n"),
    Case("output_folder_missing")
        .run({"-out", "no/p"})
        .input(kStream)
        .exits(255)
        .says("pktcarve: error writing output file no/p00.kel\n"),
    // A packet file that cannot be opened stops the walk.
    Case("unwritable_packet_stops")
        .input(kStream)
        .file("pkt01.kel/keep", "")
        .leaves("pkt00.kel", kel(0xA, {0xA1, 0xB1}))
        .exits(255)
        .says("pktcarve: error writing output file pkt01.kel\n"),
};

KT_CASES(pktcarve, kCases);

}  // namespace
