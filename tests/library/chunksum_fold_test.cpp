// chunksum's checksum, summed plainly and folded once, against the serial
// end-around-carry addition halfword by halfword, on blocks whose sums meet
// every multiple of FFFF and the 32-bit edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chunksum.h"

namespace {

using chunksum::addChkSum;
using chunksum::onesComplementAdd;

uint32_t serialSum(const std::vector<uint32_t> &block) {
  uint32_t chksum = 0;
  for (uint32_t w : block) {
    chksum = onesComplementAdd(chksum, w >> 16);
    chksum = onesComplementAdd(chksum, w & 0xFFFF);
  }
  return ~chksum & 0xFFFF;
}

// The checksum that addChkSum puts in the low half of the header word.
uint32_t folded(std::vector<uint32_t> block) {
  addChkSum(block.data());
  return block[0] & 0xFFFF;
}

// A block of words whose header holds its size in bytes in the upper half and
// 0 in the low half.
std::vector<uint32_t> blockOf(std::size_t words, uint32_t fill) {
  std::vector<uint32_t> b(words, fill);
  b[0] = static_cast<uint32_t>(words * 4) << 16;
  return b;
}

TEST(ChunksumFold, EqualsTheSerialSum) {
  // All zero, all ones, and the largest block of ones, whose sum is the
  // largest the fold meets.
  for (std::size_t words : {2u, 3u, 256u, 16383u}) {
    for (uint32_t fill : {0u, 1u, 0xFFFFu, 0xFFFF0000u, 0xFFFFFFFFu, 0x8000u, 0x7FFF8001u}) {
      std::vector<uint32_t> b = blockOf(words, fill);
      EXPECT_EQ(folded(b), serialSum(b)) << words << " words of " << fill;
    }
  }
  // Blocks whose halfwords, header included, sum to k * FFFF and one on
  // either side, up to the largest block's largest sum.
  for (std::size_t words : {2u, 5u, 16383u}) {
    const uint64_t header = words * 4, most = header + (words - 1) * 2 * 0xFFFFu;
    for (uint64_t k = 1; k * 0xFFFF <= most + 1; k += words < 100 ? 1 : 97) {
      for (int delta : {-1, 0, 1}) {
        uint64_t left = k * 0xFFFF + static_cast<uint64_t>(delta) - header;
        if (k * 0xFFFF + static_cast<uint64_t>(delta) > most) continue;
        std::vector<uint32_t> b = blockOf(words, 0);
        for (std::size_t i = 1; i < words; ++i) {
          uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFF));
          left -= hi;
          uint32_t lo = static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFF));
          left -= lo;
          b[i] = hi << 16 | lo;
        }
        EXPECT_EQ(folded(b), serialSum(b)) << words << " words, " << k << " * FFFF " << delta;
      }
    }
  }
  std::mt19937 rng(17);
  const uint32_t pick[] = {0, 0xFFFF, 0xFFFF0000, 0xFFFFFFFF, 1, 0x10000};
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint32_t> b = blockOf(2 + rng() % 600, 0);
    for (std::size_t i = 1; i < b.size(); ++i) b[i] = rng() % 3 ? pick[rng() % 6] : rng();
    EXPECT_EQ(folded(b), serialSum(b)) << "round " << round;
  }
}

}  // namespace
