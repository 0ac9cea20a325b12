// The inner loops of the reader and the writers over data lines of the
// writers' form: "0x", eight digits and a line end. There is a plain version
// and, on x86, SSE2 and AVX2 ones; the run picks the best the processor has.
// Not installed; the fuzz targets and tests run every version against the
// others.
#ifndef KELWORDS_H
#define KELWORDS_H

#include <cstddef>
#include <cstdint>

namespace kel {

enum class Simd { none, sse2, avx2 };

Simd bestSimd();

// The length of a data line as the writers produce it.
constexpr std::size_t kWordLine = 11;

// Takes the words of the lines at p, at most max of them, while each line
// has the writers' form: two characters other than a line end, eight
// hexadecimal digits of either case, and a line end. On such a line the full
// scan gives the same word. Stops at the first other line or at the end of
// the n bytes; returns how many lines it took.
std::size_t takeWordLines(const char *p, std::size_t n, std::uint32_t *out, std::size_t max,
                          Simd simd);

// Writes the data lines of the k words at out, in lower- or upper-case
// digits: exactly k * kWordLine bytes. Returns the end.
char *putWordLines(char *out, const std::uint32_t *w, std::size_t k, bool upper, Simd simd);

// Copies n words to `to`, bypassing this processor's cache where it can, for
// memory that another processor reads next. streamed() orders those copies
// before any store that follows, such as the one that hands them over.
void streamWords(std::uint32_t *to, const std::uint32_t *from, std::size_t n);
void streamed();

}  // namespace kel

#endif
