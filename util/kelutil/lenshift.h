// lenshift's walk of a block stream, apart from its main so that the fuzz
// target checks the code the program runs.
#ifndef LENSHIFT_H
#define LENSHIFT_H

#include <cstdint>

#include "kelwalk.h"

namespace lenshift {

// Rewrites the length words in place, stepping by each length as read. A
// length below 4 could not advance the walk: false, with its index in bad.
inline bool shiftLengths(uint32_t *data, uint32_t dsize, uint32_t &bad) {
  kel::PacketCursor blocks(data, dsize);
  for (kel::PacketAt b; blocks.next(b);) {
    if (b.stuck) {
      bad = static_cast<uint32_t>(b.word);
      return false;
    }
    data[b.word] = b.length << 16;
  }
  return true;
}

}  // namespace lenshift

#endif
