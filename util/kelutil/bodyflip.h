// bodyflip's walk of a boot table, apart from its main so that the fuzz target
// checks the code the program runs.
#ifndef BODYFLIP_H
#define BODYFLIP_H

#include <algorithm>
#include <cstdint>

#include "kelutil.h"
#include "kelwalk.h"

namespace bodyflip {

// Walks the sections of data[0..n) from the word after the entry word and
// byte-reverses their payload, a byte count b covering (b + 3) >> 2 words.
// The walk follows the byte counts as found and stops at the first zero byte
// count or at the end of the array; a payload cut short by the end has only
// the words inside reversed. Returns the number of sections walked.
inline int bodyFlip(uint32_t *data, int n) {
  const uint64_t end = n < 0 ? 0 : static_cast<uint64_t>(n);
  kel::SectionCursor sections(data, end, 1, kel::Rounding::up);
  int walked = 0;
  for (kel::SectionAt s; sections.next(s); ++walked) {
    if (s.first() < end) {
      kelEndianSwap(data + s.first(), static_cast<int>(std::min(s.payload, end - s.first())));
    }
  }
  return walked;
}

}  // namespace bodyflip

#endif
