// bodyflip's walk of a boot table. It lives apart from its main so that the
// fuzz target checks the code the program runs.
#ifndef BODYFLIP_H
#define BODYFLIP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kelutil.h"
#include "kelwalk.h"

namespace bodyflip {

// Walks the sections of a boot table from the word after the entry word and
// byte-reverses their payload words, taking the table's words a run at a
// time as they arrive. A byte count b covers (b + 3) >> 2 words. The walk
// follows the byte counts as found and stops at the first zero byte count or
// at the end of the words. Of a payload cut short by the end, only the words
// that are there are reversed.
class Walk {
 public:
  // Takes the n words from index at on; each run follows the one before.
  void run(uint32_t *w, std::size_t n, uint64_t at) {
    const uint64_t end = at + n;
    for (;;) {
      // Reverse the part of the current payload that lies in this run.
      const uint64_t from = std::max(first_, at), to = std::min(payloadEnd_, end);
      if (from < to) kelEndianSwap(w + (from - at), static_cast<int>(to - from));
      if (closed_ || next_ >= end) return;
      const uint32_t bytes = w[next_ - at];
      if (bytes == 0) {
        closed_ = true;
        return;
      }
      ++sections_;
      const uint64_t secSizeWords = kel::payloadWords(bytes, kel::Rounding::up);
      first_ = next_ + 2;
      payloadEnd_ = first_ + secSizeWords;
      next_ = payloadEnd_;
    }
  }
  int sections() const { return sections_; }

 private:
  uint64_t next_ = 1;                    // where the next byte count stands
  uint64_t first_ = 0, payloadEnd_ = 0;  // the payload being reversed
  bool closed_ = false;
  int sections_ = 0;
};

// The walk over all n words of data at once; returns the number of sections
// walked.
inline int bodyFlip(uint32_t *data, int n) {
  Walk walk;
  walk.run(data, n < 0 ? 0 : static_cast<std::size_t>(n), 0);
  return walk.sections();
}

}  // namespace bodyflip

#endif
