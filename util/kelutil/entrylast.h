// entrylast's walk of a boot table. It lives apart from its main so that the
// fuzz target checks the code the program runs.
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
  uint32_t at;      // word index of the flaw; for noEntrySection, the entry address
  uint32_t before;  // the first section holding the entry, or the closing zero word
  // Without a flaw, as word indexes: the entry section, the word after it,
  // and the closing zero.
  uint32_t entry, entryEnd, closing;
};

struct Flags {
  bool hdr, data;
};

// Byte-reverses in place the parts of section s that the options ask for.
// All of s must lie inside the input.
inline void swapSection(uint32_t *w, const kel::SectionAt &s, Flags swaps) {
  if (swaps.hdr) {
    w[s.word] = swap(w[s.word]);
    w[s.word + 1] = swap(w[s.word + 1]);
  }
  if (swaps.data) {
    for (uint64_t i = s.first(); i < s.next(); ++i) w[i] = swap(w[i]);
  }
}

// Walks the boot table inData[0..n) and byte-reverses its sections in place
// as the options ask; a byte count b covers b >> 2 payload words. Finds where
// the parts of the section stream stand: the sections in order, except the
// one that holds the entry address, which goes last. Once the walk itself
// finds no flaw, two more are refused: a second section holding the entry
// address, which would have to be left out, and a non-zero word after the
// closing zero, which would be lost. Zero words there, such as those that
// entryprefix leaves, are dropped.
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
    // that ends at 0xFFFFFFFF, which could then never hold the entry. A range
    // past 0xFFFFFFFF goes on from 0.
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
// section, and the two closing zeros.
inline void streamParts(const uint32_t *inData, const Stream &s, kel::Piece parts[4]) {
  parts[0] = {inData + 1, s.entry - 1u};
  parts[1] = {inData + s.entryEnd, s.closing - s.entryEnd};
  parts[2] = {inData + s.entry, s.entryEnd - s.entry};
  parts[3] = {kClosingZeros, 2};
}

// entryLast() of a table whose words arrive a run at a time, holding none of
// them: the same walk and the same verdict. The section stream goes out as
// the words come, byte-reversed as asked. The other sections go to one sink
// in order. The entry section goes to a sink of its own, started at its
// place in the stream, after all the other sections. That place, and the
// word count written before any word, assume that the table's closing zero
// is its last word; streamed() tells whether it was.
class Ahead {
 public:
  Ahead(uint64_t n, Flags swaps) : n_(n), swaps_(swaps) {}

  // Takes the k words from index at on; they follow those taken before. The
  // entry section's words go to entry, after entry.start(index) has given
  // the index of its first word in the stream. The other sections' words go
  // to sink.
  template <typename Sink, typename EntrySink>
  void take(uint32_t *w, std::size_t k, uint64_t at, Sink &sink, EntrySink &entry) {
    std::size_t i = 0;
    while (i < k) {
      const uint32_t v = w[i];
      switch (phase_) {
        case Phase::entryWord:
          entry_ = v;
          ++i;
          nextHeader();
          break;
        case Phase::bytes:
          if (v == 0) {
            closed_ = true;
            closing_ = walk_;
            phase_ = Phase::after;
          } else {
            cur_ = {};
            cur_.word = walk_;
            cur_.bytes = v;
            if (n_ - walk_ < 2) return stop(true);
            phase_ = Phase::addr;
          }
          ++i;
          break;
        case Phase::addr:
          cur_.addr = v;
          cur_.payload = kel::payloadWords(cur_.bytes, kel::Rounding::down);
          if (cur_.payload > n_ - walk_ - 2) return stop(true);
          ++i;
          startSection(entry);
          putHeader(sink, entry);
          walk_ = cur_.next();
          phase_ = Phase::payload;
          if (cur_.payload == 0) nextHeader();
          break;
        case Phase::payload: {
          const uint64_t end = cur_.next() - at;
          const std::size_t m = static_cast<std::size_t>((end < k ? end : k) - i);
          if (swaps_.data) {
            for (std::size_t j = i; j < i + m; ++j) w[j] = swap(w[j]);
          }
          put(w + i, m, sink, entry);
          i += m;
          if (at + i == cur_.next()) nextHeader();
          break;
        }
        case Phase::after:
          for (; i < k && lost_ == n_; ++i) {
            if (w[i] != 0) lost_ = at + i;
          }
          i = k;
          break;
        case Phase::stopped:
          i = k;
          break;
      }
    }
  }

  // Once every word is in: what entryLast() gives for the table.
  Stream verdict() const {
    if (n_ < 1) return {Stream::noEntryWord, 0, 0, 0, 0, 0};
    if (cut_) return {Stream::pastEnd, static_cast<uint32_t>(cur_.word), 0, 0, 0, 0};
    if (!closed_) return {Stream::noClosingZero, static_cast<uint32_t>(walk_), 0, 0, 0, 0};
    if (!found_) return {Stream::noEntrySection, entry_, 0, 0, 0, 0};
    if (twice_.flaw != Stream::none) return twice_;
    if (lost_ < n_) {
      return {Stream::afterClosingZero,
              static_cast<uint32_t>(lost_),
              static_cast<uint32_t>(closing_),
              0,
              0,
              0};
    }
    return {Stream::none,
            0,
            0,
            static_cast<uint32_t>(entryWord_),
            static_cast<uint32_t>(entryEnd_),
            static_cast<uint32_t>(closing_)};
  }

  // Whether what went out is the stream of a table without a flaw, short of
  // the two closing zeros, which the caller then puts to the entry sink.
  bool streamed() const { return verdict().flaw == Stream::none && closing_ + 1 == n_; }

  uint32_t entry() const { return entry_; }

 private:
  enum class Phase { entryWord, bytes, addr, payload, after, stopped };
  enum class To { sink, entry, none };

  // Moves the walk to its next byte count; the end of the words stops it
  // unclosed.
  void nextHeader() {
    if (walk_ >= n_) {
      stop(false);
    } else {
      phase_ = Phase::bytes;
    }
  }
  void stop(bool cut) {
    cut_ = cut;
    phase_ = Phase::stopped;
  }

  template <typename EntrySink>
  void startSection(EntrySink &entry) {
    to_ = To::sink;
    // E - A < B rather than A <= E < A + B, as entryLast() has it.
    if (entry_ - cur_.addr >= cur_.bytes) return;
    if (found_) {
      if (twice_.flaw == Stream::none) {
        twice_ = {Stream::entryTwice,
                  static_cast<uint32_t>(cur_.word),
                  static_cast<uint32_t>(entryWord_),
                  0,
                  0,
                  0};
      }
      to_ = To::none;
      return;
    }
    found_ = true;
    entryWord_ = cur_.word;
    entryEnd_ = cur_.next();
    // Its place is after the sections before it and those after it, which
    // end at the last word but one when the closing zero is the last word.
    // A section that ends later leaves no room for that zero: nothing goes
    // to the entry sink.
    if (entryEnd_ > n_ - 1) {
      to_ = To::none;
      return;
    }
    to_ = To::entry;
    entry.start(entryWord_ - 1 + (n_ - 1 - entryEnd_));
  }

  template <typename Sink, typename EntrySink>
  void putHeader(Sink &sink, EntrySink &entry) {
    uint32_t h[2] = {cur_.bytes, cur_.addr};
    if (swaps_.hdr) {
      h[0] = swap(h[0]);
      h[1] = swap(h[1]);
    }
    put(h, 2, sink, entry);
  }

  template <typename Sink, typename EntrySink>
  void put(const uint32_t *w, std::size_t k, Sink &sink, EntrySink &entry) {
    if (to_ == To::sink) sink.put(w, k);
    if (to_ == To::entry) entry.put(w, k);
  }

  uint64_t n_;
  Flags swaps_;
  Phase phase_ = Phase::entryWord;
  To to_ = To::none;
  uint32_t entry_ = 0;
  uint64_t walk_ = 1;  // where the walk stands, as SectionCursor::at()
  kel::SectionAt cur_;
  bool cut_ = false, closed_ = false, found_ = false;
  uint64_t entryWord_ = 0, entryEnd_ = 0, closing_ = 0;
  uint64_t lost_ = n_;
  Stream twice_{Stream::none, 0, 0, 0, 0, 0};
};

}  // namespace entrylast

#endif
