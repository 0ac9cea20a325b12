// The data-file reader beyond readKelFile on a stream: a large named input
// parsed in parts at once, and a reader that takes the words as they come.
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

// readKelFile on in. A large regular file is parsed in parts at once on
// several processors; anything else is read as a stream.
std::uint32_t *readKelFile(Input &in, int *nwords, std::uint32_t *addr);

// How that reading splits a file: the smallest file size read in parts, the
// fewest lines to a part, and the lines to one read (22 KiB by default, which
// the first-level cache holds). Tests make them small.
struct PartSizes {
  long long from;
  std::size_t partLines, chunkLines;
};
extern PartSizes partSizes;

// The format was defined around a 132-character fgets buffer: a read takes at
// most 131 characters, and the rest of a longer line counts as the next line.
constexpr std::size_t kLineMax = 131;

// Lines as fgets reads them, taken out of the stream's own buffer where
// kelstream.h can see it.
class LineReader {
 public:
  explicit LineReader(std::FILE *str) : in_(str), simd_(bestSimd()) {}

  // The next line as fgets(buf, 132, str) would return it, line end
  // included; nullptr at the end of the input.
  const char *next(std::size_t &len);

  // Takes the lines ahead that have the writers' form (see takeWordLines)
  // straight from the buffer. Stops at the first other line, at the end of
  // the buffered bytes, or after max words; returns how many it took.
  std::size_t quickWords(std::uint32_t *out, std::size_t max);

 private:
  Reading in_;
  Simd simd_;
  std::array<char, kLineMax + 1> line_;
};

// The words of a data file as they come, for a program that need not hold
// them all: the header, then the counted words a run at a time. Each is read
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
  // Takes up to max of the next words into out; returns how many. 0 once
  // every counted word is taken, or at a failure.
  std::size_t take(std::uint32_t *out, std::size_t max);
  // Takes and drops the words left; true when the input is whole.
  bool drain();
  // readKelFile would have failed: a bad header or line, an input that
  // ends early, or a read error.
  bool failed() const { return failed_; }
  std::size_t left() const { return left_; }

 private:
  std::FILE *str_;
  LineReader lines_;
  std::size_t left_ = 0;
  bool failed_ = false;
};

}  // namespace kel

#endif
