#include "kelimage.h"

#include <gelf.h>
#include <libelf.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "kelhex.h"
#include "kelio.h"

namespace kel {
namespace image {

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::uint64_t padded(std::uint64_t bytes) {
  return (bytes + 3) & ~std::uint64_t{3};
}

// Loaded bytes, with the ELF section they came from for the message that
// names it.
struct Piece {
  Section section;
  std::string name;  // ELF section
};

// Gives a section loaded in place bytes of its own.
void own(Section &s) {
  if (!s.from) return;
  s.bytes.assign(s.from, s.from + s.length);
  s.from = nullptr;
  s.length = 0;
}

// Puts the n bytes at b at address at, on or after the section's end, with
// zeros between. A section loaded in place stays so when they follow it in
// the input too.
void extend(Section &s, std::uint64_t at, const unsigned char *b, std::size_t n) {
  if (s.from && at == endOf(s) && b == s.from + s.length) {
    s.length += n;
    return;
  }
  own(s);
  s.bytes.resize(static_cast<std::size_t>(at - s.addr), 0);
  s.bytes.insert(s.bytes.end(), b, b + n);
}

// Two pieces that give one address: the one read first and the one after.
struct Clash {
  std::size_t first = 0, second = 0;
  std::uint64_t at = 0;
};

// Sorts the pieces by address and joins them into sections: overlapping ones
// (allowed only when repeats may be given and the bytes agree), and those
// whose gap lies inside the padding of the word before. False, with the
// clash, when two pieces give an address differently.
bool arrange(std::vector<Piece> &pieces, bool repeatsAgreeing, std::vector<Section> &out,
             Clash &clash) {
  std::vector<std::size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return pieces[a].section.addr < pieces[b].section.addr;
  });
  out.clear();
  std::size_t reach = 0;  // the piece that the current section's end comes from
  for (std::size_t i : order) {
    Section &p = pieces[i].section;
    const unsigned char *pb = p.data();
    const std::size_t pn = p.size();
    if (pn == 0) continue;
    if (!out.empty()) {
      Section &s = out.back();
      const std::uint64_t end = endOf(s), pEnd = endOf(p);
      if (p.addr < end) {
        const std::size_t from = p.addr - s.addr;
        const std::size_t common = static_cast<std::size_t>(std::min(end, pEnd) - p.addr);
        const auto diff = std::mismatch(pb, pb + common, s.data() + from);
        if (!repeatsAgreeing || diff.first != pb + common) {
          const std::size_t off = repeatsAgreeing ? diff.first - pb : 0;
          clash = {std::min(reach, i), std::max(reach, i), p.addr + std::uint64_t{off}};
          return false;
        }
        if (pEnd > end) {
          extend(s, end, pb + common, pn - common);
          reach = i;
        }
        continue;
      }
      if (p.addr <= s.addr + padded(s.size())) {
        extend(s, p.addr, pb, pn);
        reach = i;
        continue;
      }
    }
    out.push_back(std::move(p));
    reach = i;
  }
  return true;
}

Fault fault(Fault::Kind kind, unsigned long line = 0) {
  Fault f;
  f.kind = kind;
  f.line = line;
  return f;
}

// --- records -----------------------------------------------------------------

// The lines of a text, with trailing white space (and so a CR) dropped.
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

// A record's bytes decoded from its digits: the length or count byte first,
// the checksum last.
struct Record {
  static constexpr std::size_t kMax = 1 + 4 + 255 + 1;
  unsigned char b[kMax];
  std::size_t n = 0;
};

// Decodes the digits in [p, end) into r.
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

// What the two record formats share: runs of data records, their bytes one
// after another in memory of their own, and their sections at the end, which
// refer to that memory in place. Where two records give one address
// different bytes, a second run over the records, tracing that address,
// finds the line that gave it again.
class RecordLoader {
 public:
  static constexpr std::uint64_t kNoTrace = ~std::uint64_t{0};
  // expect: the most bytes the records can hold, which is allocated at once.
  explicit RecordLoader(std::size_t expect, std::uint64_t traceAt = kNoTrace)
      : expect_(expect), traceAt_(traceAt) {}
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
    if (!room(d.n)) {
      Fault f = fault(Fault::noMemory, line);
      f.value = (used_ + d.n + 3) / 4;
      return f;
    }
    if (runs_.empty() || runs_.back().addr + std::uint64_t{runs_.back().n} != d.addr) {
      runs_.push_back({static_cast<std::uint32_t>(d.addr), used_, 0});
    }
    runs_.back().n += d.n;
    append(d.bytes, d.n);
    return {};
  }

  // The sections, or the address given twice.
  Fault finish(Image &image) {
    if (traceAt_ != kNoTrace) return {};
    std::vector<Piece> pieces(runs_.size());
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      pieces[i].section.addr = runs_[i].addr;
      pieces[i].section.from = bytes_ + runs_[i].at;
      pieces[i].section.length = runs_[i].n;
    }
    image.input = Buffer(std::exchange(bytes_, nullptr), used_, Buffer::Held::heap);
    Clash c;
    if (!arrange(pieces, true, image.sections, c)) {
      Fault f = fault(Fault::conflict);
      f.value = c.at;
      return f;
    }
    if (image.sections.empty()) return fault(Fault::noBytes);
    return {};
  }

  unsigned long traced() const { return traced_; }

 private:
  // Bytes at consecutive addresses from addr on, at `at` in bytes_.
  struct Run {
    std::uint32_t addr;
    std::size_t at, n;
  };

  // Room for n more bytes. The first call allocates all that the records
  // can hold; a second one is never needed, but is met.
  bool room(std::size_t n) {
    if (cap_ - used_ >= n) return true;
    const std::size_t want = std::max({expect_, used_ + n, 2 * cap_});
    void *grown = bytes_ ? std::realloc(bytes_, want) : allocLarge(want, false);
    if (!grown) return false;
    bytes_ = static_cast<unsigned char *>(grown);
    cap_ = want;
    return true;
  }

  // Out of line: inlined into the parsers, the copy from their record
  // buffer compiles to a string instruction that costs more than a call.
  [[gnu::noinline]] void append(const unsigned char *b, std::size_t n) {
    std::memcpy(bytes_ + used_, b, n);
    used_ += n;
  }

  std::vector<Run> runs_;
  unsigned char *bytes_ = nullptr;
  std::size_t used_ = 0, cap_ = 0, expect_;
  std::uint64_t traceAt_;
  bool seen_ = false;
  unsigned char first_ = 0;
  unsigned long traced_ = 0;
};

using RecordParser = Fault (*)(const unsigned char *, std::size_t, Image &, RecordLoader &);

// A parse of records whose conflict is traced back to its line.
Fault parseRecords(RecordParser parser, const unsigned char *data, std::size_t size, Image &image) {
  // Two digits to a byte.
  RecordLoader loader(size / 2);
  Fault f = parser(data, size, image, loader);
  if (f.kind == Fault::conflict) {
    RecordLoader tracer(0, f.value);
    Image scratch;
    parser(data, size, scratch, tracer);
    f.line = tracer.traced();
  }
  return f;
}

// After the end record only blank lines may stand.
Fault onlyBlankLines(Lines &lines) {
  const char *line, *end;
  while (lines.next(line, end)) {
    if (line != end) return fault(Fault::afterEnd, lines.number());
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

Fault parseIhex(const unsigned char *data, std::size_t size, Image &image, RecordLoader &loader) {
  Lines lines(data, size);
  const char *line, *end;
  Record r;
  std::uint64_t base = 0;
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
    switch (type) {
      case 0:
        if (Fault f = loader.add(lines.number(), {base + offset, d, n})) return f;
        break;
      case 1:
        if (Fault f = onlyBlankLines(lines)) return f;
        return loader.finish(image);
      case 2:
        base = std::uint64_t{bigEndianField(d, 2)} << 4;
        break;
      case 3:
        image.hasEntry = true;
        image.entry = (bigEndianField(d, 2) << 4) + bigEndianField(d + 2, 2);
        break;
      case 4:
        base = std::uint64_t{bigEndianField(d, 2)} << 16;
        break;
      case 5:
        image.hasEntry = true;
        image.entry = bigEndianField(d, 4);
        break;
    }
  }
  return fault(Fault::noEnd);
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

Fault parseSrec(const unsigned char *data, std::size_t size, Image &image, RecordLoader &loader) {
  Lines lines(data, size);
  const char *line, *end;
  Record r;
  unsigned long dataRecords = 0;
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
    const std::size_t an = kSrecAddress[type];
    const std::uint32_t addr = bigEndianField(r.b + 1, an);
    switch (type) {
      case 1:
      case 2:
      case 3:
        ++dataRecords;
        if (Fault f = loader.add(lines.number(), {addr, r.b + 1 + an, r.n - 2 - an})) return f;
        break;
      case 5:
      case 6:
        if (addr != dataRecords) {
          Fault f = fault(Fault::badCount, lines.number());
          f.value = addr;
          f.other = dataRecords;
          return f;
        }
        break;
      case 7:
      case 8:
      case 9:
        image.hasEntry = true;
        image.entry = addr;
        if (Fault f = onlyBlankLines(lines)) return f;
        return loader.finish(image);
      default:  // S0, the header
        break;
    }
  }
  return fault(Fault::noEnd);
}

// --- ELF ---------------------------------------------------------------------

Fault elfFault(Fault::Kind kind, const std::string &section = "") {
  Fault f = fault(kind);
  f.section = section;
  if (kind == Fault::badElf) f.detail = elf_errmsg(-1);
  return f;
}

// Headers of n entries of size each at offset lie inside the file.
bool inFile(std::uint64_t offset, std::uint64_t n, std::uint64_t size, std::size_t fileSize) {
  return offset <= fileSize && n * size <= fileSize - offset;
}

struct ElfCloser {
  void operator()(Elf *e) const { elf_end(e); }
};

// Where a section's bytes are loaded: inside a loadable segment, the
// segment's physical address plus the section's place in it; elsewhere, its
// run address.
std::uint64_t loadAddress(const GElf_Shdr &sh, const std::vector<GElf_Phdr> &segments) {
  const bool contents = sh.sh_type != SHT_NOBITS;
  std::uint64_t lma = sh.sh_addr;
  for (const GElf_Phdr &ph : segments) {
    const bool kind = (ph.p_type == PT_LOAD && !(sh.sh_flags & SHF_TLS)) || ph.p_type == PT_TLS;
    if (!kind) continue;
    const bool inMemory = sh.sh_addr >= ph.p_vaddr && sh.sh_addr - ph.p_vaddr <= ph.p_memsz &&
                          sh.sh_size <= ph.p_memsz - (sh.sh_addr - ph.p_vaddr);
    const bool inFile =
        !contents || (sh.sh_offset >= ph.p_offset && sh.sh_offset - ph.p_offset <= ph.p_filesz &&
                      sh.sh_size <= ph.p_filesz - (sh.sh_offset - ph.p_offset));
    if (!inMemory || !inFile) continue;
    lma = contents ? ph.p_paddr + (sh.sh_offset - ph.p_offset)
                   : ph.p_paddr + (sh.sh_addr - ph.p_vaddr);
    break;
  }
  return lma;
}

Fault parseElf(unsigned char *data, std::size_t size, const LoadOptions &options, Image &image) {
  if (size < 4 || std::memcmp(data, ELFMAG, SELFMAG) != 0) return fault(Fault::notElf);
  elf_version(EV_CURRENT);
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char *>(data), size));
  GElf_Ehdr eh;
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &eh)) {
    return elfFault(Fault::badElf);
  }
  if (eh.e_type == ET_REL) return fault(Fault::relocatable);
  if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) {
    Fault f = fault(Fault::notExecutable);
    f.value = eh.e_type;
    return f;
  }
  image.bigEndian = eh.e_ident[EI_DATA] == ELFDATA2MSB;
  if (eh.e_entry >= kAddressSpace) {
    Fault f = fault(Fault::entryPast);
    f.value = eh.e_entry;
    return f;
  }
  image.hasEntry = true;
  image.entry = static_cast<std::uint32_t>(eh.e_entry);

  std::size_t nseg, nsec, strndx;
  if (elf_getphdrnum(elf.get(), &nseg) != 0 || elf_getshdrnum(elf.get(), &nsec) != 0 ||
      elf_getshdrstrndx(elf.get(), &strndx) != 0) {
    return elfFault(Fault::badElf);
  }
  // libelf reads headers that the file is too short to hold as none at all.
  if (!inFile(eh.e_phoff, nseg, eh.e_phentsize, size) ||
      !inFile(eh.e_shoff, nsec, eh.e_shentsize, size)) {
    Fault f = fault(Fault::badElf);
    f.detail = "its headers run past the end of the file";
    return f;
  }
  std::vector<GElf_Phdr> segments(nseg);
  for (std::size_t i = 0; i < nseg; ++i) {
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &segments[i])) {
      return elfFault(Fault::badElf);
    }
  }
  std::vector<Piece> pieces;
  for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf.get(), scn));) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) return elfFault(Fault::badElf);
    if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
    const bool contents = sh.sh_type != SHT_NOBITS;
    if (!contents && !options.bss) continue;
    const char *n = elf_strptr(elf.get(), strndx, sh.sh_name);
    Piece p;
    p.name = n ? n : "[" + std::to_string(elf_ndxscn(scn)) + "]";
    if (contents && (sh.sh_offset > size || sh.sh_size > size - sh.sh_offset)) {
      return elfFault(Fault::pastFile, p.name);
    }
    const std::uint64_t addr =
        contents && !options.vaddr ? loadAddress(sh, segments) : std::uint64_t{sh.sh_addr};
    if (addr >= kAddressSpace || sh.sh_size > kAddressSpace - addr) {
      Fault f = elfFault(Fault::pastAddress, p.name);
      f.value = addr;
      return f;
    }
    p.section.addr = static_cast<std::uint32_t>(addr);
    if (contents) {
      p.section.from = data + sh.sh_offset;
      p.section.length = static_cast<std::size_t>(sh.sh_size);
    } else {
      p.section.bytes.assign(sh.sh_size, 0);
    }
    pieces.push_back(std::move(p));
  }
  Clash c;
  if (!arrange(pieces, false, image.sections, c)) {
    Fault f = elfFault(Fault::overlap, pieces[c.first].name);
    f.detail = pieces[c.second].name;
    f.value = c.at;
    return f;
  }
  if (image.sections.empty()) return fault(Fault::noBytes);
  return {};
}

// --- words and writers -------------------------------------------------------

// Formats into a large buffer and hands it to the stream in blocks.
class Sink {
 public:
  explicit Sink(std::FILE *str) : str_(str) {}
  // Room for n more characters (n at most kSize).
  char *room(std::size_t n) {
    if (len_ + n > kSize) flush();
    return buf_.get() + len_;
  }
  void used(char *end) { len_ = static_cast<std::size_t>(end - buf_.get()); }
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
    if (len_ && std::fwrite(buf_.get(), 1, len_, str_) != len_) ok_ = false;
    len_ = 0;
  }
  std::FILE *str_;
  std::unique_ptr<char[]> buf_{new char[kSize]};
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
  unsigned char b[4 + 16];
  b[0] = static_cast<unsigned char>(n);
  b[1] = static_cast<unsigned char>(offset >> 8);
  b[2] = static_cast<unsigned char>(offset);
  b[3] = static_cast<unsigned char>(type);
  if (n) std::memcpy(b + 4, d, n);
  putRecord(sink, ":", 1, b, 4 + n, true);
}

void putSrec(Sink &sink, char type, std::uint32_t addr, const unsigned char *d, std::size_t n) {
  unsigned char b[1 + 4 + 16];
  const std::size_t an = type == '0' ? 2 : 4;
  b[0] = static_cast<unsigned char>(an + n + 1);
  for (std::size_t i = 0; i < an; ++i)
    b[1 + i] = static_cast<unsigned char>(addr >> 8 * (an - 1 - i));
  if (n) std::memcpy(b + 1 + an, d, n);
  const char lead[2] = {'S', type};
  putRecord(sink, lead, 2, b, 1 + an + n, false);
}

std::uint32_t wordOf(const unsigned char *p, bool bigEndian) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return bigEndian ? __builtin_bswap32(w) : w;
#else
  return bigEndian ? w : __builtin_bswap32(w);
#endif
}

void putBytes(unsigned char *p, std::uint32_t w, bool bigEndian) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = bigEndian ? __builtin_bswap32(w) : w;
#else
  w = bigEndian ? w : __builtin_bswap32(w);
#endif
  std::memcpy(p, &w, 4);
}

}  // namespace

namespace {
const struct {
  const char *name;
  Format format;
} kFormatNames[] = {
    {"elf", Format::elf}, {"ihex", Format::ihex}, {"srec", Format::srec}, {"bin", Format::bin}};
}  // namespace

bool formatNamed(const char *name, Format &format) {
  for (const auto &n : kFormatNames) {
    if (name && !std::strcmp(name, n.name)) {
      format = n.format;
      return true;
    }
  }
  return false;
}

bool formatArg(const char *value, std::initializer_list<Format> allowed, Format &format) {
  Format named;
  if (formatNamed(value, named) &&
      std::find(allowed.begin(), allowed.end(), named) != allowed.end()) {
    format = named;
    return true;
  }
  std::string list;
  std::size_t k = 0;
  for (Format f : allowed) {
    for (const auto &n : kFormatNames) {
      if (n.format != f) continue;
      list += (k == 0 ? "" : k + 1 == allowed.size() ? " or " : ", ") + std::string(n.name);
    }
    ++k;
  }
  fail("unknown format %s for -format: %s\n", value ? value : "", list.c_str());
  return false;
}

bool orderOption(const char *option, Order &order) {
  if (!std::strcmp(option, "-be")) {
    order = Order::be;
  } else if (!std::strcmp(option, "-le")) {
    order = Order::le;
  } else {
    return false;
  }
  return true;
}

int readOption(int ac, char **av, int &i, ReadOptions &options) {
  const char *option = av[i];
  if (orderOption(option, options.order)) return 1;  // -be, -le
  if (!std::strcmp(option, "-format")) {
    if (!formatArg(optionValue(ac, av, i), {Format::elf, Format::ihex, Format::srec, Format::bin},
                   options.load.format)) {
      return -1;
    }
  } else if (!std::strcmp(option, "-addr")) {
    if (!numberArg(optionValue(ac, av, i), option, options.load.addr)) return -1;
    options.addrGiven = true;
  } else if (!std::strcmp(option, "-vaddr")) {
    options.load.vaddr = true;
  } else if (!std::strcmp(option, "-bss")) {
    options.load.bss = true;
  } else {
    return 0;
  }
  return 1;
}

bool readOptionsAgree(const ReadOptions &options) {
  // Raw binary has no address of its own, and is never guessed.
  const bool bin = options.load.format == Format::bin;
  if (bin && !options.addrGiven) {
    fail("-format bin needs -addr\n");
    return false;
  }
  if (options.addrGiven && !bin) {
    fail("-addr is the address of raw binary: give -format bin\n");
    return false;
  }
  return true;
}

std::string describe(const Fault &f, const char *fname) {
  const std::string file = fname ? fname : "standard input";
  std::string where = file;
  if (f.line) where += " line " + std::to_string(f.line);
  if (!f.section.empty()) where += ": section " + f.section;
  char hex[3][32];
  std::snprintf(hex[0], sizeof hex[0], "0x%08llx", static_cast<unsigned long long>(f.value));
  std::snprintf(hex[1], sizeof hex[1], "%02llX", static_cast<unsigned long long>(f.value));
  std::snprintf(hex[2], sizeof hex[2], "%02llX", static_cast<unsigned long long>(f.other));
  const std::string value = std::to_string(f.value), other = std::to_string(f.other);
  switch (f.kind) {
    case Fault::none:
      return "";
    case Fault::cannotOpen:
      return "cannot open input file " + file;
    case Fault::readError:
      return "error reading input file " + file;
    case Fault::unknownFormat:
      return "cannot tell the format of " + file +
             ": not ELF, Intel HEX or S-records; name it with -format";
    case Fault::notElf:
      return where + ": not an ELF file";
    case Fault::badElf:
      return where + ": truncated or malformed ELF: " + f.detail;
    case Fault::relocatable:
      return where + ": a relocatable object, not an executable: link it first";
    case Fault::notExecutable:
      return where + ": ELF type " + value + " is neither an executable nor a shared object";
    case Fault::pastFile:
      return where + ": runs past the end of the file";
    case Fault::pastAddress:
      return where + ": bytes run past address 0xffffffff";
    case Fault::entryPast:
      return where + ": entry address " + hex[0] + " does not fit 32 bits";
    case Fault::noBytes:
      return where + ": no loadable bytes";
    case Fault::overlap:
      return where + " and section " + f.detail + " overlap at " + hex[0];
    case Fault::conflict:
      return where + ": address " + hex[0] + " given twice with different bytes";
    case Fault::notRecord:
      return where + ": not a record";
    case Fault::badDigit:
      return where + ": bad hexadecimal digit";
    case Fault::oddDigits:
      return where + ": odd number of hexadecimal digits";
    case Fault::tooShort:
      return where + ": record too short";
    case Fault::badLength:
      return where + ": length " + hex[1] + " does not match the " + other + " " + f.detail;
    case Fault::badChecksum:
      return where + ": checksum " + hex[1] + ", should be " + hex[2];
    case Fault::badType:
      return where + ": unknown record type " + f.detail;
    case Fault::badAddressRecord:
      return where + ": a type " + f.detail + " record holds " + other + " data bytes, not " +
             value;
    case Fault::badCount:
      return where + ": count " + value + ", but " + other + " data records precede it";
    case Fault::afterEnd:
      return where + ": text after the end record";
    case Fault::noEnd:
      return where + ": no end record";
    case Fault::tooManyWords:
      return where + ": " + value + " words are too many for a data file";
    case Fault::spanTooLarge:
      return where + ": " + value + " bytes from the lowest address to the highest, above 1 GiB";
    case Fault::noMemory:
      return "out of memory for " + value + " words";
    case Fault::outOfMemory:
      return "out of memory reading " + file;
  }
  return "";
}

namespace {

// A file that shrinks under its mapping, or a disk that cannot give back a
// page of it, raises SIGBUS where a read would have failed. While an input
// is mapped that signal ends the run as the failed read does: its message
// and status 255. Nothing is written then, as the programs release their
// input before they open their output. One input is mapped at a time.
struct Guard {
  std::uintptr_t from = 0, to = 0;
  std::string message;
  struct sigaction before;
} guard;

extern "C" void inputLost(int sig, siginfo_t *info, void *) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (at >= guard.from && at < guard.to) {
    if (write(STDERR_FILENO, guard.message.data(), guard.message.size()) < 0) {
      // Nothing more to tell.
    }
    _exit(kFailure & 0xFF);
  }
  // Another fault, which the action before handles.
  sigaction(sig, &guard.before, nullptr);
  raise(sig);
}

bool watch(const unsigned char *p, std::size_t n, const char *fname) {
  if (guard.from) return false;
  guard.message = std::string(name()) + ": " + describe(fault(Fault::readError), fname) + "\n";
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = inputLost;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  guard.from = reinterpret_cast<std::uintptr_t>(p);
  guard.to = guard.from + n;
  if (sigaction(SIGBUS, &sa, &guard.before) == 0) return true;
  guard.from = guard.to = 0;
  return false;
}

void unwatch(const unsigned char *p) {
  if (guard.from != reinterpret_cast<std::uintptr_t>(p)) return;
  sigaction(SIGBUS, &guard.before, nullptr);
  guard.from = guard.to = 0;
}

}  // namespace

Buffer &Buffer::operator=(Buffer &&other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    held_ = std::exchange(other.held_, Held::lent);
  }
  return *this;
}

void Buffer::release() {
  if (held_ == Held::heap) std::free(data_);
  if (held_ == Held::mapped) {
    unwatch(data_);
    munmap(data_, size_);
  }
  data_ = nullptr;
  size_ = 0;
  held_ = Held::lent;
}

Fault readAll(const char *fname, Buffer &input) {
  input = Buffer();
  Input in;
  if (!in.open(fname)) return fault(Fault::cannotOpen);
  // A named file's size, 0 for none.
  const std::size_t size = in.regular() && static_cast<unsigned long long>(in.size()) < SIZE_MAX
                               ? static_cast<std::size_t>(in.size())
                               : 0;
  // Its pages are in memory already: mapped, they are neither cleared nor
  // copied. Private and writable, as libelf maps a file itself, so that
  // nothing done to the bytes can reach the file.
  if (size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(in.get()), 0);
    auto *bytes = static_cast<unsigned char *>(p);
    if (p != MAP_FAILED && watch(bytes, size, fname)) {
      input = Buffer(bytes, size, Buffer::Held::mapped);
      return {};
    }
    if (p != MAP_FAILED) munmap(p, size);
  }
  // Otherwise read into memory that is not cleared first. A file's own size,
  // and a byte more to meet its end, saves regrowing.
  std::size_t cap = size ? size + 1 : Input::kBufferSize, len = 0;
  auto *data = static_cast<unsigned char *>(std::malloc(cap));
  for (;;) {
    if (data && len == cap) {
      void *grown = cap <= SIZE_MAX / 2 ? std::realloc(data, 2 * cap) : nullptr;
      if (!grown) std::free(data);
      data = static_cast<unsigned char *>(grown);
      cap *= 2;
    }
    if (!data) break;
    const std::size_t got = std::fread(data + len, 1, cap - len, in.get());
    len += got;
    if (got == 0) break;
  }
  Buffer read(data, len, Buffer::Held::heap);
  // Memory that runs out stops the read as a failed one would.
  if (!in.close() || !data) return fault(Fault::readError);
  input = std::move(read);
  return {};
}

namespace {

// The image in input, of the format named or told from the content: the
// sections of an ELF file or raw binary refer to input in place, and the
// image holds it.
Fault parseInput(Buffer input, const LoadOptions &options, Image &image) {
  image = Image();
  unsigned char *const data = input.data();
  const std::size_t n = input.size();
  Format format = options.format;
  if (format == Format::guess) {
    if (n >= 4 && !std::memcmp(data, ELFMAG, SELFMAG)) {
      format = Format::elf;
    } else if (n >= 1 && data[0] == ':') {
      format = Format::ihex;
    } else if (n >= 2 && data[0] == 'S' && data[1] >= '0' && data[1] <= '9') {
      format = Format::srec;
    } else {
      return fault(Fault::unknownFormat);
    }
  }
  switch (format) {
    case Format::elf:
      image.input = std::move(input);
      return parseElf(data, n, options, image);
    case Format::ihex:
      return parseRecords(parseIhex, data, n, image);
    case Format::srec:
      return parseRecords(parseSrec, data, n, image);
    case Format::bin:
    case Format::guess:
      break;
  }
  if (n == 0) return fault(Fault::noBytes);
  if (n > kAddressSpace - options.addr) return fault(Fault::pastAddress);
  Section s;
  s.addr = options.addr;
  s.from = data;
  s.length = n;
  image.sections.push_back(s);
  image.input = std::move(input);
  return {};
}

}  // namespace

Fault parse(std::vector<unsigned char> &data, const LoadOptions &options, Image &image) {
  const Fault f = parseInput(Buffer(data.data(), data.size(), Buffer::Held::lent), options, image);
  // The bytes are lent for the call alone.
  for (Section &s : image.sections) own(s);
  image.input = Buffer();
  return f;
}

Fault load(const char *fname, const LoadOptions &options, Image &image) {
  // The sections' lists, and the zeros of -bss, may not fit.
  try {
    Buffer input;
    if (Fault f = readAll(fname, input)) return f;
    return parseInput(std::move(input), options, image);
  } catch (const std::bad_alloc &) {
    image = Image();
    return fault(Fault::outOfMemory);
  }
}

void putWords(const Section &s, bool bigEndian, std::uint32_t *out) {
  const unsigned char *p = s.data();
  const std::size_t whole = s.size() / 4;
  for (std::size_t i = 0; i < whole; ++i) out[i] = wordOf(p + 4 * i, bigEndian);
  if (std::size_t rest = s.size() % 4) {
    unsigned char last[4] = {0, 0, 0, 0};
    std::memcpy(last, p + 4 * whole, rest);
    out[whole] = wordOf(last, bigEndian);
  }
}

namespace {

// The n words of a table or an image; a fault when memory is out.
Fault allocate(std::size_t n, Words &words) {
  words = allocWords(n);
  if (words) return {};
  Fault f = fault(Fault::noMemory);
  f.value = n;
  return f;
}

}  // namespace

Fault tableWords(const Image &image, bool bigEndian, std::uint32_t entry, Words &words,
                 int &nwords) {
  std::uint64_t n = 2;
  for (const Section &s : image.sections) n += 2 + wordsOf(s);
  bool fits = n < 0x80000000u;
  for (const Section &s : image.sections) fits = fits && padded(s.size()) <= 0xFFFFFFFFu;
  if (!fits) {
    Fault f = fault(Fault::tooManyWords);
    f.value = n;
    return f;
  }
  if (Fault f = allocate(n, words)) return f;
  std::uint32_t *o = words.get();
  *o++ = entry;
  for (const Section &s : image.sections) {
    *o++ = static_cast<std::uint32_t>(padded(s.size()));
    *o++ = s.addr;
    putWords(s, bigEndian, o);
    o += wordsOf(s);
  }
  *o = 0;
  nwords = static_cast<int>(n);
  return {};
}

Section sectionOfWords(std::uint32_t addr, std::uint32_t *words, std::size_t nbytes,
                       bool bigEndian) {
  auto *p = reinterpret_cast<unsigned char *>(words);
  for (std::size_t i = 0; i < (nbytes + 3) / 4; ++i) putBytes(p + 4 * i, words[i], bigEndian);
  Section s;
  s.addr = addr;
  s.from = p;
  s.length = nbytes;
  return s;
}

Fault spanOf(const std::vector<Section> &sections, std::uint64_t &span) {
  span = sections.empty() ? 0 : endOf(sections.back()) - sections.front().addr;
  if (span <= kMaxSpan) return {};
  Fault f = fault(Fault::spanTooLarge);
  f.value = span;
  return f;
}

Fault imageWords(const Image &image, bool bigEndian, Words &words, int &nwords) {
  const Section &first = image.sections.front();
  std::uint64_t span;
  if (Fault f = spanOf(image.sections, span)) return f;
  const std::size_t n = static_cast<std::size_t>(padded(span) / 4);
  if (Fault f = allocate(n, words)) return f;
  std::memset(words.get(), 0, n * 4);
  for (const Section &s : image.sections) {
    const std::size_t off = s.addr - first.addr;
    if (off % 4 == 0) {
      putWords(s, bigEndian, words.get() + off / 4);
      continue;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
      const std::size_t at = off + i;
      const unsigned shift = bigEndian ? 24 - 8 * (at % 4) : 8 * (at % 4);
      words[at / 4] |= std::uint32_t{s.data()[i]} << shift;
    }
  }
  nwords = static_cast<int>(n);
  return {};
}

bool writeBin(std::FILE *str, const std::vector<Section> &sections) {
  Sink sink(str);
  static const unsigned char kZeros[4096] = {};
  std::uint64_t at = sections.empty() ? 0 : sections.front().addr;
  for (const Section &s : sections) {
    for (std::uint64_t gap = s.addr - at; gap;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(gap, sizeof kZeros));
      sink.put(kZeros, k);
      gap -= k;
    }
    sink.put(s.data(), s.size());
    at = endOf(s);
  }
  return sink.finish();
}

bool writeIhex(std::FILE *str, const std::vector<Section> &sections, bool hasEntry,
               std::uint32_t entry) {
  Sink sink(str);
  std::uint32_t upper = 0;
  for (const Section &s : sections) {
    const unsigned char *p = s.data();
    std::uint64_t addr = s.addr;
    for (std::size_t left = s.size(); left;) {
      const auto a = static_cast<std::uint32_t>(addr);
      if (a >> 16 != upper) {
        upper = a >> 16;
        const unsigned char u[2] = {static_cast<unsigned char>(upper >> 8),
                                    static_cast<unsigned char>(upper)};
        putIhex(sink, 4, 0, u, 2);
      }
      // A record stays inside its 64 KiB: its offset has 16 bits.
      const std::size_t n = std::min<std::size_t>({16, left, 0x10000 - (a & 0xFFFF)});
      putIhex(sink, 0, a & 0xFFFF, p, n);
      p += n;
      addr += n;
      left -= n;
    }
  }
  if (hasEntry) {
    const unsigned char e[4] = {
        static_cast<unsigned char>(entry >> 24), static_cast<unsigned char>(entry >> 16),
        static_cast<unsigned char>(entry >> 8), static_cast<unsigned char>(entry)};
    putIhex(sink, 5, 0, e, 4);
  }
  putIhex(sink, 1, 0, nullptr, 0);
  return sink.finish();
}

bool writeSrec(std::FILE *str, const std::vector<Section> &sections, bool hasEntry,
               std::uint32_t entry) {
  Sink sink(str);
  static const unsigned char kHeader[] = {'k', 'e', 'l'};
  putSrec(sink, '0', 0, kHeader, sizeof kHeader);
  for (const Section &s : sections) {
    const unsigned char *p = s.data();
    std::uint32_t addr = s.addr;
    for (std::size_t left = s.size(); left;) {
      const std::size_t n = std::min<std::size_t>(16, left);
      putSrec(sink, '3', addr, p, n);
      p += n;
      addr += static_cast<std::uint32_t>(n);
      left -= n;
    }
  }
  putSrec(sink, '7', hasEntry ? entry : 0, nullptr, 0);
  return sink.finish();
}

}  // namespace image
}  // namespace kel
