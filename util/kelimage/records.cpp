// The readers of Intel HEX and S-records: each line one record of
// hexadecimal digits, each record checked, the data records' bytes gathered
// into sections.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "internal.h"
#include "kelhex.h"
#include "kelio.h"

namespace kel {
namespace image {

namespace {

// The lines of a text, each without its trailing white space (a CR too).
class Lines {
 public:
  Lines(const unsigned char *data, std::size_t size)
      : p_(reinterpret_cast<const char *>(data)), end_(p_ + size) {}

  bool next(const char *&line, const char *&lineEnd) {
    if (p_ >= end_) return false;
    line = p_;
    const auto *nl = static_cast<const char *>(std::memchr(p_, '\n', end_ - p_));
    lineEnd = nl ? nl : end_;
    p_ = nl ? nl + 1 : end_;
    while (lineEnd > line && isSpace(lineEnd[-1])) --lineEnd;
    ++number_;
    return true;
  }
  unsigned long number() const { return number_; }

 private:
  const char *p_, *end_;
  unsigned long number_ = 0;
};

// A record's bytes decoded from its digits: the length (S-records: count)
// byte first, the checksum last.
struct Record {
  static constexpr std::size_t kMax = 1 + 4 + 255 + 1;
  unsigned char b[kMax];
  std::size_t n = 0;
};

// Decodes the digits in [p, end) into r. r.n counts every byte, but only the
// first kMax are kept: a record that long fails its length check.
Fault::Kind decode(const char *p, const char *end, Record &r) {
  const std::size_t digits = static_cast<std::size_t>(end - p);
  for (const char *q = p; q < end; ++q) {
    if (hexDigit(*q) < 0) return Fault::badDigit;
  }
  if (digits % 2) return Fault::oddDigits;
  r.n = digits / 2;
  const std::size_t keep = std::min(r.n, Record::kMax);
  for (std::size_t i = 0; i < keep; ++i, p += 2) {
    r.b[i] = static_cast<unsigned char>(hexDigit(p[0]) << 4 | hexDigit(p[1]));
  }
  return Fault::none;
}

std::uint32_t bigEndianField(const unsigned char *b, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}

unsigned sum(const unsigned char *b, std::size_t n) {
  unsigned s = 0;
  for (std::size_t i = 0; i < n; ++i) s += b[i];
  return s & 0xFF;
}

// One data record's bytes, read from either record format.
struct Data {
  std::uint64_t addr;
  const unsigned char *bytes;
  std::size_t n;
};

// What the two record formats share. The data records' bytes go one after
// another into one block, as runs of consecutive addresses; finish() makes
// the sections, which refer to that block in place. A record that starts
// inside the last word of the run before continues that run, the gap filled,
// so that a file of short records with small gaps stays one run rather than
// one per record. If a later record gives a filled byte after all, the
// records are read again without filling (refill()). When two records give
// one address different bytes, another reading with traceAt set finds the
// line of the second.
class RecordLoader {
 public:
  static constexpr std::uint64_t kNoTrace = ~std::uint64_t{0};
  // expect: the most bytes the records can hold, allocated at the first add.
  RecordLoader(std::size_t expect, unsigned char fill, bool fillGaps,
               std::uint64_t traceAt = kNoTrace)
      : expect_(expect), traceAt_(traceAt), fill_(fill), fillGaps_(fillGaps) {}
  ~RecordLoader() { std::free(bytes_); }
  RecordLoader(const RecordLoader &) = delete;
  RecordLoader &operator=(const RecordLoader &) = delete;

  Fault add(unsigned long line, const Data &d) {
    if (d.addr + d.n > kAddressSpace) return fault(Fault::pastAddress, line);
    if (traceAt_ != kNoTrace) {
      if (d.addr <= traceAt_ && traceAt_ < d.addr + d.n && !traced_) {
        const unsigned char b = d.bytes[traceAt_ - d.addr];
        if (!seen_) {
          seen_ = true;
          first_ = b;
        } else if (b != first_) {
          traced_ = line;
        }
      }
      return {};
    }
    if (d.n == 0) return {};
    std::size_t gap = 0;
    const bool continues =
        !runs_.empty() && runs_.back().addr + std::uint64_t{runs_.back().n} <= d.addr;
    if (continues) {
      const Run &r = runs_.back();
      const std::uint64_t end = r.addr + std::uint64_t{r.n};
      if (fillGaps_ && d.addr > end && d.addr <= r.addr + padded(r.n)) gap = d.addr - end;
      if (d.addr != end + gap) runs_.push_back({static_cast<std::uint32_t>(d.addr), used_, 0});
    } else {
      runs_.push_back({static_cast<std::uint32_t>(d.addr), used_, 0});
    }
    if (!room(gap + d.n)) {
      Fault f = fault(Fault::noMemory, line);
      f.value = (used_ + gap + d.n + 3) / 4;
      return f;
    }
    if (gap) {
      std::memset(bytes_ + used_, fill_, gap);
      used_ += gap;
      filled_ = true;
    }
    runs_.back().n += gap + d.n;
    append(d.bytes, d.n);
    return {};
  }

  // Makes the image's sections; a conflict fault holds the address given
  // twice.
  Fault finish(Image &image) {
    if (traceAt_ != kNoTrace) return {};
    std::vector<Loaded> loaded(runs_.size());
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      loaded[i].section.addr = runs_[i].addr;
      loaded[i].section.from = bytes_ + runs_[i].at;
      loaded[i].section.length = runs_[i].n;
    }
    std::vector<Run>().swap(runs_);
    image.input = Buffer(std::exchange(bytes_, nullptr), used_, Buffer::Held::heap);
    Clash c;
    bool overlapped;
    const bool joined = join(loaded, true, image.sections, c, overlapped);
    refill_ = filled_ && overlapped;
    if (!joined) {
      Fault f = fault(Fault::conflict);
      f.value = c.at;
      return f;
    }
    if (image.sections.empty()) return fault(Fault::noBytes);
    return {};
  }

  unsigned long traced() const { return traced_; }
  // Gaps were filled that a later record also gives: read the records again
  // without filling them.
  bool refill() const { return refill_; }

 private:
  // n bytes at consecutive addresses from addr, at offset `at` in bytes_.
  struct Run {
    std::uint32_t addr;
    std::size_t at, n;
  };

  // Room for n more bytes. The first call allocates all that the records
  // can hold; a second one is only needed for the gaps filled.
  bool room(std::size_t n) {
    if (cap_ - used_ >= n) return true;
    const std::size_t want = std::max({expect_, used_ + n, 2 * cap_});
    void *grown = bytes_ ? std::realloc(bytes_, want) : allocLarge(want, false);
    if (!grown) return false;
    bytes_ = static_cast<unsigned char *>(grown);
    cap_ = want;
    return true;
  }

  // Kept out of line: inlined into the parsers, the copy from their record
  // buffer compiles to a string instruction that costs more than the call.
  [[gnu::noinline]] void append(const unsigned char *b, std::size_t n) {
    std::memcpy(bytes_ + used_, b, n);
    used_ += n;
  }

  std::vector<Run> runs_;
  unsigned char *bytes_ = nullptr;
  std::size_t used_ = 0, cap_ = 0, expect_;
  std::uint64_t traceAt_;
  unsigned char fill_;
  bool fillGaps_, filled_ = false, refill_ = false;
  bool seen_ = false;
  unsigned char first_ = 0;
  unsigned long traced_ = 0;
};

// What the lines read so far leave for the lines after them.
struct Stand {
  std::uint64_t base = 0;       // Intel HEX: of the last address record
  unsigned long startLine = 0;  // the first start address record
  bool hasEntry = false;
  std::uint32_t entry = 0;
  bool ended = false;             // the end record met, the lines after it checked
  unsigned long dataRecords = 0;  // S-records: the data records so far
  bool counted = false;           // S-records: the last record is a count
};

// Firmware keeps private lines after the end record, and other readers stop
// there, so every line after it is skipped unchecked but for a data record
// that holds bytes: the sign of files joined into one (cat a.hex b.hex),
// whose later files would otherwise be lost without a word. Such a line
// counts only when it passes every check of a record, its checksum too:
// joined files bring whole records, while private text that merely looks
// like one must not stop a load.
using HoldsData = bool (*)(const char *line, const char *end, Record &r);

Fault dataAfterEnd(Lines &lines, HoldsData holdsData) {
  const unsigned long endLine = lines.number();
  const char *line, *end;
  Record r;
  while (lines.next(line, end)) {
    if (line != end && holdsData(line, end, r)) {
      Fault f = fault(Fault::dataAfterEnd, lines.number());
      f.earlierLine = endLine;
      return f;
    }
  }
  return {};
}

// An Intel HEX line, checked: ":", length, offset, type, data, checksum.
Fault::Kind ihexRecord(const char *line, const char *end, Record &r) {
  if (*line != ':') return Fault::notRecord;
  if (Fault::Kind k = decode(line + 1, end, r)) return k;
  if (r.n < 5) return Fault::tooShort;
  if (r.b[0] + std::size_t{5} != r.n) return Fault::badLength;
  if (sum(r.b, r.n) != 0) return Fault::badChecksum;
  if (r.b[3] > 5) return Fault::badType;
  return Fault::none;
}

bool ihexHoldsData(const char *line, const char *end, Record &r) {
  return ihexRecord(line, end, r) == Fault::none && r.b[3] == 0 && r.b[0] > 0;
}

Fault recordFault(Fault::Kind kind, const Lines &lines, const Record &r, std::size_t fixed) {
  Fault f = fault(kind, lines.number());
  if (kind == Fault::badLength) {
    f.value = r.b[0];
    f.other = r.n - fixed;
  } else if (kind == Fault::badChecksum) {
    f.value = r.b[std::min(r.n, Record::kMax) - 1];
  }
  return f;
}

// Reads Intel HEX lines from where s stands, up to the end of the lines or
// through the end record and the lines after it.
Fault ihexLines(Lines &lines, Stand &s, RecordLoader &loader) {
  const char *line, *end;
  Record r;
  while (lines.next(line, end)) {
    if (line == end) continue;
    if (const Fault::Kind k = ihexRecord(line, end, r)) {
      Fault f = recordFault(k, lines, r, 5);
      if (k == Fault::badLength) f.detail = "data bytes";
      if (k == Fault::badChecksum) f.other = (0x100 - sum(r.b, r.n - 1)) & 0xFF;
      if (k == Fault::badType) f.detail = std::string(line + 7, 2);
      return f;
    }
    const unsigned type = r.b[3];
    const std::uint32_t offset = bigEndianField(r.b + 1, 2);
    const unsigned char *d = r.b + 4;
    const std::size_t n = r.b[0];
    static constexpr std::size_t kDataBytes[] = {0, 0, 2, 4, 2, 4};
    if (type >= 1 && n != kDataBytes[type]) {
      Fault f = fault(Fault::badAddressRecord, lines.number());
      f.detail = std::string(line + 7, 2);
      f.other = n;
      f.value = kDataBytes[type];
      return f;
    }
    // An address record carries its value in its data and its address field
    // is 0000; one that sets the field is refused, as other readers refuse
    // it, rather than guessed at.
    if (type >= 2 && offset != 0) {
      Fault f = fault(Fault::addressNotZero, lines.number());
      f.detail = std::string(line + 7, 2);
      f.value = offset;
      return f;
    }
    switch (type) {
      case 0:
        if (Fault f = loader.add(lines.number(), {s.base + offset, d, n})) return f;
        break;
      case 1:
        s.ended = true;
        return dataAfterEnd(lines, ihexHoldsData);
      case 2:
        s.base = std::uint64_t{bigEndianField(d, 2)} << 4;
        break;
      case 4:
        s.base = std::uint64_t{bigEndianField(d, 2)} << 16;
        break;
      case 3:
      case 5: {
        // One start address, however many records give it.
        const std::uint32_t entry = type == 3
                                        ? (bigEndianField(d, 2) << 4) + bigEndianField(d + 2, 2)
                                        : bigEndianField(d, 4);
        if (s.startLine && entry != s.entry) {
          Fault f = fault(Fault::twoStarts, lines.number());
          f.value = entry;
          f.other = s.entry;
          f.earlierLine = s.startLine;
          return f;
        }
        if (!s.startLine) s.startLine = lines.number();
        s.hasEntry = true;
        s.entry = entry;
        break;
      }
    }
  }
  return {};
}

// Address bytes of each S-record type; 0 for the reserved S4.
constexpr std::size_t kSrecAddress[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// An S-record line, checked: "S", type, count, address, data, checksum.
Fault::Kind srecRecord(const char *line, const char *end, Record &r) {
  if (*line != 'S' || end - line < 2) return Fault::notRecord;
  if (line[1] < '0' || line[1] > '9' || line[1] == '4') return Fault::badType;
  if (Fault::Kind k = decode(line + 2, end, r)) return k;
  if (r.n < 2 + kSrecAddress[line[1] - '0']) return Fault::tooShort;
  if (r.b[0] + std::size_t{1} != r.n) return Fault::badLength;
  if (sum(r.b, r.n) != 0xFF) return Fault::badChecksum;
  return Fault::none;
}

bool srecHoldsData(const char *line, const char *end, Record &r) {
  return srecRecord(line, end, r) == Fault::none && line[1] >= '1' && line[1] <= '3' &&
         r.n > 2 + kSrecAddress[line[1] - '0'];
}

// Reads S-record lines from where s stands, up to the end of the lines or
// through the termination record and the lines after it.
Fault srecLines(Lines &lines, Stand &s, RecordLoader &loader) {
  const char *line, *end;
  Record r;
  while (lines.next(line, end)) {
    if (line == end) continue;
    if (const Fault::Kind k = srecRecord(line, end, r)) {
      Fault f = recordFault(k, lines, r, 1);
      if (k == Fault::badLength) f.detail = "bytes after it";
      if (k == Fault::badChecksum) f.other = 0xFF - sum(r.b, r.n - 1);
      if (k == Fault::badType) f.detail = std::string(line, 2);
      return f;
    }
    const int type = line[1] - '0';
    s.counted = type == 5 || type == 6;
    const std::size_t an = kSrecAddress[type];
    const std::uint32_t addr = bigEndianField(r.b + 1, an);
    switch (type) {
      case 1:
      case 2:
      case 3:
        ++s.dataRecords;
        if (Fault f = loader.add(lines.number(), {addr, r.b + 1 + an, r.n - 2 - an})) return f;
        break;
      case 5:
      case 6:
        if (addr != s.dataRecords) {
          Fault f = fault(Fault::badCount, lines.number());
          f.value = addr;
          f.other = s.dataRecords;
          return f;
        }
        break;
      case 7:
      case 8:
      case 9:
        s.hasEntry = true;
        s.entry = addr;
        s.ended = true;
        return dataAfterEnd(lines, srecHoldsData);
      default:  // S0, the header
        break;
    }
  }
  return {};
}

using RecordLines = Fault (*)(Lines &lines, Stand &s, RecordLoader &loader);

// Reads the records of the whole text, line by line.
Fault readRecords(RecordLines read, const unsigned char *data, std::size_t size, Image &image,
                  RecordLoader &loader) {
  Lines lines(data, size);
  Stand s;
  const Fault f = read(lines, s, loader);
  image.hasEntry = s.hasEntry;
  image.entry = s.entry;
  if (f) return f;
  // A count that agrees ends an S-record file without a start address as a
  // termination record would.
  if (!s.ended && !s.counted) return fault(Fault::noEnd);
  return loader.finish(image);
}

// Reads the records, again without filling gaps when refill() asks, and on
// a conflict once more to find its line.
Fault parseRecords(RecordLines read, const unsigned char *data, std::size_t size,
                   unsigned char fill, Image &image) {
  Fault f;
  for (bool fillGaps : {true, false}) {
    image = Image();
    // Two digits to a byte.
    RecordLoader loader(size / 2, fill, fillGaps);
    f = readRecords(read, data, size, image, loader);
    if (!loader.refill()) break;
  }
  if (f.kind == Fault::conflict) {
    RecordLoader tracer(0, fill, false, f.value);
    Image scratch;
    readRecords(read, data, size, scratch, tracer);
    f.line = tracer.traced();
  }
  return f;
}

}  // namespace

Fault parseIhex(const unsigned char *data, std::size_t size, unsigned char fill, Image &image) {
  return parseRecords(ihexLines, data, size, fill, image);
}

Fault parseSrec(const unsigned char *data, std::size_t size, unsigned char fill, Image &image) {
  return parseRecords(srecLines, data, size, fill, image);
}

}  // namespace image
}  // namespace kel
