// entrylast's walk of a boot table, apart from its main so that the fuzz
// target checks the code the program runs.
#ifndef ENTRYLAST_H
#define ENTRYLAST_H

#include <cstdint>

#include "kelwalk.h"
#include "kelwrite.h"

namespace entrylast {

inline uint32_t swap(uint32_t x) {
  return x >> 24 | (x >> 8 & 0xFF00) | (x << 8 & 0xFF0000) | x << 24;
}

struct Stream {
  // What is wrong with a table that entrylast refuses.
  enum Flaw {
    none,
    noEntryWord,
    pastEnd,
    noClosingZero,
    noEntrySection,
    entryTwice,
    afterClosingZero,
  } flaw;
  uint32_t at;      // word index of the flaw
  uint32_t before;  // the first section holding the entry, or the closing zero word
  // Without a flaw, as word indexes: the entry section, the word after it,
  // and the closing zero.
  uint32_t entry, entryEnd, closing;
};

struct Flags {
  bool hdr, data;
};

// Byte-reverses in place what the options ask of section s, all of which lies
// inside the input.
inline void swapSection(uint32_t *w, const kel::SectionAt &s, Flags swaps) {
  if (swaps.hdr) {
    w[s.word] = swap(w[s.word]);
    w[s.word + 1] = swap(w[s.word + 1]);
  }
  if (swaps.data) {
    for (uint64_t i = s.first(); i < s.next(); ++i) w[i] = swap(w[i]);
  }
}

// Walks the boot table inData[0..n), a byte count b covering b >> 2 payload
// words, byte-reversing its sections in place as the options ask, and finds
// where the section stream's parts stand in it: the sections in order, but
// the one that holds the entry address, which is held back to go at the end.
// Refused, after every flaw the walk itself finds: a second section holding
// the entry address, which would have to be left out, and a word other than
// 0 after the closing zero, which would be lost; the zero words that
// entryprefix leaves there are dropped.
inline Stream entryLast(uint32_t *inData, int n, Flags swaps) {
  if (n < 1) return {Stream::noEntryWord, 0, 0, 0, 0, 0};
  Stream r{Stream::none, 0, 0, 0, 0, 0};
  const uint32_t entry = inData[0];
  const uint64_t end = static_cast<uint64_t>(n);
  bool found = false;
  Stream twice = r;
  kel::SectionCursor sections(inData, end, 1, kel::Rounding::down);
  for (kel::SectionAt s; sections.next(s);) {
    if (s.cut) return {Stream::pastEnd, static_cast<uint32_t>(s.word), 0, 0, 0, 0};
    // E - A < B rather than A <= E < A + B: the sum wraps to 0 for a section
    // that ends at FFFFFFFF, which could then never hold the entry. A range
    // past FFFFFFFF goes on from 0.
    if (entry - s.addr < s.bytes) {
      if (!found) {
        found = true;
        r.entry = static_cast<uint32_t>(s.word);
        r.entryEnd = static_cast<uint32_t>(s.next());
      } else if (twice.flaw == Stream::none) {
        twice = {Stream::entryTwice, static_cast<uint32_t>(s.word), r.entry, 0, 0, 0};
      }
    }
    swapSection(inData, s, swaps);
  }
  if (!sections.closed()) {
    return {Stream::noClosingZero, static_cast<uint32_t>(sections.at()), 0, 0, 0, 0};
  }
  if (!found) return {Stream::noEntrySection, entry, 0, 0, 0, 0};
  if (twice.flaw != Stream::none) return twice;
  r.closing = static_cast<uint32_t>(sections.at());
  const uint64_t lost = kel::firstNonZero(inData, end, sections.at() + 1);
  if (lost < end) {
    return {Stream::afterClosingZero, static_cast<uint32_t>(lost), r.closing, 0, 0, 0};
  }
  return r;
}

inline constexpr uint32_t kClosingZeros[2] = {0, 0};

// The section stream of a walk without a flaw, as parts of the table's own
// words: the sections before the entry section, those after it, the entry
// section, the two closing zeros.
inline void streamParts(const uint32_t *inData, const Stream &s, kel::Piece parts[4]) {
  parts[0] = {inData + 1, s.entry - 1u};
  parts[1] = {inData + s.entryEnd, s.closing - s.entryEnd};
  parts[2] = {inData + s.entry, s.entryEnd - s.entry};
  parts[3] = {kClosingZeros, 2};
}

}  // namespace entrylast

#endif
