// What the programs share beyond the data-file library: messages with the
// program name, numeric arguments, checked output and ownership of word arrays.
#ifndef KELCLI_H
#define KELCLI_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kelhelp.h"
#include "kelio.h"

namespace kel {

// Owns a word array from malloc: the reader's arrays and the programs' own.
struct FreeWords {
  void operator()(std::uint32_t *p) const noexcept { std::free(p); }
};
using Words = std::unique_ptr<std::uint32_t[], FreeWords>;

// malloc of n words; never null for n == 0 unless memory is out.
Words allocWords(std::size_t n);

// Grows the n words of data to front + n + back words, the n words moved up
// by front, for a program that puts words around its input: the array grows
// in place rather than being copied into fresh memory. False, data as it was,
// when memory is out.
bool growAround(Words &data, std::size_t n, std::size_t front, std::size_t back);

// Records the program name for messages, starts the run as startIo does, and
// gives standard input and output large buffers. The first call in every
// main.
void start(const char *argv0);
// start(argv[0]) for a program that answers --help and --version with help:
// given either as the first argument, the run ends here.
void start(int argc, char **argv, const Help &help);
const char *name();

// Prints "<program>: " and the message to standard error; returns kFailure.
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints a usage text whose one "%s" is the program name; returns kFailure.
int usage(const char *fmt);

// The argument after the option at av[i], stepping i over it; null when the
// option is the last one.
inline const char *optionValue(int ac, char **av, int &i) {
  return ++i < ac ? av[i] : nullptr;
}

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
// Ends a write to out, opened for fname (null: standard output): commits it
// when the writer succeeded (writeResult 0), and reports a failed write,
// flush, close or rename; 0 or -1.
int finishOutput(Output &out, const char *fname, int writeResult);

// The run that firstflip and bodyflip share: reads the named input, applies
// transform to its words and writes them to the named output under the same
// header; 0 or -1, with the unreadable-input and write-error messages.
int rewriteWords(const char *inname, const char *outname,
                 void (*transform)(std::uint32_t *data, int nwords));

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

#endif
