// chunksum's checksum and its cut into blocks. They live apart from its main
// so that the fuzz target and the tests check the code the program runs.
#ifndef CHUNKSUM_H
#define CHUNKSUM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelwalk.h"

namespace chunksum {

// 16-bit ones' complement addition with end-around carry.
inline uint32_t onesComplementAdd(uint32_t value1, uint32_t value2) {
  uint32_t result = value1 + value2;
  result = (result >> 16) + (result & 0xFFFF);
  result = result + (result >> 16);
  return result & 0xFFFF;
}

// Fills the low half (still 0) of the header word at block with the
// block's checksum; the header's upper half holds the block's size in bytes.
// The plain sum of the halfwords needs one fold with end-around carry: a
// block holds at most 32766 halfwords, and their sum fits 32 bits.
inline void addChkSum(uint32_t *block) {
  const uint32_t lw = (block[0] >> 16) / 4;
  const uint64_t sum = kel::halfwordSum(block, lw);
  const uint32_t chksum =
      onesComplementAdd(static_cast<uint32_t>(sum >> 16), static_cast<uint32_t>(sum & 0xFFFF));
  block[0] |= ~chksum & 0xFFFF;
}

// Cuts words into blocks of blockBytes (8 to 65532, a multiple of 4) as they
// arrive, a run at a time. Each block is a header word and then the next
// words up to the block's size; the last block is filled out with zeros.
class Blocks {
 public:
  explicit Blocks(int blockBytes)
      : bytes_(static_cast<uint32_t>(blockBytes)), payload_(bytes_ / 4 - 1) {}

  // Adds the next n words; each block they fill goes to out.put(words,
  // count).
  template <typename Out>
  void add(const uint32_t *w, std::size_t n, Out &out) {
    while (n) {
      const std::size_t take = std::min(payload_ - fill_, n);
      std::memcpy(&block_[1 + fill_], w, take * sizeof *w);
      fill_ += take;
      w += take;
      n -= take;
      if (fill_ == payload_) seal(out);
    }
  }
  // The last block, if words are waiting for one.
  template <typename Out>
  void finish(Out &out) {
    if (fill_ == 0) return;
    std::memset(&block_[1 + fill_], 0, (payload_ - fill_) * sizeof block_[0]);
    seal(out);
  }

 private:
  template <typename Out>
  void seal(Out &out) {
    block_[0] = bytes_ << 16;
    addChkSum(block_);
    out.put(block_, payload_ + 1);
    fill_ = 0;
  }

  uint32_t bytes_;
  std::size_t payload_;
  std::size_t fill_ = 0;  // payload words waiting
  uint32_t block_[65536 / 4];
};

}  // namespace chunksum

#endif
