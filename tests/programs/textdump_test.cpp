/*
 * Checks that textdump prints the words of an image as one unbroken run of hexadecimal digits,
 * eight to a word, in either byte order. Short expectations are written out by hand; for long
 * inputs manyWords makes the words and digits works out the text they must give. The rows also
 * cover where the input comes from, how options combine, and failures in reading and writing.
 */
#include <cstdio>

#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

// All eight bytes differ, so a swapped, lost or repeated byte shows in the output.
const std::vector<uint32_t> kWords = {0x12345678, 0x9abcdef0};
const std::string kImage = kel(0x800, kWords);
// The lowest byte of a word comes first, 0x12345678 giving 78563412; the words themselves keep
// their order.
const std::string kLittle = "78563412f0debc9a";
const std::string kBig = "123456789abcdef0";

// The same n gives the same words on each call, which lets a row build its input and its expected
// text separately. The arithmetic is unsigned, so it wraps at 32 bits with a defined result.
std::vector<uint32_t> manyWords(std::size_t n) {
  std::vector<uint32_t> w(n);
  uint32_t x = 0x2545F491;
  for (auto &v : w) v = x = x * 1664525u + 1013904223u;
  return w;
}

std::string digits(const std::vector<uint32_t> &words, bool little) {
  std::string s;
  char buf[16];
  for (uint32_t w : words) {
    // Reverses the four bytes: for 0x12345678 the terms are 0x12, 0x3400, 0x560000 and 0x78000000,
    // together 0x78563412.
    if (little) w = (w >> 24) | ((w >> 8) & 0xff00) | ((w << 8) & 0xff0000) | (w << 24);
    // Padding to eight digits keeps leading zeros, without which the word boundaries would be
    // lost.
    std::snprintf(buf, sizeof buf, "%08x", w);
    s += buf;
  }
  return s;
}

// Little endian is the default, and the last of -le and -be decides. Without a file name the image
// is read from standard input.
const Case kCases[] = {
    Case("little_endian_by_default").run({"a.kel"}).file("a.kel", kImage).prints(kLittle),
    Case("little_endian").run({"-le", "a.kel"}).file("a.kel", kImage).prints(kLittle),
    Case("big_endian").run({"a.kel", "-be"}).file("a.kel", kImage).prints(kBig),
    Case("last_order_counts_le").run({"-be", "-le"}).input(kImage).prints(kLittle),
    Case("last_order_counts_be").run({"-le", "-be"}).input(kImage).prints(kBig),
    Case("standard_input").input(kImage).prints(kLittle),
    Case("leading_zeros_kept")
        .run({"-be"})
        .input(kel(0, {0, 1, 0x00ab0000}))
        .prints("000000000000000100ab0000"),
    Case("no_words_print_nothing").input(kel(0x800, {})).prints(""),
    // Digits are formatted in chunks; this crosses a chunk boundary.
    Case("many_words")
        .run({"-be"})
        .input(kel(0, manyWords(8193)))
        .prints(digits(manyWords(8193), false)),
    Case("many_words_little")
        .input(kel(0, manyWords(20000)))
        .prints(digits(manyWords(20000), true)),
    Case("dash_name_is_a_file").run({"-x"}).file("-x", kImage).prints(kLittle),
    Case("second_file_name")
        .run({"a.kel", "-be", "b.kel"})
        .file("a.kel", kImage)
        .exits(255)
        .says("textdump: unknown argument b.kel\n"),
    Case("missing_input")
        .run({"none.kel"})
        .exits(255)
        .says("textdump: Failed to read input data\n"),
    Case("malformed_input")
        .run({"a.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n0x2\n")
        .exits(255)
        .says("textdump: Failed to read input data\n"),
    Case("malformed_standard_input")
        .input("1651 1 0 1 1\nxx\n")
        .exits(255)
        .says("textdump: Failed to read input data\n"),
    Case("full_standard_output")
        .input(kImage)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("textdump: error writing standard output\n"),
    Case("closed_pipe")
        .input(kel(0, manyWords(20000)))
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("textdump: error writing standard output\n"),
};

KT_CASES(textdump, kCases);

}  // namespace
