// textpack's scan of the digit string. It lives apart from its main so that
// the fuzz target checks the code the program runs.
#ifndef TEXTPACK_H
#define TEXTPACK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kelhex.h"

namespace textpack {

// Scans text[0, len) in groups of eight characters, each as "%x" reads it,
// into (len + 7) / 8 words. A short last group fills the low end of its
// word, and a group with no number gives 0.
inline void packGroups(const char *text, std::size_t len, uint32_t *data) {
  for (std::size_t j = 0, i = 0; j < len; j += 8, ++i) {
    const char *p = text + j;
    uint32_t w;
    data[i] = kel::scanHex(p, text + std::min(j + 8, len), w) == kel::Scan::ok ? w : 0;
  }
}

}  // namespace textpack

#endif
