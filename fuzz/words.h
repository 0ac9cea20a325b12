// Fuzz input read as a word array for the walks. The first byte holds flags
// for the target; its low bit picks the form of the rest: four bytes to a
// word (little-endian), or one byte to a word, so that small byte counts and
// lengths, and with them well-formed tables, come often.
#ifndef KEL_FUZZ_WORDS_H
#define KEL_FUZZ_WORDS_H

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

}  // namespace fuzz

#endif
