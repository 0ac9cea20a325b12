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

// allocLarge of n words, prefaulted. n == 0 still gives a block, not null.
Words allocWords(std::size_t n);

// Starts the run as startIo does and gives standard input and output large
// buffers. The first call in every main.
void start(const char *argv0);
// start(argv[0]) for a program that answers --help and --version with help.
// Given either as the first argument, the run ends here.
void start(int argc, char **argv, const Help &help);

// The argument after the option at av[i], stepping i over it; null when the
// option is the last one. The value is taken as it is, even when it looks
// like an option. Most programs then use the standard stream for a file
// option without a value.
inline const char *optionValue(int ac, char **av, int &i) {
  return ++i < ac ? av[i] : nullptr;
}

// A number argument: "0x" then hexadecimal, otherwise signed decimal; text
// after the number is ignored. False when no number can be scanned or it does
// not fit 32 bits (decimal: the signed range).
bool scanNumber(const char *text, std::uint32_t &value);
// scanNumber of an option's value (null when the option was last). Reports
// "invalid number" for option when it fails.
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

// Reads the data file fname, or standard input when fname is null. Returns
// its words, with their count in n and the load address in addr, or null
// after the program's message.
Words readData(const char *fname, int &n, std::uint32_t &addr, const ReadTexts &says = {});

// A program's messages for a named output file that fails it: formats for
// fail() whose one %s names the file. Standard output always has
// "error writing standard output".
struct WriteTexts {
  WriteTexts(const char *open = kCannotWrite, const char *write = kCannotWrite)
      : cannotOpen(open), cannotWrite(write) {}
  const char *cannotOpen;   // it cannot be opened
  const char *cannotWrite;  // a write, the flush, the close or the rename failed
};

// Opens the output fname (null: standard output), runs put on its stream
// (put returns 0 or -1, as the writers do), and finishes the output. Returns
// 0, or -1 after the program's message.
template <typename Put>
int writeOutput(const char *fname, const WriteTexts &says, Put put) {
  Output out;
  if (!out.open(fname)) return writeError(fname, says.cannotOpen);
  return out.finish(put(out.get()), says.cannotWrite);
}

// Writes the pieces' words, one after another, as the data file fname, with
// load address addr and, where upper, upper-case digits; as writeOutput.
int writeData(const char *fname, const Piece *pieces, std::size_t count, std::uint32_t addr,
              const WriteTexts &says = {}, bool upper = false);
// The same into an output already open, which it finishes.
int writeData(Output &out, const Piece *pieces, std::size_t count, std::uint32_t addr,
              const WriteTexts &says = {}, bool upper = false);

// writeData of the n words.
inline int writeData(const char *fname, const std::uint32_t *data, int n, std::uint32_t addr,
                     const WriteTexts &says = {}) {
  const Piece all{data, n > 0 ? static_cast<std::size_t>(n) : 0};
  return writeData(fname, &all, 1, addr, says);
}

// Where a rewrite puts its output's words, in order.
class WordSink {
 public:
  virtual void put(const std::uint32_t *w, std::size_t n) = 0;
  void put(std::uint32_t w) { put(&w, 1); }
  // The word w, n times.
  void fill(std::uint32_t w, std::uint64_t n);

 protected:
  ~WordSink() = default;
};

// How a program makes its output's words from its input's, a run of words at
// a time, so that an input of any size need not be held whole. rewrite()
// calls plan first. It calls change on each run of words in turn; where the
// input is held whole, on all of it at once, except that the last word and
// the padding after it come in a call of their own. It calls begin before
// the first put, put for each run in turn, and end after the last. The calls
// never overlap, but may come from different threads.
class Rewrite {
 public:
  virtual ~Rewrite() = default;

  // Sets the output's load address and word count; on the call they hold the
  // input's. False when the program refuses an input of that count.
  virtual bool plan(std::uint32_t & /*addr*/, std::uint32_t & /*count*/) { return true; }
  // Changes in place the n words that start at index at of the input. False
  // when the program refuses them.
  virtual bool change(std::uint32_t * /*w*/, std::size_t /*n*/, std::uint64_t /*at*/) {
    return true;
  }
  // Put the words before the changed ones, the changed ones, and the words
  // after them.
  virtual void begin(WordSink &) {}
  virtual void put(WordSink &out, const std::uint32_t *w, std::size_t n) { out.put(w, n); }
  virtual void end(WordSink &) {}
  // Prints the program's message for a refused input; returns kFailure.
  virtual int refuse() { return kFailure; }

  // How many zero words to add at the end of the input, at most 2; plan sets
  // it (1 to make an odd count even).
  std::uint32_t pad = 0;
  // Upper-case digits in the output.
  bool upper = false;
};

// Reads the data file inname (null: standard input), rewrites its words with
// r and writes the data file outname (null: standard output), with the
// program's messages. Returns 0 or -1.
//
// Where outname is written as a hidden file and renamed into place, the
// words are read, changed and written as they come, in fixed memory. A fault
// found late still leaves no output, and gives the message it would give had
// the input been read first: a bad input its read message, a refusal the
// refusal's. Elsewhere the input is read whole before anything is written
// (a large file in parts at once on several processors), so that a bad input
// leaves standard output empty and a file written in place untouched.
int rewrite(const char *inname, const char *outname, Rewrite &r, const ReadTexts &reads = {},
            const WriteTexts &writes = {});
// The same on an input and an output already open, with one message for
// each (halfrot, which opens both as it parses its command line).
int rewrite(Input &in, Output &out, Rewrite &r, const char *cannotRead);

// Reads the data file fname (null: standard input) for its header alone. It
// checks every word as readData does, but holds none. False after the
// program's message.
bool checkData(const char *fname, int &n, std::uint32_t &addr, const ReadTexts &says = {});

// The rewrite that wordpair and quadrev share: transform on the words in
// pairs, an odd count first made even by a zero word at the end. An input
// whose raised count would be too large is refused.
class Pairs : public Rewrite {
 public:
  explicit Pairs(void (*transform)(std::uint32_t *data, int nwords)) : transform_(transform) {}
  bool plan(std::uint32_t &addr, std::uint32_t &count) override;
  bool change(std::uint32_t *w, std::size_t n, std::uint64_t at) override;
  int refuse() override;

 private:
  void (*transform_)(std::uint32_t *, int);
  int count_ = 0;
};

// rewrite() with Pairs, and those programs' messages.
int rewritePairs(const char *infile, const char *outfile,
                 void (*transform)(std::uint32_t *data, int nwords));

}  // namespace kel

#endif
