// The writers: raw binary with its gaps filled, and the two record formats
// in upper-case digits.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "kelhex.h"

namespace kel {
namespace image {

namespace {

// Formats into a large buffer and hands it to the stream in blocks. The
// buffer lives on the stack, so that a writer cannot run out of memory.
class Sink {
 public:
  explicit Sink(std::FILE *str) : str_(str) {}
  // Room for n more characters (n at most kSize).
  char *room(std::size_t n) {
    if (len_ + n > kSize) flush();
    return buf_ + len_;
  }
  void used(char *end) { len_ = static_cast<std::size_t>(end - buf_); }
  void put(const void *p, std::size_t n) {
    if (n >= kSize) {
      flush();
      ok_ = std::fwrite(p, 1, n, str_) == n && ok_;
      return;
    }
    char *o = room(n);
    std::memcpy(o, p, n);
    used(o + n);
  }
  bool finish() {
    flush();
    return ok_ && !std::ferror(str_);
  }

 private:
  static constexpr std::size_t kSize = 1 << 16;
  void flush() {
    if (len_ && std::fwrite(buf_, 1, len_, str_) != len_) ok_ = false;
    len_ = 0;
  }
  std::FILE *str_;
  char buf_[kSize];
  std::size_t len_ = 0;
  bool ok_ = true;
};

char *putUpper(char *o, unsigned b) {
  std::memcpy(o, &kHexPairs.upper[2 * (b & 0xFF)], 2);
  return o + 2;
}

// One record: its lead-in, then the bytes as upper-case digits, the
// checksum from their sum, and a line end.
void putRecord(Sink &sink, const char *lead, std::size_t leadLen, const unsigned char *b,
               std::size_t n, bool ihex) {
  char *o = sink.room(leadLen + 2 * n + 3);
  std::memcpy(o, lead, leadLen);
  o += leadLen;
  unsigned s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    o = putUpper(o, b[i]);
    s += b[i];
  }
  o = putUpper(o, ihex ? 0x100 - (s & 0xFF) : 0xFF - (s & 0xFF));
  *o++ = '\n';
  sink.used(o);
}

void putIhex(Sink &sink, unsigned type, std::uint32_t offset, const unsigned char *d,
             std::size_t n) {
  unsigned char b[4 + 255];
  b[0] = static_cast<unsigned char>(n);
  b[1] = static_cast<unsigned char>(offset >> 8);
  b[2] = static_cast<unsigned char>(offset);
  b[3] = static_cast<unsigned char>(type);
  if (n) std::memcpy(b + 4, d, n);
  putRecord(sink, ":", 1, b, 4 + n, true);
}

// The address bytes of each S-record type that is written.
std::size_t srecAddressBytes(char type) {
  return type == '0' || type == '1' || type == '9' ? 2 : type == '2' || type == '8' ? 3 : 4;
}

void putSrec(Sink &sink, char type, std::uint32_t addr, const unsigned char *d, std::size_t n) {
  unsigned char b[1 + 4 + 255];
  const std::size_t an = srecAddressBytes(type);
  b[0] = static_cast<unsigned char>(an + n + 1);
  for (std::size_t i = 0; i < an; ++i)
    b[1 + i] = static_cast<unsigned char>(addr >> 8 * (an - 1 - i));
  if (n) std::memcpy(b + 1 + an, d, n);
  const char lead[2] = {'S', type};
  putRecord(sink, lead, 2, b, 1 + an + n, false);
}

}  // namespace

unsigned maxWidth(Format format, unsigned addrSize) {
  // A length byte counts the data bytes of Intel HEX, and the address, data
  // and checksum bytes of an S-record.
  return format == Format::ihex ? 255 : 255 - addrSize - 1;
}

Fault checkReach(Format format, const std::vector<Section> &sections, const WriteOptions &options) {
  const std::uint64_t reach = std::uint64_t{1} << 8 * options.addrSize;
  if (format == Format::bin || reach > 0xFFFFFFFFu) return {};
  for (const Section &s : sections) {
    if (s.size() && endOf(s) > reach) {
      Fault f = fault(Fault::beyondReach);
      f.value = std::max<std::uint64_t>(s.addr, reach);
      f.other = options.addrSize;
      return f;
    }
  }
  // Intel HEX's start record holds 32 bits whatever addrSize is.
  if (options.hasEntry && format == Format::srec && options.entry >= reach) {
    Fault f = fault(Fault::entryBeyondReach);
    f.value = options.entry;
    f.other = options.addrSize;
    return f;
  }
  return {};
}

bool writeBin(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  Sink sink(str);
  unsigned char fill[4096];
  std::memset(fill, options.fill, sizeof fill);
  std::uint64_t at = sections.empty() ? 0 : sections.front().addr;
  for (const Section &s : sections) {
    for (std::uint64_t gap = s.addr - at; gap;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(gap, sizeof fill));
      sink.put(fill, k);
      gap -= k;
    }
    sink.put(s.data(), s.size());
    at = endOf(s);
  }
  return sink.finish();
}

bool writeIhex(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  Sink sink(str);
  std::uint32_t upper = 0;
  for (const Section &s : sections) {
    const unsigned char *p = s.data();
    std::uint64_t addr = s.addr;
    for (std::size_t left = s.size(); left;) {
      const auto a = static_cast<std::uint32_t>(addr);
      if (a >> 16 != upper && options.addrSize == 4) {
        upper = a >> 16;
        const unsigned char u[2] = {static_cast<unsigned char>(upper >> 8),
                                    static_cast<unsigned char>(upper)};
        putIhex(sink, 4, 0, u, 2);
      }
      // A record stays inside its 64 KiB, as its offset has 16 bits.
      const std::size_t n = std::min<std::size_t>({options.width, left, 0x10000 - (a & 0xFFFF)});
      putIhex(sink, 0, a & 0xFFFF, p, n);
      p += n;
      addr += n;
      left -= n;
    }
  }
  if (options.hasEntry) {
    const std::uint32_t entry = options.entry;
    const unsigned char e[4] = {
        static_cast<unsigned char>(entry >> 24), static_cast<unsigned char>(entry >> 16),
        static_cast<unsigned char>(entry >> 8), static_cast<unsigned char>(entry)};
    putIhex(sink, 5, 0, e, 4);
  }
  putIhex(sink, 1, 0, nullptr, 0);
  return sink.finish();
}

bool writeSrec(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  Sink sink(str);
  static const unsigned char kHeader[] = {'k', 'e', 'l'};
  putSrec(sink, '0', 0, kHeader, sizeof kHeader);
  // S1 and S9, S2 and S8, or S3 and S7.
  const char data = static_cast<char>('1' + options.addrSize - 2);
  const char end = static_cast<char>('9' - (options.addrSize - 2));
  for (const Section &s : sections) {
    const unsigned char *p = s.data();
    std::uint32_t addr = s.addr;
    for (std::size_t left = s.size(); left;) {
      const std::size_t n = std::min<std::size_t>(options.width, left);
      putSrec(sink, data, addr, p, n);
      p += n;
      addr += static_cast<std::uint32_t>(n);
      left -= n;
    }
  }
  putSrec(sink, end, options.hasEntry ? options.entry : 0, nullptr, 0);
  return sink.finish();
}

}  // namespace image
}  // namespace kel
