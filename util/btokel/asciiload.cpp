// asciiload: turn an ASCII-hex byte file (a line skipped, an address line,
// then bytes as pairs of hexadecimal digits) into a data file holding a boot
// table of one section for those bytes. Stands alone: it reads and writes its
// files itself, through the checked input and output every program shares.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelhelp.h"
#include "kelio.h"

namespace {

const char kUsage[] = "usage: %s [-swap] infile outfile\n";
const kel::Help kHelp = {
    "asciiload",
    kUsage,
    "turn an ASCII-hex byte file into a boot table of one section",
    {{"-swap", "pack the bytes little-endian, the first of four least significant"},
     {"infile", "the ASCII-hex byte file: a title line, an address line, digit pairs"},
     {"outfile", "output data file"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
int swap = 0;
uint32_t sectAddress = 0;

const char *progName = "";
constexpr uint32_t kMaxBytes = 6291456;  // the whole image, in one fixed buffer

__attribute__((format(printf, 1, 2))) int fail(const char *fmt, ...) {
  std::fprintf(stderr, "%s: ", progName);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  return kel::kFailure;
}

int parseit(int ac, char **av) {
  if (ac == 1) {
    std::fprintf(stderr, kUsage, progName);
    return kel::kFailure;
  }
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-swap")) {
      swap = 1;
    } else if (!infile) {
      infile = av[i];
    } else if (!outfile) {
      outfile = av[i];
    } else {
      return fail("unknown arg %s\n", av[i]);
    }
  }
  if (!infile) return fail("input file not specified\n");
  if (!outfile) return fail("output file not specified\n");
  return 0;
}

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
constexpr std::array<std::int8_t, 256> kDigit = digitTable();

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

void stripLine(ByteReader &s) {
  char line[132];
  s.line(line, 131);
}

enum class Address { ok, none, range };

// The address line: its first two characters skipped, then a number scanned
// as "%x" does (white space, a sign, 0x or 0X, digits of either case).
Address readAddress(ByteReader &s, uint32_t &address) {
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

// Reads the whole input into data: returns the number of bytes stored, or -1
// after a message. Digits pair off from the start of each run of digits; a
// digit followed by anything else is dropped with it.
int readBFile(ByteReader &s, unsigned char *data, uint32_t maxSize) {
  stripLine(s);
  const Address found = readAddress(s, sectAddress);
  if (s.error) return fail("error reading input data file %s\n", infile);
  switch (found) {
    case Address::ok:
      break;
    case Address::none:
      return fail("no address on line 2 of %s\n", infile);
    case Address::range:
      return fail("address on line 2 of %s does not fit 32 bits\n", infile);
  }
  uint32_t byteCount = 0;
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
        if (byteCount == maxSize) {
          std::fprintf(stderr, "Max input array size exceeded, byteCount %d\n",
                       static_cast<int>(byteCount) + 1);
          return kel::kFailure;
        }
        data[byteCount++] = static_cast<unsigned char>(high << 4 | d);
      }
      high = -1;
    }
  }
  if (s.error) return fail("error reading input data file %s\n", infile);
  return static_cast<int>(byteCount);
}

// Four bytes from idx as one word, first byte most significant (least with
// "-swap"); positions at iMax or beyond count as 0.
uint32_t dwordConvert(const unsigned char *data, int idx, int iMax) {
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

// The one-section boot table for the n bytes of data.
bool writeTable(std::FILE *s, const unsigned char *data, int n) {
  const uint32_t words = (static_cast<uint32_t>(n) + 3) / 4;
  static TableWriter out;
  out.s = s;
  out.text("1651 1 10000 1 ");
  out.hex(words + 4);
  out.text("\n");
  out.word(sectAddress);
  out.word((static_cast<uint32_t>(n) + 3) & ~3u);
  out.word(sectAddress);
  for (int idx = 0; idx < n; idx += 4) out.word(dwordConvert(data, idx, n));
  out.text("0x00000000\n");
  out.flush();
  return !out.error;
}

}  // namespace

int main(int argc, char **argv) {
  progName = argv[0] ? argv[0] : "";
  kel::startIo();
  kel::answerHelp(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  kel::Input in;
  if (!in.open(infile)) return fail("Could not open file %s for reading\n", infile);
  auto *dataSet1 = static_cast<unsigned char *>(std::malloc(kMaxBytes));
  if (!dataSet1) return fail("Malloc failure\n");
  static ByteReader input;
  input.s = in.get();
  const int inSize = readBFile(input, dataSet1, kMaxBytes);
  in.close();
  if (inSize < 0) {
    std::free(dataSet1);
    return kel::kFailure;
  }

  kel::Output out;
  if (!out.open(outfile)) {
    std::free(dataSet1);
    std::fprintf(stderr, "%s error: Could not open output file %s\n", progName, outfile);
    return kel::kFailure;
  }
  const bool written = writeTable(out.get(), dataSet1, inSize);
  std::free(dataSet1);
  if (!written || !out.commit()) return fail("error writing output file %s\n", outfile);
  return 0;
}
