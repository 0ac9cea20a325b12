#include "kelwrite.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "kelhex.h"
#include "kelstream.h"
#include "kelutil.h"
#include "kelwords.h"

namespace {

// One case of hexadecimal digits.
struct Digits {
  const char *pairs;
  bool upper;
};
constexpr Digits kLower{kel::kHexPairs.lower.data(), false};
constexpr Digits kUpper{kel::kHexPairs.upper.data(), true};

// Hexadecimal without leading zeros, as "%x" prints.
char *putField(char *out, uint32_t v, const Digits &digits) {
  int n = 1;
  while (n < 8 && (v >> (4 * n)) != 0) ++n;
  for (int i = n - 1; i >= 0; --i) *out++ = digits.pairs[2 * ((v >> (4 * i)) & 15) + 1];
  return out;
}

// The header with count, then the words of each piece in turn.
int writePieces(FILE *str, const kel::Piece *pieces, std::size_t count, uint32_t addr,
                uint32_t header, const Digits &digits) {
  std::array<char, 64 * 1024> buf;
  char *const start = buf.data();
  char *out = start;
  std::memcpy(out, "1651 1 ", 7);
  out = putField(out + 7, addr, digits);
  std::memcpy(out, " 1 ", 3);
  out = putField(out + 3, header, digits);
  *out++ = '\n';
  const kel::Simd simd = kel::bestSimd();
  auto putWords = [simd, &digits](char *at, const uint32_t *w, std::size_t k) {
    return kel::putWordLines(at, w, k, digits.upper, simd);
  };
  kel::Writing stream(str);
  const bool large = stream.direct();
  for (const kel::Piece *piece = pieces; piece != pieces + count; ++piece) {
    const uint32_t *data = piece->words;
    const std::size_t n = piece->count;
    for (std::size_t i = 0; i < n;) {
      // A block of lines through fwrite; into a large buffer just one, which
      // is enough to make stdio flush it.
      std::size_t k =
          std::min(n - i, (buf.size() - static_cast<std::size_t>(out - start)) / kel::kWordLine);
      if (large) k = std::min<std::size_t>(k, 1);
      out = putWords(out, data + i, k);
      i += k;
      std::size_t len = static_cast<std::size_t>(out - start);
      if (std::fwrite(start, 1, len, str) != len) return -1;
      out = start;
      char *p;
      std::size_t room;
      while (large && i < n && (room = stream.room(p)) >= kel::kWordLine) {
        k = std::min(room / kel::kWordLine, n - i);
        stream.filled(putWords(p, data + i, k));
        i += k;
      }
    }
  }
  // A header with no words after it is still in the buffer.
  const std::size_t len = static_cast<std::size_t>(out - start);
  if (len && std::fwrite(start, 1, len, str) != len) return -1;
  return ferror(str) ? -1 : 0;
}

int writeWords(FILE *str, const uint32_t *data, int nwords, uint32_t addr, const Digits &digits) {
  const kel::Piece all{data, nwords > 0 ? static_cast<std::size_t>(nwords) : 0};
  return writePieces(str, &all, 1, addr, static_cast<uint32_t>(nwords), digits);
}

}  // namespace

extern "C" {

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

}  // extern "C"

namespace kel {

int writeKelPieces(FILE *str, const Piece *pieces, std::size_t count, uint32_t addr) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += pieces[k].count;
  flockfile(str);
  int result = writePieces(str, pieces, count, addr, static_cast<uint32_t>(total), kLower);
  funlockfile(str);
  return result;
}

}  // namespace kel
