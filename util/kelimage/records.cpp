// The readers of Intel HEX and S-records: each line one record of
// hexadecimal digits, each record checked, the data records' bytes gathered
// into sections.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  // With giveBack, the text is a file's mapping, never written: the pages of
  // the lines read are given back as the reading goes on, and come back from
  // the file where a line is read again. So a large record file takes about
  // the memory of its bytes, not of its text.
  Lines(const char *from, const char *to, bool giveBack = false)
      : p_(from), end_(to), given_(giveBack ? from : nullptr) {}
  Lines(const unsigned char *data, std::size_t size, bool giveBack = false)
      : Lines(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size,
              giveBack) {}

  bool next(const char *&line, const char *&lineEnd) {
    if (p_ >= end_) return false;
    if (given_ && p_ - given_ >= kGiveBack) giveBack();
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
  static constexpr std::ptrdiff_t kGiveBack = 4 << 20;  // fewer calls cost the threads less

  // The whole pages between what was given back and the line to be read.
  void giveBack() {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(given_) + page - 1) & ~(page - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(p_) & ~(page - 1);
    if (to <= from) return;
    madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    given_ = reinterpret_cast<const char *>(to);
  }

  const char *p_, *end_;
  const char *given_;  // null: nothing is given back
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

// The bytes of a part of a large file, read at once with the other parts and
// then copied to follow theirs: a mapping of its own, whose pages go back to
// the system as their bytes are copied, so that the copies take hardly more
// memory than the bytes.
class PartBlock {
 public:
  // A mapping takes at least one byte, even where a part of one short line
  // has no room for bytes.
  explicit PartBlock(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
  }
  ~PartBlock() {
    if (data_) munmap(data_, size_);
  }
  PartBlock(const PartBlock &) = delete;
  PartBlock &operator=(const PartBlock &) = delete;

  // Null where it could not be mapped.
  unsigned char *data() const { return data_; }
  std::size_t size() const { return size_; }

  // Copies its first n bytes to `to`, a piece at a time, each piece's pages
  // given back once copied.
  void moveTo(unsigned char *to, std::size_t n) {
    constexpr std::size_t kPiece = 64 << 10;  // whole pages
    for (std::size_t at = 0; at < n; at += kPiece) {
      const std::size_t piece = std::min(kPiece, n - at);
      std::memcpy(to + at, data_ + at, piece);
      if (piece == kPiece) madvise(data_ + at, piece, MADV_DONTNEED);
    }
  }

 private:
  unsigned char *data_;
  std::size_t size_;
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
//
// A large file's lines are read in parts at once: the first part by the
// loader itself, each other part by a loader of its own, which writes into a
// PartBlock; place() then puts each part's runs after the ones here as
// add() would have made them, and says where its bytes go.
class RecordLoader {
 public:
  static constexpr std::uint64_t kNoTrace = ~std::uint64_t{0};
  // expect: the most bytes the records can hold, allocated at the first add.
  RecordLoader(std::size_t expect, unsigned char fill, bool fillGaps,
               std::uint64_t traceAt = kNoTrace)
      : expect_(expect), traceAt_(traceAt), fill_(fill), fillGaps_(fillGaps) {}
  // A part's loader: writes into the size bytes of block, which it neither
  // grows nor frees. Records that would not fit fail to load, as though
  // memory had run out.
  RecordLoader(PartBlock &block, unsigned char fill, bool fillGaps)
      : bytes_(block.data()),
        cap_(block.size()),
        expect_(0),
        traceAt_(kNoTrace),
        fill_(fill),
        fillGaps_(fillGaps),
        lent_(true) {}
  ~RecordLoader() {
    if (!lent_) std::free(bytes_);
  }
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
      if (fillGaps_ && d.addr > end) {
        if (d.addr <= r.addr + padded(r.n)) gap = d.addr - end;
        if (lent_ && runs_.size() == 1) keepPhases(d.addr - end, end, gap != 0);
      }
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
    bool ascending = true;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      loaded[i].section.addr = runs_[i].addr;
      loaded[i].section.from = bytes_ + runs_[i].at;
      loaded[i].section.length = runs_[i].n;
      if (i && runs_[i].addr < runs_[i - 1].addr + std::uint64_t{runs_[i - 1].n}) ascending = false;
    }
    std::vector<Run>().swap(runs_);
    image.input = Buffer(std::exchange(bytes_, nullptr), used_, Buffer::Held::heap);
    Clash c;
    bool overlapped;
    const bool joined = join(loaded, true, image.sections, c, overlapped);
    // A gap was filled from the start of the run it ends; a run given later
    // but lower down may start the section earlier, from which the gap may
    // no longer end inside a word.
    refill_ = filled_ && (overlapped || !ascending);
    if (!joined) {
      Fault f = fault(Fault::conflict);
      f.value = c.at;
      return f;
    }
    if (image.sections.empty()) return fault(Fault::noBytes);
    return {};
  }

  unsigned long traced() const { return traced_; }
  // Gaps were filled that a later record also gives, or that a record given
  // later lower down may leave outside a section: read the records again
  // without filling them.
  bool refill() const { return refill_; }

  // Allocates now all that the records can hold, for the first part of a
  // large file to write into while the others write into PartBlocks. In
  // pages of the usual size, as those are: huge pages, taken whole at their
  // first byte, would outrun the pages that the copies give back.
  bool reserve() {
    bytes_ = static_cast<unsigned char *>(std::malloc(expect_));
    cap_ = bytes_ ? expect_ : 0;
    return bytes_ != nullptr;
  }

  // Takes the runs of a part's loader, whose records follow those added here
  // so far, its first run continuing the last one here where add() would
  // have continued it, and sets `to` where its bytes go, after the gap
  // filled between; the caller copies them there. False where the result
  // could differ from add()'s: a first run that continues one that starts
  // at a place in its word where the part would have filled its gaps
  // otherwise; or where the block is full.
  bool place(const RecordLoader &part, unsigned char *&to) {
    to = bytes_ + used_;
    if (part.runs_.empty()) return true;
    const Run &first = part.runs_.front();
    std::size_t gap = 0;
    bool joins = false;
    if (!runs_.empty()) {
      const Run &r = runs_.back();
      const std::uint64_t end = r.addr + std::uint64_t{r.n};
      if (end <= first.addr) {
        if (fillGaps_ && first.addr > end && first.addr <= r.addr + padded(r.n)) {
          gap = first.addr - end;
        }
        joins = first.addr == end + gap;
      }
      if (joins && !(part.phases_ >> r.addr % 4 & 1)) return false;
    }
    if (cap_ - used_ < gap + part.used_) return false;
    std::memset(bytes_ + used_, fill_, gap);
    used_ += gap;
    to = bytes_ + used_;
    auto run = part.runs_.begin();
    if (joins) {
      runs_.back().n += gap + run->n;
      ++run;
    }
    for (; run != part.runs_.end(); ++run) runs_.push_back({run->addr, used_ + run->at, run->n});
    used_ += part.used_;
    filled_ = filled_ || part.filled_ || gap != 0;
    return true;
  }
  // The bytes added so far.
  std::size_t size() const { return used_; }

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
    if (lent_) return false;
    const std::size_t want = std::max({expect_, used_ + n, 2 * cap_});
    void *grown = bytes_ ? std::realloc(bytes_, want) : allocLarge(want, false);
    if (!grown) return false;
    bytes_ = static_cast<unsigned char *>(grown);
    cap_ = want;
    return true;
  }

  // Keeps in phases_ the places in a word (start addresses modulo 4) where
  // the first run, which ends at end, could start and still fill a gap of n
  // bytes after it as filled says: a gap is filled when it ends inside the
  // run's last word. Out of line: inlined, it keeps add() from being
  // inlined into the parsers, which then read a tenth slower.
  [[gnu::noinline]] void keepPhases(std::uint64_t n, std::uint64_t end, bool filled) {
    for (unsigned at = 0; at < 4; ++at) {
      if ((n <= ((at - end) & 3)) != filled) phases_ &= ~(1u << at);
    }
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
  bool lent_ = false;  // bytes_ is a PartBlock's
  // A part's first run may turn out to continue the last run of the part
  // before, which starts elsewhere in its word: where in a word it could
  // start and have its gaps filled alike.
  unsigned phases_ = 0xF;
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
  // S-records read in a part: the counts are checked once the parts before
  // are read, each with the data records before it in its part.
  bool countsKnown = true;
  struct Count {
    std::uint32_t value;
    unsigned long before;
  };
  std::vector<Count> counts;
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

// The base that the last address record (type 02 or 04) among the lines of
// [from, to) sets, found from the end back; false where there is none. The
// record is taken at its type and value digits alone: one that is not
// whole fails when its part is read.
bool ihexLastBase(const char *from, const char *to, std::uint64_t &base) {
  const char *next = to;  // where the line after this one starts
  while (next > from) {
    const char *end = next[-1] == '\n' ? next - 1 : next;
    const auto *nl = static_cast<const char *>(memrchr(from, '\n', end - from));
    const char *line = nl ? nl + 1 : from;
    next = line;
    if (end - line < 13 || line[0] != ':' || line[7] != '0' || (line[8] != '2' && line[8] != '4')) {
      continue;
    }
    std::uint64_t v = 0;
    for (const char *p = line + 9; p < line + 13; ++p) v = v << 4 | (hexDigit(*p) & 0xF);
    base = v << (line[8] == '2' ? 4 : 16);
    return true;
  }
  return false;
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
        if (!s.countsKnown) {
          s.counts.push_back({addr, s.dataRecords});
        } else if (addr != s.dataRecords) {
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

// A record format: its lines, what counts as data after the end, and for
// Intel HEX where the lines before a place leave the address base.
struct RecordFormat {
  Fault (*lines)(Lines &lines, Stand &s, RecordLoader &loader);
  HoldsData holdsData;
  bool (*lastBase)(const char *from, const char *to, std::uint64_t &base);
};
constexpr RecordFormat kIhex = {ihexLines, ihexHoldsData, ihexLastBase};
constexpr RecordFormat kSrec = {srecLines, srecHoldsData, nullptr};

// Reads the records of the whole text, line by line.
Fault readRecords(const RecordFormat &format, const unsigned char *data, std::size_t size,
                  bool mapped, Image &image, RecordLoader &loader) {
  Lines lines(data, size, mapped);
  Stand s;
  const Fault f = format.lines(lines, s, loader);
  image.hasEntry = s.hasEntry;
  image.entry = s.entry;
  if (f) return f;
  // A count that agrees ends an S-record file without a start address as a
  // termination record would.
  if (!s.ended && !s.counted) return fault(Fault::noEnd);
  return loader.finish(image);
}

// A large text is read in parts at once, each cut at a line start and read
// on a thread of its own by the same line reader: the first part into the
// whole text's loader, each other one into a loader and a PartBlock of its
// own, of half its text. A record's bytes, with the gap it fills, never take
// more than half its line: n bytes and at most 3 filled, in 11 + 2n
// characters of Intel HEX and 10 + 2n of an S-record. Intel HEX parts start
// with the base of the last address record before them, found from the end
// of the part before back. This is a fast path only: wherever the parts could
// disagree with a reading from the first line to the last (a fault, two start
// addresses, a wrong count, no end record, data after it, a part too full)
// the text is read line by line instead, from the start, which finds and
// words every fault. Four parts give most of the gain, as for data files.
constexpr std::size_t kMaxParts = 4;

struct Part {
  const RecordFormat *format;
  bool mapped;            // the text is a file's mapping
  const char *from, *to;  // its lines
  std::uint64_t base;     // where it starts
  Stand s;
  Fault f;
  RecordLoader *loader;
  // But for the first part: its own loader and bytes, and where in the
  // whole text's block they go.
  std::unique_ptr<PartBlock> block;
  std::unique_ptr<RecordLoader> own;
  unsigned char *place = nullptr;
};

void *readPart(void *arg) {
  Part &p = *static_cast<Part *>(arg);
  Lines lines(p.from, p.to, p.mapped);
  p.f = p.format->lines(lines, p.s, *p.loader);
  return nullptr;
}

void *copyPart(void *arg) {
  Part &p = *static_cast<Part *>(arg);
  p.block->moveTo(p.place, p.own->size());
  p.block.reset();
  return nullptr;
}

// Runs job on parts[1] .. parts[n - 1] on threads of their own, and on
// parts[0] too when first, on this thread, as on any part whose thread fails
// to start.
void runParts(void *(*job)(void *), std::vector<Part> &parts, std::size_t n, bool first) {
  pthread_t thread[kMaxParts];
  bool started[kMaxParts] = {};
  for (std::size_t k = 1; k < n; ++k) {
    started[k] = pthread_create(&thread[k], nullptr, job, &parts[k]) == 0;
  }
  if (first) job(&parts[0]);
  for (std::size_t k = 1; k < n; ++k) {
    if (started[k]) {
      pthread_join(thread[k], nullptr);
    } else {
      job(&parts[k]);
    }
  }
}

// The line start at or after `at`; end when no line starts there.
const char *lineStart(const char *text, const char *at, const char *end) {
  if (at == text || at[-1] == '\n') return at;
  const auto *nl = static_cast<const char *>(std::memchr(at, '\n', end - at));
  return nl ? nl + 1 : end;
}

// Reads the records in parts into loader, with f the result of finish(),
// and returns the parts read up to the end record; 0 where the text is to be
// read line by line.
std::size_t readInParts(const RecordFormat &format, const unsigned char *data, std::size_t size,
                        bool mapped, Image &image, RecordLoader &loader, unsigned char fill,
                        bool fillGaps, Fault &f) {
  if (size < recordParts.from) return 0;
  const std::size_t most =
      std::min({processors(), size / std::max<std::size_t>(recordParts.partBytes, 1), kMaxParts});
  if (most < 2) return 0;
  if (!loader.reserve()) return 0;
  const char *const text = reinterpret_cast<const char *>(data);
  const char *const textEnd = text + size;
  std::vector<Part> parts;
  parts.reserve(most);
  std::uint64_t base = 0;
  for (std::size_t k = 0; k < most; ++k) {
    const char *from = parts.empty() ? text : parts.back().to;
    const char *to = lineStart(text, std::max(from, text + size * (k + 1) / most), textEnd);
    if (from == to) continue;
    if (!parts.empty() && format.lastBase) format.lastBase(parts.back().from, from, base);
    Part p{&format, mapped, from, to, base, {}, {}, &loader, nullptr, nullptr};
    p.s.base = base;
    p.s.countsKnown = false;
    if (!parts.empty()) {
      p.block = std::make_unique<PartBlock>(static_cast<std::size_t>(to - from) / 2);
      if (!p.block->data()) return 0;
      p.own = std::make_unique<RecordLoader>(*p.block, fill, fillGaps);
      p.loader = p.own.get();
    }
    parts.push_back(std::move(p));
  }
  if (parts.size() < 2) return 0;
  runParts(readPart, parts, parts.size(), true);
  Stand all;
  const char *rest = nullptr;  // after the part that holds the end record
  std::size_t kept = 0;        // the parts up to it
  while (kept < parts.size() && !rest) {
    Part &p = parts[kept++];
    if (p.f) return 0;
    if (p.s.hasEntry) {
      if (all.hasEntry && p.s.entry != all.entry) return 0;
      all.hasEntry = true;
      all.entry = p.s.entry;
    }
    for (const Stand::Count &c : p.s.counts) {
      if (c.value != all.dataRecords + c.before) return 0;
    }
    all.dataRecords += p.s.dataRecords;
    if (p.own && !loader.place(*p.own, p.place)) return 0;
    if (p.s.ended) rest = p.to;
    // The base found from the end back is the one the part's lines left.
    if (!rest && kept < parts.size() && parts[kept].base != p.s.base) return 0;
  }
  // A count that agrees, last, ends an S-record file as a termination record
  // would (readRecords); srec_cat writes its files so.
  if (!rest && parts.back().s.counted) rest = textEnd;
  if (!rest) return 0;
  // The parts after the end record were read for nothing; their lines are
  // checked as the lines after it.
  Lines after(rest, textEnd, mapped);
  if (dataAfterEnd(after, format.holdsData)) return 0;
  // The parts' bytes are copied into place at once, each by a thread of
  // its own.
  runParts(copyPart, parts, kept, false);
  image.hasEntry = all.hasEntry;
  image.entry = all.entry;
  f = loader.finish(image);
  return kept;
}

// Reads the records, again without filling gaps when refill() asks, and on
// a conflict once more to find its line.
Fault parseRecords(const RecordFormat &format, const unsigned char *data, std::size_t size,
                   bool mapped, unsigned char fill, Image &image) {
  Fault f;
  for (bool fillGaps : {true, false}) {
    // Two digits to a byte.
    const std::size_t expect = size / 2;
    bool refill;
    {
      image = Image();
      RecordLoader loader(expect, fill, fillGaps);
      recordParts.read = readInParts(format, data, size, mapped, image, loader, fill, fillGaps, f);
      refill = loader.refill();
    }
    // Where the parts could not be put together, the text is read from the
    // start, by a loader of its own.
    if (!recordParts.read) {
      image = Image();
      RecordLoader loader(expect, fill, fillGaps);
      f = readRecords(format, data, size, mapped, image, loader);
      refill = loader.refill();
    }
    if (!refill) break;
  }
  if (f.kind == Fault::conflict) {
    RecordLoader tracer(0, fill, false, f.value);
    Image scratch;
    readRecords(format, data, size, mapped, scratch, tracer);
    f.line = tracer.traced();
  }
  return f;
}

}  // namespace

// From about 512 KiB the parts take less time than one reading; at 1 MiB,
// in four parts, 0.6 of it.
RecordParts recordParts = {1 << 20, 1 << 18};

Fault parseIhex(const unsigned char *data, std::size_t size, bool mapped, unsigned char fill,
                Image &image) {
  return parseRecords(kIhex, data, size, mapped, fill, image);
}

Fault parseSrec(const unsigned char *data, std::size_t size, bool mapped, unsigned char fill,
                Image &image) {
  return parseRecords(kSrec, data, size, mapped, fill, image);
}

}  // namespace image
}  // namespace kel
