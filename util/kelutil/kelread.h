// The data-file reader beyond readKelFile on a stream: a named input read
// whole, in parts at once, and the words of an input taken as they come.
// Part of the data-file library; not installed.
#ifndef KELREAD_H
#define KELREAD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kelio.h"
#include "kelstream.h"
#include "kelwords.h"

namespace kel {

// readKelFile on in: a large regular file is read whole, in parts at once
// on several processors, and anything else as a stream.
std::uint32_t *readKelFile(Input &in, int *nwords, std::uint32_t *addr);

// Where that reading splits a file: from what file size, at least how many
// lines to a part, and how many lines to one read (22 KiB by default, which
// the first-level cache holds). Tests make them small.
struct PartSizes {
  long long from;
  std::size_t partLines, chunkLines;
};
extern PartSizes partSizes;

// The format was defined around a 132-character fgets buffer: a read takes at
// most 131 characters, and the rest of a longer line counts as the next line.
constexpr std::size_t kLineMax = 131;

// Lines as fgets reads them, taken out of the stream's own buffer where it
// can be seen (kelstream.h).
class LineReader {
 public:
  explicit LineReader(std::FILE *str) : in_(str), simd_(bestSimd()) {}

  // The next line as fgets(buf, 132, str) would return it, line end
  // included; nullptr at the end of the input.
  const char *next(std::size_t &len);

  // Takes, straight from the buffer, the lines ahead that have the writers'
  // form: two characters other than a line end, eight digits and a line end,
  // for which the full scan would give the same word. Stops at the first
  // other line, at the end of the buffered bytes, or after max words; returns
  // how many it took.
  std::size_t quickWords(std::uint32_t *out, std::size_t max);

 private:
  Reading in_;
  Simd simd_;
  std::array<char, kLineMax + 1> line_;
};

// The words of a data file as they come, for a program that need not hold
// them all: its header, then its counted words a run at a time, each read
// and checked exactly as readKelFile reads and checks it.
class WordReader {
 public:
  // Holds the stream's lock until it is destroyed.
  explicit WordReader(std::FILE *str);
  ~WordReader();
  WordReader(const WordReader &) = delete;
  WordReader &operator=(const WordReader &) = delete;

  // Reads the header; false, and failed(), where readKelFile fails on it.
  bool header(std::uint32_t &addr, std::uint32_t &count);
  // Up to max of the next words into out: how many; 0 once every counted
  // word is taken, or at a failure.
  std::size_t take(std::uint32_t *out, std::size_t max);
  // Takes and drops the words left; true when the input is whole.
  bool drain();
  // readKelFile would have failed: a bad header or line, an input that
  // ends early, a read error.
  bool failed() const { return failed_; }
  // The words not taken yet.
  std::size_t left() const { return left_; }

 private:
  std::FILE *str_;
  LineReader lines_;
  std::size_t left_ = 0;
  bool failed_ = false;
};

}  // namespace kel

#endif
