// The lines that the reader's inner loops must take, found line by line with
// the full scan: the reference for their fuzz target and tests.
#ifndef KEL_FUZZ_REGULAR_H
#define KEL_FUZZ_REGULAR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelhex.h"
#include "kelwords.h"

namespace fuzz {

// How many of the lines at the start of text have the writers' form: eleven
// characters, a line end last and nowhere else, and eight hexadecimal digits
// from the third, which the full scan takes whole. Their words go to want.
inline std::size_t regularLines(const std::string &text, std::vector<uint32_t> &want) {
  const std::size_t len = kel::kWordLine;
  std::size_t k = 0;
  for (; (k + 1) * len <= text.size(); ++k) {
    const char *line = text.data() + k * len;
    if (std::string(line, len - 1).find('\n') != std::string::npos || line[len - 1] != '\n') break;
    bool digits = true;
    for (std::size_t i = 2; i < len - 1; ++i) digits = digits && kel::hexDigit(line[i]) >= 0;
    const char *p = line + 2;
    uint32_t w;
    if (!digits || kel::scanHex(p, line + len, w) != kel::Scan::ok) break;
    want.push_back(w);
  }
  return k;
}

// "0x%08x\n" or "0x%08X\n" for each word.
inline std::string printedLines(const std::vector<uint32_t> &w, bool upper) {
  std::string s;
  char line[16];
  for (uint32_t x : w) {
    std::snprintf(line, sizeof line, upper ? "0x%08X\n" : "0x%08x\n", x);
    s += line;
  }
  return s;
}

// Every version of the inner loops this processor runs.
inline std::vector<kel::Simd> versions() {
  std::vector<kel::Simd> v = {kel::Simd::none};
  if (kel::bestSimd() >= kel::Simd::sse2) v.push_back(kel::Simd::sse2);
  if (kel::bestSimd() >= kel::Simd::avx2) v.push_back(kel::Simd::avx2);
  return v;
}

}  // namespace fuzz

#endif
