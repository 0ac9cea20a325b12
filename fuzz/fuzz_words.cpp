// The reader's and writers' inner loops, every version this processor runs,
// on arbitrary text: they take exactly the leading lines of the writers' form
// with the words the full scan gives, and write what printf writes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "regular.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t max = data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::vector<uint32_t> want;
  const std::size_t k = fuzz::regularLines(text, want);
  std::vector<uint32_t> words;
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, text.data() + i, 4);
    words.push_back(w);
  }
  for (kel::Simd simd : fuzz::versions()) {
    std::vector<uint32_t> got(max + 1);
    const std::size_t took = kel::takeWordLines(text.data(), text.size(), got.data(), max, simd);
    if (took != std::min(k, max)) std::abort();
    for (std::size_t i = 0; i < took; ++i) {
      if (got[i] != want[i]) std::abort();
    }
    for (bool upper : {false, true}) {
      std::string out(words.size() * kel::kWordLine + 1, '#');
      char *end = kel::putWordLines(&out[0], words.data(), words.size(), upper, simd);
      if (end != &out[0] + words.size() * kel::kWordLine || out.back() != '#') std::abort();
      out.pop_back();
      if (out != fuzz::printedLines(words, upper)) std::abort();
    }
  }
  return 0;
}
