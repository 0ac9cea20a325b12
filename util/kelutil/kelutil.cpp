#include "kelutil.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelhex.h"
#include "kelio.h"
#include "kelstream.h"

namespace {

// The format was defined around a 132-character fgets buffer: a read takes at
// most 131 characters, and the rest of a longer line counts as the next line.
constexpr std::size_t kLineMax = 131;

// A data line as the writers produce it: "0x", eight digits, line end.
constexpr std::size_t kWordLine = 11;

// The eleven characters at p end in a line end and have none among the two
// skipped characters, which would end the line early.
inline bool wordLine(const char *p) {
  return p[0] != '\n' && p[1] != '\n' && p[10] == '\n';
}

// Eight hexadecimal digits of either case at p, all at once in one 64-bit
// word: false unless every one of them is a digit.
inline bool eightDigits(const char *p, uint32_t &w) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  uint64_t x;
  std::memcpy(&x, p, 8);
  // A byte b below 80 lies in [lo, hi] when b + 80 - lo has its top bit set
  // and b + 7f - hi has not; no sum carries into the next byte.
  auto within = [](uint64_t b, uint64_t lo, uint64_t hi) {
    return (b + (0x80 - lo) * kOnes) & ~(b + (0x7F - hi) * kOnes);
  };
  uint64_t ok = within(x, '0', '9') | within(x | 0x20 * kOnes, 'a', 'f');
  if ((x & kHigh) || (ok & kHigh) != kHigh) return false;
  // '0'..'9' -> 0..9; letters, which have bit 6 set, -> low four bits + 9.
  uint64_t v = (x & 0x0F * kOnes) + ((x >> 6) & kOnes) * 9;
  // The first digit is in the low byte: turn it to the top, then close up.
  v = __builtin_bswap64(v);
  v = (v | (v >> 4)) & 0x00FF00FF00FF00FFu;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFu;
  w = static_cast<uint32_t>(v | (v >> 16));
  return true;
}

#if defined(__SSE2__)
// Two lines of the writers' form at p, both at once: false unless both are.
inline bool twoLines(const char *p, uint32_t *out) {
  if (!wordLine(p) || !wordLine(p + kWordLine)) return false;
  const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 13)));
  // Unsigned bytes in [lo, hi]: both saturating differences are 0.
  const __m128i zero = _mm_setzero_si128();
  auto within = [zero](__m128i b, char lo, char hi) {
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_subs_epu8(b, _mm_set1_epi8(hi)), zero),
                         _mm_cmpeq_epi8(_mm_subs_epu8(_mm_set1_epi8(lo), b), zero));
  };
  __m128i ok =
      _mm_or_si128(within(x, '0', '9'), within(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'f'));
  if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  const __m128i bit6 = _mm_set1_epi8(0x40);
  __m128i letter = _mm_cmpeq_epi8(_mm_and_si128(x, bit6), bit6);
  __m128i v =
      _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Each pair of digits into one byte, the first digit high; the eight bytes
  // then hold the two words, each most significant byte first.
  v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x0F)), 4), _mm_srli_epi16(v, 8));
  v = _mm_packus_epi16(v, v);
  uint64_t bytes;
  _mm_storel_epi64(reinterpret_cast<__m128i *>(&bytes), v);
  out[0] = __builtin_bswap32(static_cast<uint32_t>(bytes));
  out[1] = __builtin_bswap32(static_cast<uint32_t>(bytes >> 32));
  return true;
}
#endif

// Lines as fgets reads them, taken out of the stream's own buffer where it
// can be seen (kelstream.h).
class LineReader {
 public:
  explicit LineReader(FILE *str) : in_(str) {}

  // The next line as fgets(buf, 132, str) would return it, line end
  // included; nullptr at the end of the input.
  const char *next(std::size_t &len) {
    const char *p;
    std::size_t n;
    if (!peek(p, n)) return nullptr;
    std::size_t lim = std::min(n, kLineMax);
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', lim));
    if (nl || n >= kLineMax) {
      len = nl ? static_cast<std::size_t>(nl - p) + 1 : kLineMax;
      consume(len);
      return p;
    }
    // The line runs past the buffered bytes: gather it piece by piece.
    len = 0;
    do {
      lim = std::min(n, kLineMax - len);
      nl = static_cast<const char *>(std::memchr(p, '\n', lim));
      std::size_t take = nl ? static_cast<std::size_t>(nl - p) + 1 : lim;
      std::memcpy(line_.data() + len, p, take);
      len += take;
      consume(take);
      if (nl || len == kLineMax) break;
    } while (peek(p, n));
    return line_.data();
  }

  // Takes, straight from the buffer, the lines ahead that have the writers'
  // form: two characters other than a line end, eight digits and a line end,
  // for which the full scan would give the same word. Stops at the first other line, at the end
  // of the buffered bytes, or after max words; returns how many it took.
  std::size_t quickWords(uint32_t *out, std::size_t max) {
    const char *p;
    std::size_t n;
    if (!peek(p, n)) return 0;
    std::size_t lines = std::min(max, n / kWordLine);
    std::size_t k = 0;
    for (;;) {
#if defined(__SSE2__)
      while (k + 2 <= lines && twoLines(p, out + k)) {
        k += 2;
        p += 2 * kWordLine;
      }
#endif
      if (k == lines || !wordLine(p) || !eightDigits(p + 2, out[k])) break;
      ++k;
      p += kWordLine;
    }
    consume(k * kWordLine);
    return k;
  }

 private:
  bool peek(const char *&p, std::size_t &n) {
    return in_.peek(p, n);
  }
  void consume(std::size_t n) {
    in_.consume(n);
  }

  kel::Reading in_;
  std::array<char, kLineMax + 1> line_;
};

bool scanHeader(const char *p, const char *end, uint32_t &addr, uint32_t &count) {
  uint32_t field[5];
  for (uint32_t &f : field) {
    if (kel::scanHex(p, end, f) != kel::Scan::ok) return false;
  }
  addr = field[2];
  count = field[4];
  return true;
}

uint32_t *readWords(FILE *str, int *nwords, uint32_t *addr) {
  LineReader lines(str);
  std::size_t len;
  const char *line = lines.next(len);
  uint32_t headAddr, count;
  if (!line || !scanHeader(line, line + len, headAddr, count) || count >= 0x80000000u) {
    return nullptr;
  }
  // Grow with the lines actually read, so that a header claiming far more
  // words than follow costs no more memory than the words that are there.
  std::size_t cap = std::min<std::size_t>(count, 1u << 16);
  auto *data = static_cast<uint32_t *>(std::malloc(std::max<std::size_t>(cap, 1) * 4));
  if (!data) return nullptr;
  for (std::size_t i = 0; i < count;) {
    if (i == cap) {
      const std::size_t more = std::min<std::size_t>(count, cap * 2);
      auto *grown = static_cast<uint32_t *>(std::realloc(data, more * 4));
      if (!grown) break;  // cap stays short of count: a failure
      data = grown;
      cap = more;
    }
    if (std::size_t got = lines.quickWords(data + i, cap - i)) {
      i += got;
      continue;
    }
    line = lines.next(len);
    const char *p = line && len > 2 ? line + 2 : nullptr;  // the "0x" is skipped unseen
    if (!p || kel::scanHex(p, line + len, data[i]) != kel::Scan::ok) {
      std::free(data);
      return nullptr;
    }
    ++i;
  }
  if (cap < count || ferror(str)) {
    std::free(data);
    return nullptr;
  }
  *nwords = static_cast<int>(count);
  *addr = headAddr;
  return data;
}

// One case of hexadecimal digits: the pair table, and the distance from
// '9' + 1 to the letter for 10.
struct Digits {
  const char *pairs;
  char letterGap;
};
constexpr Digits kLower{kel::kHexPairs.lower.data(), 'a' - '0' - 10};
constexpr Digits kUpper{kel::kHexPairs.upper.data(), 'A' - '0' - 10};

char *putWord(char *out, uint32_t w, const Digits &digits) {
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::memcpy(out, digits.pairs + 2 * ((w >> shift) & 0xFF), 2);
    out += 2;
  }
  *out++ = '\n';
  return out;
}

// The data lines of k words.
char *putWords(char *out, const uint32_t *w, std::size_t k, const Digits &digits) {
#if defined(__SSE2__)
  // Two words at a time: their bytes, most significant first, split into
  // one digit value per byte, then turned into characters.
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i gap = _mm_set1_epi8(digits.letterGap);
  for (; k >= 2; k -= 2, w += 2) {
    uint64_t bytes = static_cast<uint64_t>(__builtin_bswap32(w[1])) << 32 | __builtin_bswap32(w[0]);
    __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&bytes));
    __m128i v =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(x, 4), low4), _mm_and_si128(x, low4));
    __m128i c = _mm_add_epi8(_mm_add_epi8(v, zero), _mm_and_si128(_mm_cmpgt_epi8(v, nine), gap));
    std::memcpy(out, "0x", 2);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2), c);
    std::memcpy(out + 10, "\n0x", 3);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 13), _mm_unpackhi_epi64(c, c));
    out[21] = '\n';
    out += 2 * kWordLine;
  }
#endif
  for (; k; --k) out = putWord(out, *w++, digits);
  return out;
}

// Hexadecimal without leading zeros, as "%x" prints.
char *putField(char *out, uint32_t v, const Digits &digits) {
  int n = 1;
  while (n < 8 && (v >> (4 * n)) != 0) ++n;
  for (int i = n - 1; i >= 0; --i) *out++ = digits.pairs[2 * ((v >> (4 * i)) & 15) + 1];
  return out;
}

int writeWords(FILE *str, const uint32_t *data, int nwords, uint32_t addr, const Digits &digits) {
  std::array<char, 64 * 1024> buf;
  char *const start = buf.data();
  char *out = start;
  std::memcpy(out, "1651 1 ", 7);
  out = putField(out + 7, addr, digits);
  std::memcpy(out, " 1 ", 3);
  out = putField(out + 3, static_cast<uint32_t>(nwords), digits);
  *out++ = '\n';
  const std::size_t n = nwords > 0 ? static_cast<std::size_t>(nwords) : 0;
  kel::Writing stream(str);
  const bool large = stream.direct();
  std::size_t i = 0;
  for (;;) {
    // A block of lines through fwrite; into a large buffer just one, which
    // is enough to make stdio flush it.
    std::size_t k =
        std::min(n - i, (buf.size() - static_cast<std::size_t>(out - start)) / kWordLine);
    if (large) k = std::min<std::size_t>(k, 1);
    out = putWords(out, data + i, k, digits);
    i += k;
    std::size_t len = static_cast<std::size_t>(out - start);
    if (std::fwrite(start, 1, len, str) != len) return -1;
    out = start;
    char *p;
    std::size_t room;
    while (large && i < n && (room = stream.room(p)) >= kWordLine) {
      k = std::min(room / kWordLine, n - i);
      stream.filled(putWords(p, data + i, k, digits));
      i += k;
    }
    if (i == n) break;
  }
  return ferror(str) ? -1 : 0;
}

}  // namespace

extern "C" {

uint32_t *readKelFile(FILE *str, int *nwords, uint32_t *addr) {
  flockfile(str);
  uint32_t *data = readWords(str, nwords, addr);
  funlockfile(str);
  if (!data) *nwords = -1;
  return data;
}

int writeKelFile(FILE *str, const uint32_t *data, int nwords, uint32_t addr) {
  flockfile(str);
  int result = writeWords(str, data, nwords, addr, kLower);
  funlockfile(str);
  return result;
}

int writeKelFileUp(FILE *str, const uint32_t *data, int nwords, uint32_t addr) {
  flockfile(str);
  int result = writeWords(str, data, nwords, addr, kUpper);
  funlockfile(str);
  return result;
}

void kelEndianSwap(uint32_t *data, int nwords) {
  for (int i = 0; i < nwords; ++i) {
    uint32_t w = data[i];
    data[i] = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
  }
}

void kelHalfrot(uint32_t *data, int nwords) {
  for (int i = 0; i < nwords; ++i) data[i] = (data[i] << 16) | (data[i] >> 16);
}

uint32_t *openReadCloseKelFile(const char *fname, int *size, uint32_t *addr) {
  kel::Input in;
  if (!in.open(fname)) {
    *size = -1;
    return nullptr;
  }
  return readKelFile(in.get(), size, addr);
}

int openWriteCloseKelFile(const char *fname, const uint32_t *data, int nwords, uint32_t addr) {
  kel::Output out;
  if (!out.open(fname)) return -1;
  if (writeKelFile(out.get(), data, nwords, addr) != 0) return -1;
  return out.commit() ? 0 : -1;
}

}  // extern "C"
