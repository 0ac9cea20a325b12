// The writers: raw binary with its gaps filled, and the two record formats
// in upper-case digits.
#include <algorithm>
#include <cstring>
#include <string>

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

namespace {

// The largest gap that the format's output fills; a larger one raw binary
// refuses and records leave out.
std::uint64_t gapLimit(Format format, const WriteOptions &options) {
  if (options.maxGapGiven) return options.maxGap;
  return format == Format::bin ? kBinMaxGap : 0;
}

// One past the last address of the format's records and of the start record
// their entry goes in; 2^32 where they reach every address.
std::uint64_t reachOf(Format format, unsigned addrSize) {
  if (format == Format::bin) return kAddressSpace;
  // A segment of 02 records is an address's upper 4 of 20 bits, as objcopy
  // writes it: the first MiB.
  if (format == Format::ihex && addrSize == 3) return std::uint64_t{1} << 20;
  return std::min(std::uint64_t{1} << 8 * addrSize, kAddressSpace);
}

}  // namespace

Fault checkReach(Format format, const std::vector<Section> &sections, const WriteOptions &options) {
  const std::uint64_t reach = reachOf(format, options.addrSize);
  if (reach == kAddressSpace) return {};
  Fault f;
  layOut(sections, options, gapLimit(format, options), [&](const Run &r) {
    if (r.kind == Run::gap || r.addr + r.size <= reach) return true;
    f = fault(Fault::beyondReach);
    f.value = std::max(r.addr, reach);
    f.other = options.addrSize;
    f.at = reach - 1;
    return false;
  });
  if (f) return f;
  // Intel HEX's linear start record holds 32 bits whatever addrSize is.
  const bool startRecord = format == Format::srec || options.addrSize == 3;
  if (options.hasEntry && startRecord && options.entry >= reach) {
    f = fault(Fault::entryBeyondReach);
    f.value = options.entry;
    f.other = options.addrSize;
  }
  return f;
}

Fault checkWrite(Format format, const std::vector<Section> &sections, const WriteOptions &options) {
  if (options.padToGiven && !sections.empty()) {
    // The image's end, -align's padding included.
    std::uint64_t end = sections.back().addr;
    bool any = false;
    for (const Section &s : sections) {
      if (s.size()) end = endOf(s), any = true;
    }
    const std::uint64_t n = options.align > 1 ? options.align : 1;
    if (any) end = (end + n - 1) & ~(n - 1);
    if (options.padTo < end) {
      Fault f = fault(Fault::padToBelowEnd);
      f.value = options.padTo;
      f.other = end;
      return f;
    }
  }
  if (format == Format::bin) {
    const std::uint64_t most = gapLimit(format, options);
    Fault f;
    std::uint64_t first = 0, last = 0;
    bool any = false;
    layOut(sections, options, most, [&](const Run &r) {
      if (r.kind == Run::gap) {
        f = fault(Fault::gapTooLarge);
        f.value = r.addr;
        f.other = r.addr + r.size - 1;
        f.at = most;
        if (options.maxGapGiven) f.option = "-maxgap";
        return false;
      }
      if (!any) first = r.addr;
      any = true;
      last = r.addr + r.size;
      return true;
    });
    if (f) return f;
    if (last - first > kMaxSpan) {
      f = fault(Fault::spanTooLarge);
      f.value = last - first;
      return f;
    }
  }
  return checkReach(format, sections, options);
}

bool writeBin(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  Sink sink(str);
  unsigned char fill[4096];
  std::memset(fill, options.fill, sizeof fill);
  // checkWrite has refused the gaps that raw binary cannot fill.
  layOut(sections, options, ~std::uint64_t{0}, [&](const Run &r) {
    if (r.kind == Run::bytes) {
      sink.put(r.data, static_cast<std::size_t>(r.size));
      return true;
    }
    for (std::uint64_t left = r.size; left;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof fill));
      sink.put(fill, k);
      left -= k;
    }
    return true;
  });
  return sink.finish();
}

namespace {

// Puts out the runs that records hold, bytes and fill, through put(addr,
// data, n), data records of at most options.width bytes each from where the
// run starts; cut lets a record end early. fill is options.width bytes of
// the fill.
template <typename Cut, typename Put>
void putRuns(Format format, const std::vector<Section> &sections, const WriteOptions &options,
             const unsigned char *fill, Cut cut, Put put) {
  layOut(sections, options, gapLimit(format, options), [&](const Run &r) {
    if (r.kind == Run::gap) return true;
    const unsigned char *p = r.data;
    std::uint64_t addr = r.addr;
    for (std::uint64_t left = r.size; left;) {
      const auto a = static_cast<std::uint32_t>(addr);
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>({options.width, left, cut(a)}));
      put(a, p ? p : fill, n);
      if (p) p += n;
      addr += n;
      left -= n;
    }
    return true;
  });
}

}  // namespace

bool writeIhex(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  Sink sink(str);
  unsigned char fill[255];
  std::memset(fill, options.fill, sizeof fill);
  std::uint32_t upper = 0;
  // A record stays inside its 64 KiB, as its offset has 16 bits.
  const auto cut = [](std::uint32_t a) { return 0x10000 - (a & 0xFFFF); };
  putRuns(Format::ihex, sections, options, fill, cut,
          [&](std::uint32_t a, const unsigned char *d, std::size_t n) {
            if (a >> 16 != upper && options.addrSize > 2) {
              upper = a >> 16;
              // A segment's paragraph number, or the linear address's upper half.
              const std::uint32_t base = options.addrSize == 3 ? upper << 12 : upper;
              const unsigned char u[2] = {static_cast<unsigned char>(base >> 8),
                                          static_cast<unsigned char>(base)};
              putIhex(sink, options.addrSize == 3 ? 2 : 4, 0, u, 2);
            }
            putIhex(sink, 0, a & 0xFFFF, d, n);
          });
  if (options.hasEntry) {
    const std::uint32_t entry = options.entry;
    // CS:IP, or the linear address.
    const std::uint32_t high = options.addrSize == 3 ? (entry >> 4) & 0xF000 : entry >> 16;
    const unsigned char e[4] = {
        static_cast<unsigned char>(high >> 8), static_cast<unsigned char>(high),
        static_cast<unsigned char>(entry >> 8), static_cast<unsigned char>(entry)};
    putIhex(sink, options.addrSize == 3 ? 3 : 5, 0, e, 4);
  }
  putIhex(sink, 1, 0, nullptr, 0);
  return sink.finish();
}

bool writeSrec(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  Sink sink(str);
  const std::string &header = options.header;
  putSrec(sink, '0', 0, reinterpret_cast<const unsigned char *>(header.data()),
          std::min(header.size(), kMaxHeader));
  unsigned char fill[255];
  std::memset(fill, options.fill, sizeof fill);
  // S1 and S9, S2 and S8, or S3 and S7.
  const char data = static_cast<char>('1' + options.addrSize - 2);
  const char end = static_cast<char>('9' - (options.addrSize - 2));
  const auto whole = [](std::uint32_t) { return ~std::uint64_t{0}; };
  putRuns(Format::srec, sections, options, fill, whole,
          [&](std::uint32_t a, const unsigned char *d, std::size_t n) {
            putSrec(sink, data, a, d, n);
          });
  putSrec(sink, end, options.hasEntry ? options.entry : 0, nullptr, 0);
  return sink.finish();
}

}  // namespace image
}  // namespace kel
