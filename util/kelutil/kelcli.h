// What the programs share beyond the data-file library: numeric arguments,
// ownership of word arrays, and the reading and writing of a data file with
// each program's own messages.
#ifndef KELCLI_H
#define KELCLI_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kelhelp.h"
#include "kelio.h"
#include "kelread.h"
#include "kelutil.h"
#include "kelwrite.h"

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

// Starts the run as startIo does, argv0 the program name for messages, and
// gives standard input and output large buffers. The first call in every
// main.
void start(const char *argv0);
// start(argv[0]) for a program that answers --help and --version with help:
// given either as the first argument, the run ends here.
void start(int argc, char **argv, const Help &help);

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

// A program's messages for a data file it cannot read: formats for fail()
// whose one %s, if any, names the file, or standard input (see readError).
// One text may serve both.
struct ReadTexts {
  ReadTexts(const char *both = kCannotRead) : cannotOpen(both), cannotRead(both) {}
  ReadTexts(const char *open, const char *read) : cannotOpen(open), cannotRead(read) {}
  const char *cannotOpen;  // the file cannot be opened
  const char *cannotRead;  // it is not a data file, or reading it failed
};

// Reads the data file fname, or standard input when fname is null: its words,
// with their count in n and the load address in addr; null after the
// program's message.
Words readData(const char *fname, int &n, std::uint32_t &addr, const ReadTexts &says = {});
// The same on an input already open, whose reading has one message.
Words readData(Input &in, int &n, std::uint32_t &addr, const char *cannotRead);

// A program's messages for a named output file that fails it: formats for
// fail() whose one %s names the file. Standard output always has
// "error writing standard output".
struct WriteTexts {
  WriteTexts(const char *open = kCannotWrite, const char *write = kCannotWrite)
      : cannotOpen(open), cannotWrite(write) {}
  const char *cannotOpen;   // it cannot be opened
  const char *cannotWrite;  // a write, the flush, the close or the rename failed
};

// Opens the output fname (null: standard output), runs put on its stream,
// which returns 0 or -1 as the writers do, and finishes the output; 0 or -1
// after the program's message.
template <typename Put>
int writeOutput(const char *fname, const WriteTexts &says, Put put) {
  Output out;
  if (!out.open(fname)) return writeError(fname, says.cannotOpen);
  return out.finish(put(out.get()), says.cannotWrite);
}

// writeOutput of the data file of the n words with load address addr.
inline int writeData(const char *fname, const std::uint32_t *data, int n, std::uint32_t addr,
                     const WriteTexts &says = {}) {
  return writeOutput(fname, says, [&](std::FILE *str) { return writeKelFile(str, data, n, addr); });
}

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
