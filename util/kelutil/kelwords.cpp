#include "kelwords.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kelhex.h"

#if defined(__x86_64__) || defined(__i386__)
#define KEL_X86 1
#include <immintrin.h>
// From 2.33 on, glibc reports the processor features it found. Elsewhere,
// and with clang (its C++ cannot parse glibc 2.36's <sys/platform/x86.h>),
// the compiler's own check asks the processor at start-up.
#if defined(__has_include) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>) && !defined(KEL_PORTABLE)
#include <sys/platform/x86.h>
#define KEL_GLIBC_FEATURES 1
#endif
#endif
#endif

namespace kel {

namespace {

// The eleven characters at p end in a line end, and the two skipped
// characters hold none, which would end the line early.
inline bool wordLine(const char *p) {
  return p[0] != '\n' && p[1] != '\n' && p[10] == '\n';
}

// Converts the eight hexadecimal digits at p, of either case, all at once in
// one 64-bit word. False unless all eight are digits.
inline bool eightDigits(const char *p, std::uint32_t &w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  // A byte b below 0x80 lies in [lo, hi] when b + 0x80 - lo has its top bit
  // set and b + 0x7f - hi has not. No sum carries into the next byte.
  auto within = [](std::uint64_t b, std::uint64_t lo, std::uint64_t hi) {
    return (b + (0x80 - lo) * kOnes) & ~(b + (0x7F - hi) * kOnes);
  };
  std::uint64_t ok = within(x, '0', '9') | within(x | 0x20 * kOnes, 'a', 'f');
  if ((x & kHigh) || (ok & kHigh) != kHigh) return false;
  // '0'..'9' -> 0..9; letters, which have bit 6 set, -> low four bits + 9.
  std::uint64_t v = (x & 0x0F * kOnes) + ((x >> 6) & kOnes) * 9;
  // The first digit is in the low byte: turn it to the top, then close up.
  v = __builtin_bswap64(v);
  v = (v | (v >> 4)) & 0x00FF00FF00FF00FFu;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFu;
  w = static_cast<std::uint32_t>(v | (v >> 16));
  return true;
}

constexpr const char *kDigits[2] = {"0123456789abcdef", "0123456789ABCDEF"};

char *putWord(char *out, std::uint32_t w, bool upper) {
  const char *pairs = upper ? kHexPairs.upper.data() : kHexPairs.lower.data();
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::memcpy(out, pairs + 2 * ((w >> shift) & 0xFF), 2);
    out += 2;
  }
  *out++ = '\n';
  return out;
}

#if KEL_X86

// Converts two lines of the writers' form at p at once; false unless both
// have it.
__attribute__((target("sse2"))) bool twoLines(const char *p, std::uint32_t *out) {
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
  std::uint64_t bytes;
  _mm_storel_epi64(reinterpret_cast<__m128i *>(&bytes), v);
  out[0] = __builtin_bswap32(static_cast<std::uint32_t>(bytes));
  out[1] = __builtin_bswap32(static_cast<std::uint32_t>(bytes >> 32));
  return true;
}

// Where the line ends fall in 32 lines of the writers' form, as one bit mask
// per 32 bytes. The pattern repeats every 11 * 32 bytes.
struct LineEnds {
  std::uint32_t mask[kWordLine];
  constexpr LineEnds() : mask() {
    for (unsigned b = 0; b < 32 * kWordLine; ++b) {
      if (b % kWordLine == kWordLine - 1) mask[b / 32] |= 1u << (b % 32);
    }
  }
};
constexpr LineEnds kLineEnds{};

// The eight digits of each of four lines at p + 2, p + 13, ...
__attribute__((target("avx2"))) inline __m256i fourLines(const char *p) {
  auto two = [](const char *q) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + kWordLine)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(two(p + 2)), two(p + 2 + 2 * kWordLine), 1);
}

// Digit values of 32 characters. Clears bytes of ok where a character is not
// a digit.
__attribute__((target("avx2"))) inline __m256i digitValues(__m256i x, __m256i &ok) {
  const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  const __m256i l =
      _mm256_sub_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
  ok = _mm256_and_si256(ok, _mm256_or_si256(isDigit, isLetter));
  return _mm256_blendv_epi8(_mm256_add_epi8(l, _mm256_set1_epi8(10)), d, isDigit);
}

// Takes blocks of 32 lines of the writers' form at p, within `lines` lines.
// A block's line ends are checked all at once, then its digits eight lines
// to a step. Stops before the first block that holds any other line.
__attribute__((target("avx2"))) std::size_t takeAvx2(const char *p, std::size_t lines,
                                                     std::uint32_t *out) {
  const __m256i nl = _mm256_set1_epi8('\n');
  // Each pair of digit values into one byte, the first one high.
  const __m256i pairUp = _mm256_set1_epi16(0x0110);
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  std::size_t k = 0;
  for (; k + 32 <= lines; k += 32, p += 32 * kWordLine) {
    std::uint32_t stray = 0;
    for (std::size_t j = 0; j < kWordLine; ++j) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * j));
      stray |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, nl))) ^
               kLineEnds.mask[j];
    }
    if (stray) break;
    __m256i ok = _mm256_set1_epi8(-1);
    for (std::size_t g = 0; g < 4; ++g) {
      const char *q = p + 8 * g * kWordLine;
      const __m256i a = _mm256_maddubs_epi16(digitValues(fourLines(q), ok), pairUp);
      const __m256i b = _mm256_maddubs_epi16(digitValues(fourLines(q + 4 * kWordLine), ok), pairUp);
      // Lanes hold lines 0 1 4 5 and 2 3 6 7: put them in order.
      const __m256i w =
          _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_packus_epi16(a, b), reverse), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k + 8 * g), w);
    }
    if (_mm256_movemask_epi8(ok) != -1) break;
  }
  return k;
}

// Writes data lines four words to a step, while at least one more word
// follows: each step's stores reach ten bytes past its lines, and the next
// word's line then overwrites them. Advances w and lowers k by the words
// written.
__attribute__((target("avx2"))) char *putAvx2(char *out, const std::uint32_t *&w, std::size_t &k,
                                              bool upper) {
  const __m256i table = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(kDigits[upper])));
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1,
                                           3, 2, 1, 0, 7, 6, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  // Of a lane's 16 digits (two words), the first line and the start of the
  // second, then the rest of the second.
  const __m256i first = _mm256_setr_epi8(-1, -1, 0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, 8, 9, 10, -1,
                                         -1, 0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, 8, 9, 10);
  const __m256i firstText =
      _mm256_setr_epi8('0', 'x', 0, 0, 0, 0, 0, 0, 0, 0, '\n', '0', 'x', 0, 0, 0, '0', 'x', 0, 0, 0,
                       0, 0, 0, 0, 0, '\n', '0', 'x', 0, 0, 0);
  const __m256i second =
      _mm256_setr_epi8(11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, 12, 13,
                       14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i secondText = _mm256_setr_epi8(0, 0, 0, 0, 0, '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (; k >= 5; k -= 4, w += 4, out += 4 * kWordLine) {
    __m256i x = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + 2)), 1);
    x = _mm256_shuffle_epi8(x, reverse);
    const __m256i nibbles = _mm256_unpacklo_epi8(_mm256_and_si256(_mm256_srli_epi16(x, 4), low4),
                                                 _mm256_and_si256(x, low4));
    const __m256i d = _mm256_shuffle_epi8(table, nibbles);
    const __m256i s1 = _mm256_or_si256(_mm256_shuffle_epi8(d, first), firstText);
    const __m256i s2 = _mm256_or_si256(_mm256_shuffle_epi8(d, second), secondText);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(s1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm256_castsi256_si128(s2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 22), _mm256_extracti128_si256(s1, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 38), _mm256_extracti128_si256(s2, 1));
  }
  return out;
}

// Writes data lines two words at a time: their bytes, most significant
// first, split into one digit value per byte, then turned into characters.
// Advances w and lowers k by the words written.
__attribute__((target("sse2"))) char *putSse2(char *out, const std::uint32_t *&w, std::size_t &k,
                                              bool upper) {
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i gap = _mm_set1_epi8(upper ? 'A' - '0' - 10 : 'a' - '0' - 10);
  for (; k >= 2; k -= 2, w += 2) {
    std::uint64_t bytes =
        static_cast<std::uint64_t>(__builtin_bswap32(w[1])) << 32 | __builtin_bswap32(w[0]);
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
  return out;
}

#endif

}  // namespace

Simd bestSimd() {
#if KEL_X86
  // 0 until asked, else the Simd value + 1. A plain atomic: the library runs
  // without the C++ run time that guarded statics need.
  static std::atomic<int> best{0};
  int b = best.load(std::memory_order_relaxed);
  if (b == 0) {
#if KEL_GLIBC_FEATURES
    // What glibc found at its start. Asking the processor again costs every
    // run, in a virtual machine, as much as a small file's work.
    const bool avx2 = CPU_FEATURE_ACTIVE(AVX2), sse2 = CPU_FEATURE_ACTIVE(SSE2);
#else
    const bool avx2 = __builtin_cpu_supports("avx2"), sse2 = __builtin_cpu_supports("sse2");
#endif
    b = 1 + static_cast<int>(avx2 ? Simd::avx2 : sse2 ? Simd::sse2 : Simd::none);
    best.store(b, std::memory_order_relaxed);
  }
  return static_cast<Simd>(b - 1);
#else
  return Simd::none;
#endif
}

void streamWords(std::uint32_t *to, const std::uint32_t *from, std::size_t n) {
#if KEL_X86 && defined(__SSE2__)
  while (n && reinterpret_cast<std::uintptr_t>(to) % 16) {
    *to++ = *from++;
    --n;
  }
  for (; n >= 4; n -= 4, to += 4, from += 4) {
    _mm_stream_si128(reinterpret_cast<__m128i *>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
  }
#endif
  std::memcpy(to, from, n * sizeof *to);
}

void streamed() {
#if KEL_X86 && defined(__SSE2__)
  _mm_sfence();
#endif
}

std::size_t takeWordLines(const char *p, std::size_t n, std::uint32_t *out, std::size_t max,
                          Simd simd) {
  const std::size_t lines = n / kWordLine < max ? n / kWordLine : max;
  std::size_t k = 0;
#if KEL_X86
  if (simd == Simd::avx2) {
    k = takeAvx2(p, lines, out);
    p += k * kWordLine;
  }
#endif
  for (;;) {
#if KEL_X86
    if (simd != Simd::none) {
      while (k + 2 <= lines && twoLines(p, out + k)) {
        k += 2;
        p += 2 * kWordLine;
      }
    }
#endif
    if (k == lines || !wordLine(p) || !eightDigits(p + 2, out[k])) break;
    ++k;
    p += kWordLine;
  }
  return k;
}

char *putWordLines(char *out, const std::uint32_t *w, std::size_t k, bool upper, Simd simd) {
#if KEL_X86
  if (simd == Simd::avx2) out = putAvx2(out, w, k, upper);
  if (simd != Simd::none) out = putSse2(out, w, k, upper);
#else
  (void)simd;
#endif
  for (; k; --k) out = putWord(out, *w++, upper);
  return out;
}

}  // namespace kel
