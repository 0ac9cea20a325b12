// Fuzz input read as a word array for the walks. The first byte holds flags
// for the target; its low bit picks the form of the rest: four bytes to a
// word (little-endian), or one byte to a word, so that small byte counts and
// lengths, and with them well-formed tables, come often.
#ifndef KEL_FUZZ_WORDS_H
#define KEL_FUZZ_WORDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fuzz {

struct Input {
  unsigned flags = 0;  // the first byte without its low bit
  std::vector<uint32_t> words;
};

inline Input words(const uint8_t *data, std::size_t size) {
  Input in;
  if (size == 0) return in;
  in.flags = data[0] >> 1;
  const bool small = data[0] & 1;
  ++data;
  --size;
  if (small) {
    in.words.assign(data, data + size);
  } else {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
      in.words.push_back(uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 |
                         uint32_t{data[i + 2]} << 16 | uint32_t{data[i + 3]} << 24);
    }
  }
  return in;
}

// A heap copy of exactly the words, so that the sanitizer sees any step past
// the end.
inline std::unique_ptr<uint32_t[]> copy(const std::vector<uint32_t> &w) {
  std::unique_ptr<uint32_t[]> a(new uint32_t[w.size()]);
  for (std::size_t i = 0; i < w.size(); ++i) a[i] = w[i];
  return a;
}

// Calls f(words, count, at) on runs that together make the n words of w, each
// a heap copy of its own that is copied back after, as a program gets its
// input a run at a time; the runs' lengths come from flags, one word to a
// run among them. False as soon as f is.
template <typename F>
bool inRuns(std::vector<uint32_t> &w, unsigned flags, F f) {
  const std::size_t most = 1 + flags % 37;
  std::size_t at = 0, k = 0;
  do {
    const std::size_t n = std::min(w.size() - at, 1 + (k++ * 7 + flags) % most);
    std::vector<uint32_t> part(w.begin() + at, w.begin() + at + n);
    const auto run = copy(part);
    const bool ok = f(run.get(), n, at);
    for (std::size_t i = 0; i < n; ++i) w[at + i] = run[i];
    if (!ok) return false;
    at += n;
  } while (at < w.size());
  return true;
}

}  // namespace fuzz

#endif
