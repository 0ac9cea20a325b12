/*
 * Checks how asciiload turns a text into a KEL table: the first line is skipped, the second gives
 * an address, and the digit pairs after it become payload bytes. The expected table is the
 * address, the byte count, the address again, the payload and a closing zero. Rows of kCases pair
 * arguments and input files with an expected output, or with an exit status and its message; loads
 * and noAddress build rows that differ only in their text. The two tests at the end use texts of
 * many megabytes from byteText, one exactly at kLimit and one a byte above it.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: asciiload [-swap] infile outfile\n";
const std::string kFive = "bytes\n0x80000000\n0A 1B 2C 3D 4E\n";
// Bytes fill a word from the top, so 0A 1B 2C 3D becomes 0x0A1B2C3D. The fifth byte opens a second
// word that is filled up with zeros, and the byte count is that of whole words: 8, not 5.
const std::string kFiveOut = kel(0x10000, {0x80000000, 8, 0x80000000, 0x0A1B2C3D, 0x4E000000, 0});
// The swap applies to payload words after they are filled up, so 0x4E000000 turns into 0x0000004E.
// The byte count and both addresses keep their order.
const std::string kFiveSwapped =
    kel(0x10000, {0x80000000, 8, 0x80000000, 0x3D2C1B0A, 0x0000004E, 0});
const std::string kOld = "existing output\n";

// The table asciiload makes of the text in a.txt, at address 1000.
Case loads(const char *name, const std::string &data, std::vector<uint32_t> payload,
           uint32_t byteCount) {
  // The byte count is passed in rather than derived from payload, so a row states both: two
  // payload words go with 8. Without payload the table is still written, as 0x1000, 0, 0x1000, 0.
  std::vector<uint32_t> words = {0x1000, byteCount, 0x1000};
  words.insert(words.end(), payload.begin(), payload.end());
  words.push_back(0);
  return Case(name)
      .run({"a.txt", "b.kel"})
      .file("a.txt", "line one\n@@1000\n" + data)
      .leaves("b.kel", kel(0x10000, words));
}

Case noAddress(const char *name, const std::string &text) {
  return Case(name)
      .run({"a.txt", "b.kel"})
      .file("a.txt", text)
      .file("b.kel", kOld)
      .exits(255)
      .says("asciiload: no address on line 2 of a.txt\n");
}

// The expected addresses follow from reading the number after the line's first two characters,
// whatever these are: @@1000 gives 0x1000, ab before a tab and -0x10 gives 0xFFFFFFF0, and 0xzz
// leaves zz, which is no number. Pairs form within an unbroken run of digits, so ABCDE,F0 yields
// AB, CD and F0 while the E is lost. The -swap flag may stand anywhere, and twice counts as once.
// In folder_as_input the file d/x is there only to make d a folder.
const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("five_bytes").run({"a.txt", "b.kel"}).file("a.txt", kFive).leaves("b.kel", kFiveOut),
    Case("swap_first")
        .run({"-swap", "a.txt", "b.kel"})
        .file("a.txt", kFive)
        .leaves("b.kel", kFiveSwapped),
    Case("swap_between_twice")
        .run({"a.txt", "-swap", "-swap", "b.kel"})
        .file("a.txt", kFive)
        .leaves("b.kel", kFiveSwapped),
    Case("swap_last")
        .run({"a.txt", "b.kel", "-swap"})
        .file("a.txt", kFive)
        .leaves("b.kel", kFiveSwapped),
    loads("no_bytes", "no digit pairs here\n", {}, 0),
    loads("no_data_lines", "", {}, 0),
    loads("lower_case_is_no_digit", "0a1b\n", {}, 0),
    loads("odd_run_loses_its_last_digit", "AB C\nDE", {0xABDE0000}, 4),
    loads("digit_at_the_end_is_dropped", "ABC", {0xAB000000}, 4),
    loads("pairs_start_each_run", "ABCDE,F0", {0xABCDF000}, 4),
    loads("crlf_line_ends", "01 02\r\n03\r\n04\r\n05\r\n", {0x01020304, 0x05000000}, 8),
    // fgets-sized lines: a first line of 130 characters or more spills into
    // the address line, an address line of 130 into the data.
    Case("long_first_line")
        .run({"a.txt", "b.kel"})
        .file("a.txt", std::string(130, 'L') + "0x00002000\nAB\n")
        .leaves("b.kel", kel(0x10000, {0x2000, 4, 0x2000, 0xAB000000, 0})),
    Case("long_address_line")
        .run({"a.txt", "b.kel"})
        .file("a.txt", "x\n0x2000" + std::string(124, ' ') + "ABCD\n")
        .leaves("b.kel", kel(0x10000, {0x2000, 4, 0x2000, 0xABCD0000, 0})),
    Case("address_as_scanned")
        .run({"a.txt", "b.kel"})
        .file("a.txt", "x\nab\t-0x10 zz\n")
        .leaves("b.kel", kel(0x10000, {0xFFFFFFF0, 0, 0xFFFFFFF0, 0})),
    Case("address_prefix_alone_is_zero")
        .run({"a.txt", "b.kel"})
        .file("a.txt", "x\n..0xg\n")
        .leaves("b.kel", kel(0x10000, {0, 0, 0, 0})),
    Case("same_file_in_and_out")
        .run({"a.txt", "a.txt"})
        .file("a.txt", kFive)
        .leaves("a.txt", kFiveOut),
    noAddress("one_line_only", "bytes\n"),
    noAddress("empty_file", ""),
    noAddress("address_line_too_short", "bytes\n\nAB\n"),
    noAddress("no_number_on_the_address_line", "bytes\n0xzz\nAB\n"),
    Case("address_above_32_bits")
        .run({"a.txt", "b.kel"})
        .file("a.txt", "x\n0x123456789\n")
        .exits(255)
        .says("asciiload: address on line 2 of a.txt does not fit 32 bits\n"),
    Case("swap_only").run({"-swap"}).exits(255).says("asciiload: input file not specified\n"),
    Case("one_file")
        .run({"a.txt", "-swap"})
        .exits(255)
        .says("asciiload: output file not specified\n"),
    Case("third_file")
        .run({"a.txt", "b.kel", "-c", "-d"})
        .exits(255)
        .says("asciiload: unknown arg -c\n"),
    Case("missing_input_keeps_output")
        .run({"none.txt", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("asciiload: Could not open file none.txt for reading\n"),
    Case("folder_as_input")
        .run({"d", "b.kel"})
        .file("d/x", "")
        .exits(255)
        .says("asciiload: error reading input data file d\n"),
    Case("output_folder_missing")
        .run({"a.txt", "no/b.kel"})
        .file("a.txt", kFive)
        .exits(255)
        .says("asciiload error: Could not open output file no/b.kel\n"),
    Case("full_disk")
        .run({"a.txt", "/dev/full"})
        .file("a.txt", kFive)
        .exits(255)
        .says("asciiload: error writing output file /dev/full\n"),
    Case("closed_pipe")
        .run({"a.txt", "/dev/stdout"})
        .file("a.txt", kFive)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("asciiload: error writing output file /dev/stdout\n"),
};

KT_CASES(asciiload, kCases);

// This many bytes must be accepted and one more refused; it is a multiple of 4, so the largest
// payload needs no filling up.
const size_t kLimit = 6291456;

// Digit pairs for n bytes counting 00, 01, ..., FF, 00, ..., 32 to a line.
std::string byteText(size_t n) {
  std::string s = "limit\n0x100\n";
  s.reserve(s.size() + n * 3);
  for (size_t i = 0; i < n; ++i) {
    s += "0123456789ABCDEF"[i >> 4 & 0xF];
    s += "0123456789ABCDEF"[i & 0xF];
    // A full line takes 32 * 3 = 96 characters, below the 130 at which the cases above expect a
    // line to split.
    s += i % 32 == 31 ? '\n' : ' ';
  }
  return s;
}

TEST(asciiload, TakesTheWholeLimit) {
  kt::Sandbox box;
  box.write("a.txt", byteText(kLimit));
  kt::Result r = box.run("asciiload", {"a.txt", "b.kel"});
  // Stops the test on failure, because the substr calls below need an output at least as long as
  // the parts they cut out.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = box.read("b.kel");
  // Only the word lines of this text are used: its first line counts five words and so differs
  // from the real output's.
  const std::string head =
      kel(0x10000, {0x100, static_cast<uint32_t>(kLimit), 0x100, 0x00010203, 0x04050607});
  // kLimit is a multiple of 256, so the last eight bytes are F8 to FF, followed by the closing
  // zero.
  const std::string tail = "0xf8f9fafb\n0xfcfdfeff\n0x00000000\n";
  EXPECT_EQ(out.compare(0, 16, "1651 1 10000 1 180004\n", 16), 0);
  EXPECT_EQ(out.size(), 22 + (kLimit / 4 + 4) * 11);
  EXPECT_EQ(out.substr(22, 55), head.substr(head.find('\n') + 1));
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(asciiload, RefusesOneByteMore) {
  kt::Sandbox box;
  box.write("a.txt", byteText(kLimit + 1));
  kt::Result r = box.run("asciiload", {"a.txt", "b.kel"});
  EXPECT_EQ(r.status, 255);
  // The message carries the count as read, 6291457, not rounded up to whole words.
  EXPECT_EQ(r.err, "Max input array size exceeded, byteCount 6291457\n");
  EXPECT_FALSE(box.exists("b.kel"));
}

}  // namespace
