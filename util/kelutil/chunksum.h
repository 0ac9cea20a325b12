// chunksum's checksum and its cut into blocks, apart from its main so that
// the fuzz target and the tests check the code the program runs.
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
// checksum over the block, whose size in bytes the header's upper half holds:
// the plain sum of its halfwords, folded once with end-around carry. At most
// 32766 halfwords of FFFF fit 32 bits.
inline void addChkSum(uint32_t *block) {
  const uint32_t lw = (block[0] >> 16) / 4;
  const uint64_t sum = kel::halfwordSum(block, lw);
  const uint32_t chksum =
      onesComplementAdd(static_cast<uint32_t>(sum >> 16), static_cast<uint32_t>(sum & 0xFFFF));
  block[0] |= ~chksum & 0xFFFF;
}

// Cuts the n input words at the front of data, which holds outWords words,
// into blocks of blockBytes in place: as many whole blocks as outWords holds,
// payload slots past the last input word 0. The blocks are made from the last
// to the first, since each block's words lie at or above its input words and
// so above the input of the blocks before it. Stays inside the array whatever
// the counts; a size outside 8 .. 65532 or not a multiple of 4, or more input
// than the blocks hold, cuts nothing.
inline void cutBlocks(uint32_t *data, int n, int outWords, int blockBytes) {
  if (blockBytes < 8 || blockBytes >= 65536 || blockBytes % 4) return;
  const std::size_t payload = static_cast<std::size_t>(blockBytes / 4 - 1);
  const std::size_t inWords = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t nblocks =
      outWords > 0 ? static_cast<std::size_t>(outWords / (blockBytes / 4)) : 0;
  if (inWords > nblocks * payload) return;
  for (std::size_t i = nblocks; i-- > 0;) {
    const std::size_t sp = i * payload, bp = i * (payload + 1);
    const std::size_t take = sp < inWords ? std::min(inWords - sp, payload) : 0;
    if (take) std::memmove(&data[bp + 1], &data[sp], take * sizeof *data);
    std::memset(&data[bp + 1 + take], 0, (payload - take) * sizeof *data);
    data[bp] = static_cast<uint32_t>(blockBytes) << 16;
    addChkSum(&data[bp]);
  }
}

}  // namespace chunksum

#endif
