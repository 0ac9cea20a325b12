// pktcarve's walk of a packet stream. It lives apart from its main so that
// the fuzz target checks the code the program runs.
#ifndef PKTCARVE_H
#define PKTCARVE_H

#include <cstdint>

#include "kelutil.h"
#include "kelwalk.h"

namespace pktcarve {

inline void doHalfrot(uint32_t *data, int nwords) {
  kelHalfrot(data, nwords);
}

// Where a packet stream goes wrong: the length word segLen at index idx.
struct Flaw {
  enum Kind { none, belowFour, notWhole, pastEnd } kind = none;
  int idx = 0;
  uint32_t segLen = 0;
};

// Checks that the packets tile the words exactly, each a whole number of
// words and at least its length word. Returns the first flaw, or none.
inline Flaw checkPackets(const uint32_t *data, int nwords) {
  kel::PacketCursor packets(data, nwords < 0 ? 0 : static_cast<uint64_t>(nwords));
  for (kel::PacketAt p; packets.next(p);) {
    Flaw f{Flaw::none, static_cast<int>(p.word), p.length};
    if (p.stuck)
      f.kind = Flaw::belowFour;
    else if (p.length % 4 != 0)
      f.kind = Flaw::notWhole;
    else if (p.cut)
      f.kind = Flaw::pastEnd;
    if (f.kind != Flaw::none) return f;
  }
  return Flaw{};
}

// Cuts a checked stream into its packets in stream order, exchanging the
// halves of the payload words first when halfrot is set. put(i, payload,
// count) writes packet i, and returns false to end the walk there.
template <typename Put>
bool carvePackets(uint32_t *data, int nwords, bool halfrot, Put put) {
  kel::PacketCursor packets(data, nwords < 0 ? 0 : static_cast<uint64_t>(nwords));
  int i = 0;
  for (kel::PacketAt p; packets.next(p); ++i) {
    uint32_t *payload = data + p.word + 1;
    const int count = static_cast<int>(p.payload);
    if (halfrot) doHalfrot(payload, count);
    if (!put(i, payload, count)) return false;
  }
  return true;
}

}  // namespace pktcarve

#endif
