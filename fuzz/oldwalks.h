// The walks as the programs had them before the shared cursor, word for word,
// as an oracle for the code that replaced them.
#ifndef KEL_FUZZ_OLDWALKS_H
#define KEL_FUZZ_OLDWALKS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kelutil.h"

namespace old {

// Reverses the four bytes of a word: 0x11223344 becomes 0x44332211.
inline uint32_t swap(uint32_t x) {
  return x >> 24 | (x >> 8 & 0xFF00) | (x << 8 & 0xFF0000) | x << 24;
}

struct Stream {
  enum Fault {
    none,
    noEntryWord,
    pastEnd,
    noClosingZero,
    noEntrySection,
    entryTwice,
    afterClosingZero,
  } fault;
  // What at holds depends on fault: the index of the word where the walk stopped, but for
  // noEntrySection the entry address itself.
  uint32_t at;
  // Set for two faults: the index of the first entry section for entryTwice, and that of the
  // closing zero for afterClosingZero.
  uint32_t before;
  uint32_t entry, entryEnd, closing;
};

struct Flags {
  bool hdr, data;
};

inline void swapSection(uint32_t *w, uint64_t s, Flags swaps) {
  // The length is read before the header is swapped, as it could not be used afterwards. A length
  // of 1 to 3 gives no payload words.
  const uint32_t payload = w[s] >> 2;
  if (swaps.hdr) {
    w[s] = swap(w[s]);
    w[s + 1] = swap(w[s + 1]);
  }
  if (swaps.data) {
    for (uint32_t i = 0; i < payload; ++i) w[s + 2 + i] = swap(w[s + 2 + i]);
  }
}

// Walks the sections after the entry word, swapping each once its length and address have been
// read and its end checked. A fault found later therefore leaves the earlier sections swapped.
// Faults of structure win over entryTwice, which is held back until the closing zero is reached.
inline Stream entryLast(uint32_t *inData, int n, Flags swaps) {
  if (n < 1) return {Stream::noEntryWord, 0, 0, 0, 0, 0};
  Stream r{Stream::none, 0, 0, 0, 0, 0};
  const uint32_t entry = inData[0];
  const uint64_t end = static_cast<uint64_t>(n);
  uint64_t idx = 1;
  bool found = false;
  Stream twice = r;
  for (;;) {
    if (idx >= end) return {Stream::noClosingZero, static_cast<uint32_t>(idx), 0, 0, 0, 0};
    const uint32_t b = inData[idx];
    if (b == 0) break;
    const uint64_t next = idx + 2 + (b >> 2);
    if (next > end) return {Stream::pastEnd, static_cast<uint32_t>(idx), 0, 0, 0, 0};
    const uint32_t a = inData[idx + 1];
    // Unsigned subtraction tests both bounds at once. With a = 0x100 and b = 8, entry 0x104 gives
    // 4 and is inside; entry 0xFC wraps to 0xFFFFFFFC and is outside.
    if (entry - a < b) {
      if (!found) {
        found = true;
        r.entry = static_cast<uint32_t>(idx);
        r.entryEnd = static_cast<uint32_t>(next);
      } else if (twice.fault == Stream::none) {
        twice = {Stream::entryTwice, static_cast<uint32_t>(idx), r.entry, 0, 0, 0};
      }
    }
    swapSection(inData, idx, swaps);
    idx = next;
  }
  if (!found) return {Stream::noEntrySection, entry, 0, 0, 0, 0};
  if (twice.fault != Stream::none) return twice;
  r.closing = static_cast<uint32_t>(idx);
  for (uint64_t k = idx + 1; k < end; ++k) {
    if (inData[k] != 0)
      return {Stream::afterClosingZero, static_cast<uint32_t>(k), r.closing, 0, 0, 0};
  }
  return r;
}

// The index of the closing zero when the sections lead to one and only zeros follow it; in other
// cases n - 1.
inline int joinAt(const uint32_t *d, int n) {
  const uint64_t end = static_cast<uint64_t>(n);
  uint64_t idx = 1;
  while (idx < end && d[idx] != 0) {
    idx += 2 + (d[idx] >> 2);
    if (idx > end) return n - 1;
  }
  if (idx >= end) return n - 1;
  for (uint64_t k = idx + 1; k < end; ++k) {
    if (d[k] != 0) return n - 1;
  }
  return static_cast<int>(idx);
}

inline int bodyFlip(uint32_t *data, int n) {
  const uint64_t end = n < 0 ? 0 : static_cast<uint64_t>(n);
  int sections = 0;
  uint64_t p = 1;
  while (p < end && data[p] != 0) {
    // Rounds up, unlike the walks above: 5 bytes take 2 words. The sum is made in 64 bits, since a
    // length near the 32-bit limit would wrap.
    const uint64_t secSizeWords = (static_cast<uint64_t>(data[p]) + 3) >> 2;
    const uint64_t first = p + 2;
    // A section that runs past the end is flipped up to the end and still counted.
    const uint64_t last = first + secSizeWords < end ? first + secSizeWords : end;
    if (first < last) kelEndianSwap(data + first, static_cast<int>(last - first));
    p = first + secSizeWords;
    ++sections;
  }
  return sections;
}

inline bool shiftLengths(uint32_t *data, uint32_t dsize, uint32_t &bad) {
  for (uint64_t idx = 0; idx < dsize;) {
    const uint32_t v = data[idx];
    // A length counts its own word, so one below 4 would give a step of zero and the loop would
    // never end. Lengths before the bad one are already shifted.
    if (v < 4) {
      bad = static_cast<uint32_t>(idx);
      return false;
    }
    data[idx] = v << 16;
    idx += v >> 2;
  }
  return true;
}

struct Fault {
  enum Kind { none, belowFour, notWhole, pastEnd } kind = none;
  int idx = 0;
  uint32_t len = 0;
};

// Returns the first packet whose length breaks a rule, or kind none. The tests run in order, so 2
// is belowFour and 6 is notWhole. The 64-bit index keeps the sum with a large length from
// overflowing.
inline Fault checkPackets(const uint32_t *data, int nwords) {
  for (int64_t idx = 0; idx < nwords;) {
    const uint32_t segLen = data[idx];
    Fault f{Fault::none, static_cast<int>(idx), segLen};
    if (segLen < 4)
      f.kind = Fault::belowFour;
    else if (segLen % 4 != 0)
      f.kind = Fault::notWhole;
    else if (idx + (segLen >> 2) > nwords)
      f.kind = Fault::pastEnd;
    if (f.kind != Fault::none) return f;
    idx += segLen >> 2;
  }
  return Fault{};
}

template <typename Put>
bool carvePackets(uint32_t *data, int nwords, bool halfrot, Put put) {
  // Needs lengths that checkPackets accepts, since nothing is checked here. A length of 12 gives 2
  // payload words and a step of 3. The payload stays in data and is rotated in place before put
  // sees it.
  for (int idx = 0, i = 0; idx < nwords; ++i) {
    const uint32_t segLen = data[idx];
    const int count = static_cast<int>((segLen - 1) >> 2);
    uint32_t *payload = data + idx + 1;
    if (halfrot) kelHalfrot(payload, count);
    if (!put(i, payload, count)) return false;
    idx += static_cast<int>(segLen >> 2);
  }
  return true;
}

inline uint32_t onesComplementAdd(uint32_t value1, uint32_t value2) {
  uint32_t result = value1 + value2;
  result = (result >> 16) + (result & 0xFFFF);
  // The first fold can carry again, so the carry is added once more: 0xFFFF + 2 is 0x10001, which
  // folds to 2.
  result = result + (result >> 16);
  return result & 0xFFFF;
}

// The upper half of the first word holds the block's length in bytes; the lower half must be zero,
// as it is summed and then ORed into. For 0x00080000, 0x00010002 the sum is 11, and the first word
// becomes 0x0008FFF4.
inline void addChkSum(uint32_t *block) {
  uint32_t lb = block[0] >> 16;
  uint32_t lw = lb / 4;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < lw; ++i) sum += (block[i] >> 16) + (block[i] & 0xFFFF);
  uint32_t chksum = onesComplementAdd(sum >> 16, sum & 0xFFFF);
  block[0] |= ~chksum & 0xFFFF;
}

inline void cutBlocks(uint32_t *data, int n, int outWords, int blockBytes) {
  if (blockBytes < 8 || blockBytes >= 65536 || blockBytes % 4) return;
  const std::size_t payload = static_cast<std::size_t>(blockBytes / 4 - 1);
  const std::size_t inWords = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t nblocks =
      outWords > 0 ? static_cast<std::size_t>(outWords / (blockBytes / 4)) : 0;
  if (inWords > nblocks * payload) return;
  // Works from the last block down, because each payload moves up by i + 1 words and would
  // otherwise overwrite input not yet moved. With 16-byte blocks, 5 words in and 8 out, words 3
  // and 4 go to 5 and 6, word 7 is zeroed, then words 0 to 2 go to 1 to 3.
  for (std::size_t i = nblocks; i-- > 0;) {
    const std::size_t sp = i * payload, bp = i * (payload + 1);
    const std::size_t take = sp < inWords ? std::min(inWords - sp, payload) : 0;
    if (take) std::memmove(&data[bp + 1], &data[sp], take * sizeof *data);
    std::memset(&data[bp + 1 + take], 0, (payload - take) * sizeof *data);
    data[bp] = static_cast<uint32_t>(blockBytes) << 16;
    addChkSum(&data[bp]);
  }
}

}  // namespace old

#endif
