// Hexadecimal by hand, for the library and the programs. The scanners behave
// as scanf's "%x" and "%d" do, but a number that does not fit 32 bits is
// reported instead of wrapped. Formatting goes by table.
#ifndef KELHEX_H
#define KELHEX_H

#include <array>
#include <cstdint>
#include <cstring>

namespace kel {

enum class Scan { none, ok, range };

namespace detail {
constexpr std::array<std::int8_t, 256> hexDigits() {
  std::array<std::int8_t, 256> t{};
  for (auto &v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
inline constexpr std::array<std::int8_t, 256> kHexDigit = hexDigits();
}  // namespace detail

// The value of a hexadecimal digit of either case, or -1.
inline int hexDigit(char c) {
  return detail::kHexDigit[static_cast<unsigned char>(c)];
}
// White space as isspace() has it in the C locale.
inline bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

namespace detail {
// Skips white space and an optional sign; true when the sign was '-'.
inline bool skipToDigits(const char *&p, const char *end) {
  while (p < end && kel::isSpace(*p)) ++p;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  return neg;
}
}  // namespace detail

// Scans [p, end) as "%x" into an unsigned int does: white space, a sign, a
// 0x or 0X prefix, digits of either case. "0x" with no digit after it is the
// number 0. NUL ends the number like any other non-digit. On return p stands
// after what was taken.
inline Scan scanHex(const char *&p, const char *end, std::uint32_t &value) {
  bool neg = detail::skipToDigits(p, end);
  bool any = false;
  if (p < end && *p == '0') {
    any = true;
    ++p;
    if (p < end && (*p == 'x' || *p == 'X')) ++p;
  }
  std::uint64_t acc = 0;
  int d;
  while (p < end && (d = hexDigit(*p)) >= 0) {
    any = true;
    if (acc <= 0xFFFFFFFFu) acc = acc << 4 | static_cast<unsigned>(d);
    ++p;
  }
  if (!any) return Scan::none;
  if (acc > 0xFFFFFFFFu) return Scan::range;
  value = static_cast<std::uint32_t>(neg ? 0u - acc : acc);
  return Scan::ok;
}

// Scans [p, end) as "%d" does, refusing what lies outside the signed 32-bit
// range.
inline Scan scanDec(const char *&p, const char *end, std::int32_t &value) {
  bool neg = detail::skipToDigits(p, end);
  bool any = false;
  std::uint64_t acc = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    any = true;
    if (acc <= 0x80000000u) acc = acc * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  if (!any) return Scan::none;
  if (acc > (neg ? 0x80000000u : 0x7FFFFFFFu)) return Scan::range;
  value = static_cast<std::int32_t>(neg ? -static_cast<std::int64_t>(acc)
                                        : static_cast<std::int64_t>(acc));
  return Scan::ok;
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
inline constexpr HexPairs kHexPairs{};

// Two lower-case digits; returns the end.
inline char *putHexByte(char *out, std::uint32_t b) {
  std::memcpy(out, &kHexPairs.lower[2 * (b & 0xFF)], 2);
  return out + 2;
}

// Writes w as eight lower-case digits, most significant first, as "%08x"
// does; returns the end.
inline char *putHex32(char *out, std::uint32_t w) {
  out = putHexByte(out, w >> 24);
  out = putHexByte(out, w >> 16);
  out = putHexByte(out, w >> 8);
  return putHexByte(out, w);
}

}  // namespace kel

#endif
