// UF2 blocks made for tests: each 512 bytes, its header's little-endian
// words, the payload, zeros after it and the final magic number. A block is
// RP2040's, the only one of its run, unless told otherwise.
#ifndef KEL_TESTS_UF2_H
#define KEL_TESTS_UF2_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kt {

constexpr uint32_t kRp2040 = 0xe48bff56;

struct Uf2 {
  Uf2(uint32_t at, std::string bytes) : addr(at), payload(std::move(bytes)) {}
  // Block number n of a run of count.
  Uf2 &of(uint32_t n, uint32_t c) {
    number = n;
    count = c;
    return *this;
  }
  Uf2 &family(uint32_t id) {
    familyId = id;
    return *this;
  }
  // The flags word; 0 has no family.
  Uf2 &flagged(uint32_t f) {
    flags = f;
    return *this;
  }
  // The payload size word, where it is not the payload's.
  Uf2 &sized(uint32_t n) {
    size = static_cast<int64_t>(n);
    return *this;
  }

  std::string bytes() const {
    std::string b(512, '\0');
    const uint32_t words[] = {
        0x0a324655,
        0x9e5d5157,
        flags,
        addr,
        size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size),
        number,
        count,
        familyId};
    for (int k = 0; k < 8; ++k) put(b, 4 * k, words[k]);
    b.replace(32, payload.size(), payload);
    put(b, 508, 0x0ab16f30);
    return b;
  }

  static void put(std::string &b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> 8 * i);
  }

  uint32_t addr;
  std::string payload;
  uint32_t number = 0, count = 1, familyId = kRp2040, flags = 0x2000;
  int64_t size = -1;
};

// The blocks one after another, as a file.
inline std::string uf2(const std::vector<Uf2> &blocks) {
  std::string s;
  for (const Uf2 &b : blocks) s += b.bytes();
  return s;
}

}  // namespace kt

#endif
