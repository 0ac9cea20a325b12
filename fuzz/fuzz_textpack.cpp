// textpack's group scan against sscanf's "%x" on each group of eight
// characters (a shorter one at the end) copied out as the program describes
// it, with 0 for a group in which sscanf finds no number.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textpack.h"
#include "words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // an argument or a line ends at its first NUL
  const std::size_t words = (text.size() + 7) / 8;

  const auto got = fuzz::copy(std::vector<uint32_t>(words, 0xDEADBEEF));
  textpack::packGroups(text.c_str(), text.size(), got.get());
  for (std::size_t i = 0; i < words; ++i) {
    char tmp[9];
    const std::size_t k = std::min<std::size_t>(8, text.size() - 8 * i);
    std::memcpy(tmp, text.data() + 8 * i, k);
    tmp[k] = '\0';
    unsigned v;
    if (std::sscanf(tmp, "%x", &v) != 1) v = 0;
    if (got[i] != v) std::abort();
  }
  return 0;
}
