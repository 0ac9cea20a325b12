// What the programs share beyond the data-file library: messages with the
// program name, numeric arguments, checked output and ownership of word arrays.
#ifndef KELCLI_H
#define KELCLI_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kel {

// Owns a word array from malloc: the reader's arrays and the programs' own.
struct FreeWords {
  void operator()(std::uint32_t *p) const noexcept { std::free(p); }
};
using Words = std::unique_ptr<std::uint32_t[], FreeWords>;

// malloc of n words; never null for n == 0 unless memory is out.
Words allocWords(std::size_t n);

// Records the program name for messages and makes a closed pipe on the output
// a write error to report rather than a silent death.
void start(const char *argv0);
const char *name();

// Prints "<program>: " and the message to standard error; returns -1.
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints a usage text whose one "%s" is the program name; returns -1.
int usage(const char *fmt);

// A number argument: "0x" then hexadecimal, otherwise signed decimal, text
// after the number ignored. False when no number can be scanned or it does not
// fit 32 bits (decimal: the signed range).
bool scanNumber(const char *text, std::uint32_t &value);
// scanNumber of an option's value (null when the option was last), with
// "invalid number" reported for option when it fails.
bool numberArg(const char *text, const char *option, std::uint32_t &value);

// "error reading input data file", naming fname or standard input; -1.
int readError(const char *fname);
// "error writing output file" or "error writing standard output"; -1.
int writeError(const char *fname);
// Ends an output stream: a named file is closed, standard output flushed.
// Reports a failed write (writeResult != 0), flush or close; 0 or -1.
int closeOutput(std::FILE *str, const char *fname, int writeResult);

}  // namespace kel

// --- Words taken in pairs (wordpair, quadrev) ---
namespace kel {

// When nwords is odd, grows data by one word of 0 at its end and raises
// nwords. Reports a count that cannot grow or a failed realloc; 0 or -1, and
// data and nwords are unchanged on -1.
int padToEven(Words &data, int &nwords);

// The run that wordpair and quadrev share: reads the named input, makes its
// count even, applies transform to the words in pairs and writes the named
// output, with those programs' messages; 0 or -1.
int rewritePairs(const char *infile, const char *outfile,
                 void (*transform)(std::uint32_t *data, int nwords));

}  // namespace kel

// Hexadecimal text formatted by hand, for the programs that write words as
// text rather than as data files: a word is four table look-ups.
#include <array>
#include <cstring>

namespace kel {

namespace detail {
struct HexPairs {
  std::array<char, 512> digits;
  constexpr HexPairs() : digits() {
    const char *hex = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      digits[2 * i] = hex[i >> 4];
      digits[2 * i + 1] = hex[i & 15];
    }
  }
};
inline constexpr HexPairs kHexPairs{};
}  // namespace detail

// Writes the byte b as two lower-case digits at out; returns the end.
inline char *putHexByte(char *out, std::uint32_t b) {
  std::memcpy(out, &detail::kHexPairs.digits[2 * (b & 0xFF)], 2);
  return out + 2;
}

// Writes w as eight lower-case digits, most significant first, as "%08x"
// does; returns the end.
inline char *putHex32(char *out, std::uint32_t w) {
  out = putHexByte(out, w >> 24);
  out = putHexByte(out, w >> 16);
  out = putHexByte(out, w >> 8);
  return putHexByte(out, w);
}

}  // namespace kel

#endif
