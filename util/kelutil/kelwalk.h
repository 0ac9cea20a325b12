// The walks of the word layouts that several programs read: the sections of
// a boot table or a section stream, the packets of a packet stream, and the
// ones' complement sum of a block. Each program decides what a fault means
// for it; the walks only say where each item stands and whether the words
// hold all of it. Indexes are 64 bits wide, so that no byte count and no step
// can wrap them.
#ifndef KELWALK_H
#define KELWALK_H
#include <cstddef>
#include <cstdint>

namespace kel {

// How many payload words a section's byte count covers. The programs differ
// here on purpose: entrylast, tailsplice and kelinfo step over whole words
// (byte count >> 2), bodyflip and imgdump over every word a byte touches
// ((byte count + 3) >> 2).
enum class Rounding { down, up };

constexpr std::uint64_t payloadWords(std::uint32_t bytes, Rounding rounding) {
  return rounding == Rounding::up ? (std::uint64_t{bytes} + 3) >> 2 : std::uint64_t{bytes} >> 2;
}

// One section as the words hold it: a byte count word, a load address word,
// then its payload.
struct SectionAt {
  std::uint64_t word = 0;     // index of the byte count word
  std::uint32_t bytes = 0;    // the byte count
  std::uint32_t addr = 0;     // the load address; 0 when headerCut
  std::uint64_t payload = 0;  // payload words, by the walk's rounding
  bool headerCut = false;     // the words end before its address word
  bool cut = false;           // the words end before its payload does (always when headerCut)

  std::uint64_t first() const { return word + 2; }           // its first payload word
  std::uint64_t next() const { return word + 2 + payload; }  // the word after its payload
};

// Walks sections from word `first` on (1 in a boot table, after its entry
// word; 0 in a section stream) up to the closing zero: a zero word where a
// byte count would stand. A program may rewrite a section's words once it has
// been handed out; the walk has already read what it needs of them.
class SectionCursor {
 public:
  SectionCursor(const std::uint32_t *w, std::uint64_t n, std::uint64_t first, Rounding rounding)
      : w_(w), n_(n), at_(first), rounding_(rounding) {}

  // The next section; false at the closing zero (closed()), at the end of the
  // words, and after a section that was cut short.
  bool next(SectionAt &s) {
    if (stopped_ || at_ >= n_ || w_[at_] == 0) return stop();
    s.word = at_;
    s.bytes = w_[at_];
    s.headerCut = n_ - at_ < 2;
    s.addr = s.headerCut ? 0 : w_[at_ + 1];
    s.payload = payloadWords(s.bytes, rounding_);
    s.cut = s.headerCut || s.payload > n_ - at_ - 2;
    at_ = s.next();
    stopped_ = s.cut;
    return true;
  }

  // Whether the walk stopped at the closing zero.
  bool closed() const { return closed_; }
  // Where the walk stands: at the closing zero when closed(), otherwise at
  // the word after the last section handed out (the end of the words, or past
  // it after a section cut short).
  std::uint64_t at() const { return at_; }

 private:
  bool stop() {
    // Asked again once stopped, closed() keeps its first answer.
    if (!stopped_) closed_ = at_ < n_;
    stopped_ = true;
    return false;
  }

  const std::uint32_t *w_;
  std::uint64_t n_;
  std::uint64_t at_;
  Rounding rounding_;
  bool stopped_ = false;
  bool closed_ = false;
};

// The first word from `from` on that is not 0, or n. Used after a closing
// zero, where such a word would be lost.
inline std::uint64_t firstNonZero(const std::uint32_t *w, std::uint64_t n, std::uint64_t from) {
  while (from < n && w[from] == 0) ++from;
  return from;
}

// One packet of a packet stream: a length word L in bytes, itself included,
// then (L - 1) >> 2 payload words; the next length word stands L >> 2 words on.
struct PacketAt {
  std::uint64_t word = 0;     // index of the length word
  std::uint32_t length = 0;   // L
  std::uint64_t payload = 0;  // payload words
  bool stuck = false;         // L below 4: the walk cannot step past it
  bool cut = false;           // the words end before its payload does

  std::uint64_t next() const { return word + (length >> 2); }
};

// Walks the packets back to back from word 0 to the end of the words. As
// with sections, a packet may be rewritten once it is handed out.
class PacketCursor {
 public:
  PacketCursor(const std::uint32_t *w, std::uint64_t n) : w_(w), n_(n) {}

  // The next packet; false at the end of the words and after a packet that
  // was stuck or cut short.
  bool next(PacketAt &p) {
    if (stopped_ || at_ >= n_) return false;
    p.word = at_;
    p.length = w_[at_];
    p.stuck = p.length < 4;
    p.payload = p.stuck ? 0 : (p.length - 1) >> 2;
    p.cut = !p.stuck && p.payload > n_ - at_ - 1;
    at_ = p.next();
    stopped_ = p.stuck || p.cut;
    return true;
  }

 private:
  const std::uint32_t *w_;
  std::uint64_t n_;
  std::uint64_t at_ = 0;
  bool stopped_ = false;
};

// The plain sum of the halfwords of n words. Folded with end-around carry, it
// is their 16-bit ones' complement sum: the carries can all be added at the
// end, since end-around carry keeps the sum's value modulo 0xFFFF.
inline std::uint64_t halfwordSum(const std::uint32_t *w, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t k = 0; k < n; ++k) s += (w[k] >> 16) + (w[k] & 0xFFFF);
  return s;
}

// The 16-bit ones' complement sum of the halfwords of n words, as adding
// them one by one with end-around carry gives it. A checksummed block sums to
// 0xFFFF.
inline std::uint32_t onesComplementSum(const std::uint32_t *w, std::size_t n) {
  std::uint64_t s = halfwordSum(w, n);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<std::uint32_t>(s);
}

}  // namespace kel
#endif
