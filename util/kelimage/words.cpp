// Words from sections and sections from words: a boot table or the memory
// image of what was loaded, four bytes to a word in either byte order.
#include <cstring>

#include "internal.h"

namespace kel {
namespace image {

namespace {

std::uint32_t wordOf(const unsigned char *p, bool bigEndian) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return bigEndian ? __builtin_bswap32(w) : w;
#else
  return bigEndian ? w : __builtin_bswap32(w);
#endif
}

void putBytes(unsigned char *p, std::uint32_t w, bool bigEndian) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = bigEndian ? __builtin_bswap32(w) : w;
#else
  w = bigEndian ? w : __builtin_bswap32(w);
#endif
  std::memcpy(p, &w, 4);
}

// Four bytes to a word, the first most significant (bigEndian) or least; the
// last word padded with zero bytes.
void packWords(const Section &s, bool bigEndian, std::uint32_t *out) {
  const unsigned char *p = s.data();
  const std::size_t whole = s.size() / 4;
  for (std::size_t i = 0; i < whole; ++i) out[i] = wordOf(p + 4 * i, bigEndian);
  if (std::size_t rest = s.size() % 4) {
    unsigned char last[4] = {0, 0, 0, 0};
    std::memcpy(last, p + 4 * whole, rest);
    out[whole] = wordOf(last, bigEndian);
  }
}

// The words of a section, its byte count padded to a word.
std::size_t wordsOf(const Section &s) {
  return (s.size() + 3) / 4;
}

// The n words of a table or an image; a fault when memory is out.
Fault allocate(std::size_t n, Words &words) {
  words = allocWords(n);
  if (words) return {};
  Fault f = fault(Fault::noMemory);
  f.value = n;
  return f;
}

}  // namespace

Fault tableWords(const Image &image, bool bigEndian, std::uint32_t entry, Words &words,
                 int &nwords) {
  std::uint64_t n = 2;
  for (const Section &s : image.sections) n += 2 + wordsOf(s);
  bool fits = n < 0x80000000u;
  for (const Section &s : image.sections) fits = fits && padded(s.size()) <= 0xFFFFFFFFu;
  if (!fits) {
    Fault f = fault(Fault::tooManyWords);
    f.value = n;
    return f;
  }
  if (Fault f = allocate(n, words)) return f;
  std::uint32_t *o = words.get();
  *o++ = entry;
  for (const Section &s : image.sections) {
    *o++ = static_cast<std::uint32_t>(padded(s.size()));
    *o++ = s.addr;
    packWords(s, bigEndian, o);
    o += wordsOf(s);
  }
  *o = 0;
  nwords = static_cast<int>(n);
  return {};
}

Section sectionOfWords(std::uint32_t addr, std::uint32_t *words, std::size_t nbytes,
                       bool bigEndian) {
  auto *p = reinterpret_cast<unsigned char *>(words);
  for (std::size_t i = 0; i < (nbytes + 3) / 4; ++i) putBytes(p + 4 * i, words[i], bigEndian);
  Section s;
  s.addr = addr;
  s.from = p;
  s.length = nbytes;
  return s;
}

Fault spanOf(const std::vector<Section> &sections, std::uint64_t &span) {
  span = sections.empty() ? 0 : endOf(sections.back()) - sections.front().addr;
  if (span <= kMaxSpan) return {};
  Fault f = fault(Fault::spanTooLarge);
  f.value = span;
  return f;
}

Fault imageWords(const Image &image, bool bigEndian, Words &words, int &nwords) {
  const Section &first = image.sections.front();
  std::uint64_t span;
  if (Fault f = spanOf(image.sections, span)) return f;
  const std::size_t n = static_cast<std::size_t>(padded(span) / 4);
  if (Fault f = allocate(n, words)) return f;
  std::memset(words.get(), 0, n * 4);
  for (const Section &s : image.sections) {
    const std::size_t off = s.addr - first.addr;
    if (off % 4 == 0) {
      packWords(s, bigEndian, words.get() + off / 4);
      continue;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
      const std::size_t at = off + i;
      const unsigned shift = bigEndian ? 24 - 8 * (at % 4) : 8 * (at % 4);
      words[at / 4] |= std::uint32_t{s.data()[i]} << shift;
    }
  }
  nwords = static_cast<int>(n);
  return {};
}

}  // namespace image
}  // namespace kel
