#include "kelutil.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelscan.h"

namespace {

// The format was defined around a 132-character fgets buffer: a read takes at
// most 131 characters, and the rest of a longer line counts as the next line.
constexpr std::size_t kLineMax = 131;

// Lines are taken straight out of the stream's own buffer, so the reader never
// consumes more of the stream than the lines it reads, yet costs no library
// call per line. Elsewhere it falls back to one getc per character.
class LineReader {
 public:
  explicit LineReader(FILE *str) : str_(str) {}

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

  // Takes the next line when it has the writers' form, two characters other
  // than a line end, eight digits and a line end: the full scan would give
  // the same word.
  bool quickWord(uint32_t &w) {
    const char *p;
    std::size_t n;
    if (!peek(p, n) || n < 11 || p[0] == '\n' || p[1] == '\n' || p[10] != '\n') return false;
    uint32_t v = 0;
    int bad = 0;
    for (int k = 2; k < 10; ++k) {
      int d = kel::detail::hexDigit(p[k]);
      bad |= d;
      v = v << 4 | static_cast<uint32_t>(d & 15);
    }
    if (bad < 0) return false;
    consume(11);
    w = v;
    return true;
  }

 private:
#if defined(__GLIBC__)
  bool peek(const char *&p, std::size_t &n) {
    if (str_->_IO_read_ptr >= str_->_IO_read_end) {
      int c = getc_unlocked(str_);  // refills the buffer
      if (c == EOF) return false;
      ungetc(c, str_);
    }
    p = str_->_IO_read_ptr;
    n = static_cast<std::size_t>(str_->_IO_read_end - str_->_IO_read_ptr);
    return true;
  }
  void consume(std::size_t n) {
    str_->_IO_read_ptr += n;
  }
#else
  bool peek(const char *&p, std::size_t &n) {
    if (!have_) {
      int c = getc(str_);
      if (c == EOF) return false;
      one_ = static_cast<char>(c);
      have_ = true;
    }
    p = &one_;
    n = 1;
    return true;
  }
  void consume(std::size_t) {
    have_ = false;
  }
  char one_ = 0;
  bool have_ = false;
#endif

  FILE *str_;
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
  for (std::size_t i = 0; i < count; ++i) {
    if (i == cap) {
      cap = std::min<std::size_t>(count, cap * 2);
      auto *grown = static_cast<uint32_t *>(std::realloc(data, cap * 4));
      if (!grown) break;
      data = grown;
    }
    if (lines.quickWord(data[i])) continue;
    line = lines.next(len);
    const char *p = line && len > 2 ? line + 2 : nullptr;  // the "0x" is skipped unseen
    if (!p || kel::scanHex(p, line + len, data[i]) != kel::Scan::ok) {
      std::free(data);
      return nullptr;
    }
  }
  if (cap < count || ferror(str)) {
    std::free(data);
    return nullptr;
  }
  *nwords = static_cast<int>(count);
  *addr = headAddr;
  return data;
}

// Two digits per byte, so that a word is four table look-ups.
struct HexPairs {
  std::array<char, 512> lower, upper;
  constexpr HexPairs() : lower(), upper() {
    const char *lo = "0123456789abcdef";
    const char *up = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      lower[2 * i] = lo[i >> 4];
      lower[2 * i + 1] = lo[i & 15];
      upper[2 * i] = up[i >> 4];
      upper[2 * i + 1] = up[i & 15];
    }
  }
};
constexpr HexPairs kPairs;

char *putWord(char *out, uint32_t w, const char *pairs) {
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::memcpy(out, pairs + 2 * ((w >> shift) & 0xFF), 2);
    out += 2;
  }
  *out++ = '\n';
  return out;
}

// Hexadecimal without leading zeros, as "%x" prints.
char *putField(char *out, uint32_t v, const char *pairs) {
  int digits = 1;
  while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
  for (int i = digits - 1; i >= 0; --i) *out++ = pairs[2 * ((v >> (4 * i)) & 15) + 1];
  return out;
}

int writeWords(FILE *str, const uint32_t *data, int nwords, uint32_t addr, const char *pairs) {
  constexpr std::size_t kLine = 11;  // "0x" + 8 digits + '\n'
  std::array<char, 64 * 1024> buf;
  char *out = buf.data();
  std::memcpy(out, "1651 1 ", 7);
  out = putField(out + 7, addr, pairs);
  std::memcpy(out, " 1 ", 3);
  out = putField(out + 3, static_cast<uint32_t>(nwords), pairs);
  *out++ = '\n';
  for (int i = 0; i < nwords; ++i) {
    if (out + kLine > buf.data() + buf.size()) {
      std::size_t len = static_cast<std::size_t>(out - buf.data());
      if (std::fwrite(buf.data(), 1, len, str) != len) return -1;
      out = buf.data();
    }
    out = putWord(out, data[i], pairs);
  }
  std::size_t len = static_cast<std::size_t>(out - buf.data());
  if (std::fwrite(buf.data(), 1, len, str) != len || ferror(str)) return -1;
  return 0;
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
  return writeWords(str, data, nwords, addr, kPairs.lower.data());
}

int writeKelFileUp(FILE *str, const uint32_t *data, int nwords, uint32_t addr) {
  return writeWords(str, data, nwords, addr, kPairs.upper.data());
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
  FILE *str = fname ? std::fopen(fname, "r") : stdin;
  if (!str) {
    *size = -1;
    return nullptr;
  }
  uint32_t *data = readKelFile(str, size, addr);
  if (fname) std::fclose(str);
  return data;
}

int openWriteCloseKelFile(const char *fname, const uint32_t *data, int nwords, uint32_t addr) {
  FILE *str = fname ? std::fopen(fname, "w") : stdout;
  if (!str) return -1;
  int result = writeKelFile(str, data, nwords, addr);
  if (fname ? std::fclose(str) != 0 : std::fflush(str) != 0) result = -1;
  return result;
}

}  // extern "C"
