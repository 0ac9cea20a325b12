// asciiload's reader of the ASCII-hex byte file and writer of the boot table,
// kept apart from its main so that the fuzz target checks the code the
// program runs.
#ifndef ASCIILOAD_H
#define ASCIILOAD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace asciiload {

constexpr uint32_t kMaxBytes = 6291456;  // the whole image, in one fixed buffer

// Digits of the byte file are 0-9 and A-F only: lower case is a separator.
constexpr int asciiByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ? 1 : 0;
}

constexpr int toNum(unsigned char c) {
  return c <= '9' ? c - 0x30 : c - 0x37;
}

// The value of each character as a digit of the byte file, or -1.
constexpr std::array<std::int8_t, 256> digitTable() {
  std::array<std::int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    t[c] = static_cast<std::int8_t>(asciiByte(u) ? toNum(u) : -1);
  }
  return t;
}
inline constexpr std::array<std::int8_t, 256> kDigit = digitTable();

// The input, read in large blocks; the two lines before the data are taken
// from the same blocks.
struct ByteReader {
  std::FILE *s;
  bool error = false;
  std::size_t pos = 0, len = 0;
  unsigned char buf[1 << 16];

  bool fill() {
    pos = 0;
    len = std::fread(buf, 1, sizeof buf, s);
    if (len == 0 && std::ferror(s)) error = true;
    return len != 0;
  }
  int get() {
    if (pos == len && !fill()) return EOF;
    return buf[pos++];
  }
  // As fgets into a buffer of `limit` characters does: at most limit - 1
  // characters, up to and including the line end. Returns how many.
  int line(char *to, int limit) {
    int k = 0;
    while (k < limit - 1) {
      const int c = get();
      if (c == EOF) break;
      to[k++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    to[k] = '\0';
    return k;
  }
};

inline void stripLine(ByteReader &s) {
  char line[132];
  s.line(line, 131);
}

enum class Address { ok, none, range };

// The address line: its first two characters skipped, then a number scanned
// as "%x" does (white space, a sign, 0x or 0X, digits of either case).
inline Address readAddress(ByteReader &s, uint32_t &address) {
  char line[132];
  const int len = s.line(line, 131);
  if (len < 2) return Address::none;
  const char *p = line + 2;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  bool any = false;
  if (*p == '0') {
    any = true;
    ++p;
    if (*p == 'x' || *p == 'X') ++p;
  }
  uint64_t v = 0;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') {
      d = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      d = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      d = *p - 'A' + 10;
    } else {
      break;
    }
    any = true;
    if (v <= 0xFFFFFFFFu) v = v << 4 | static_cast<unsigned>(d);
  }
  if (!any) return Address::none;
  if (v > 0xFFFFFFFFu) return Address::range;
  address = static_cast<uint32_t>(neg ? 0u - v : v);
  return Address::ok;
}

// What reading the byte file came to.
enum class Read { ok, cannotRead, noAddress, addressTooWide, tooManyBytes };

// Reads the address on the second line into address, then the bytes, at
// most maxSize, into data; byteCount says how many (maxSize for
// tooManyBytes). Digits pair off from the start of each run of digits; a
// digit followed by anything else is dropped with it.
inline Read readBytes(ByteReader &s, unsigned char *data, uint32_t maxSize, uint32_t &address,
                      uint32_t &byteCount) {
  stripLine(s);
  const Address found = readAddress(s, address);
  if (s.error) return Read::cannotRead;
  if (found == Address::none) return Read::noAddress;
  if (found == Address::range) return Read::addressTooWide;
  byteCount = 0;
  int high = -1;  // a digit waiting for the one after it
  while (s.pos < s.len || s.fill()) {
    const unsigned char *p = s.buf + s.pos, *end = s.buf + s.len;
    s.pos = s.len;
    for (; p < end; ++p) {
      const int d = kDigit[*p];
      if (high < 0) {
        high = d;
        continue;
      }
      if (d >= 0) {
        if (byteCount == maxSize) return Read::tooManyBytes;
        data[byteCount++] = static_cast<unsigned char>(high << 4 | d);
      }
      high = -1;
    }
  }
  return s.error ? Read::cannotRead : Read::ok;
}

// Four bytes from idx as one word, first byte most significant (least with
// swap, as "-swap" asks); positions at iMax or beyond count as 0.
inline uint32_t dwordConvert(const unsigned char *data, int idx, int iMax, bool swap) {
  uint32_t b[4];
  for (int k = 0; k < 4; ++k) b[k] = idx + k < iMax ? data[idx + k] : 0;
  return swap ? b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]
              : b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// The output, formatted here and written in large blocks; a failed write is
// remembered and reported once at the end.
struct TableWriter {
  std::FILE *s;
  bool error = false;
  std::size_t len = 0;
  char buf[1 << 16];

  void flush() {
    if (len && std::fwrite(buf, 1, len, s) != len) error = true;
    len = 0;
  }
  void text(const char *t) {
    const std::size_t n = std::strlen(t);
    if (len + n > sizeof buf) flush();
    std::memcpy(buf + len, t, n);
    len += n;
  }
  // The header's count, in hexadecimal without leading zeros.
  void hex(uint32_t v) {
    char t[9];
    int k = 8;
    t[k] = '\0';
    do {
      t[--k] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v);
    text(t + k);
  }
  void word(uint32_t w) {
    if (len + 11 > sizeof buf) flush();
    char *o = buf + len;
    o[0] = '0';
    o[1] = 'x';
    for (int k = 9; k >= 2; --k, w >>= 4) o[k] = "0123456789abcdef"[w & 0xF];
    o[10] = '\n';
    len += 11;
  }
};

// The one-section boot table for the n bytes of data at sectAddress.
inline bool writeTable(std::FILE *s, const unsigned char *data, int n, uint32_t sectAddress,
                       bool swap) {
  const uint32_t words = (static_cast<uint32_t>(n) + 3) / 4;
  static TableWriter out;
  out.s = s;
  out.text("1651 1 10000 1 ");
  out.hex(words + 4);
  out.text("\n");
  out.word(sectAddress);
  out.word((static_cast<uint32_t>(n) + 3) & ~3u);
  out.word(sectAddress);
  for (int idx = 0; idx < n; idx += 4) out.word(dwordConvert(data, idx, n, swap));
  out.text("0x00000000\n");
  out.flush();
  return !out.error;
}

}  // namespace asciiload

#endif
