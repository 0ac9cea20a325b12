// lenshift's walk of a block stream. It lives apart from its main so that the
// fuzz target checks the code the program runs.
#ifndef LENSHIFT_H
#define LENSHIFT_H

#include <cstddef>
#include <cstdint>

namespace lenshift {

// Rewrites the length words in place, taking the stream's words a run at a
// time as they arrive. The walk steps by each length as read.
class Walk {
 public:
  // Takes the n words from index at on; each run follows the one before. A
  // length below 4 could not advance the walk: false, with its index in bad
  // and its value in badLength, and the words from it on left as they are.
  bool run(uint32_t *w, std::size_t n, uint64_t at) {
    const uint64_t end = at + n;
    while (next_ < end) {
      const uint32_t v = w[next_ - at];  // the length word as read
      if (v < 4) {
        bad = next_;
        badLength = v;
        return false;
      }
      w[next_ - at] = v << 16;
      next_ += v >> 2;
    }
    return true;
  }

  uint64_t bad = 0;
  uint32_t badLength = 0;

 private:
  uint64_t next_ = 0;  // where the next length word stands
};

// The walk over all dsize words of data at once.
inline bool shiftLengths(uint32_t *data, uint32_t dsize, uint32_t &bad) {
  Walk walk;
  const bool ok = walk.run(data, dsize, 0);
  if (!ok) bad = static_cast<uint32_t>(walk.bad);
  return ok;
}

}  // namespace lenshift

#endif
