// What the record-format targets share: the input cut into lines as the
// readers cut them, with checksums (and lengths) mended on request so that
// the fuzzer reaches past them; a plain reference memory of one byte per
// address; and the check of the reader against it, then the round trip of
// what it read through both writers, plainly and laid out with -align,
// -maxgap and -padto, segment addresses and an S0 text, and through raw
// binary; and the reader in parts at once against one reading.
#ifndef KEL_FUZZ_RECORDS_H
#define KEL_FUZZ_RECORDS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelimage.h"

namespace fuzz {

using kel::image::Fault;
using kel::image::Image;

inline bool space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lines split at '\n', white space at their ends dropped.
inline std::vector<std::string> lines(const std::string &in) {
  std::vector<std::string> r;
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t nl = in.find('\n', pos);
    if (nl == std::string::npos) nl = in.size();
    std::string line = in.substr(pos, nl - pos);
    while (!line.empty() && space(line.back())) line.pop_back();
    r.push_back(line);
    pos = nl + 1;
  }
  return r;
}

// The bytes of the digits after skip characters; false unless all of them
// are digits and they pair up.
inline bool bytesOf(const std::string &line, std::size_t skip, std::vector<unsigned> &b) {
  b.clear();
  if ((line.size() - skip) % 2) return false;
  for (std::size_t i = skip; i + 1 < line.size(); i += 2) {
    if (digit(line[i]) < 0 || digit(line[i + 1]) < 0) return false;
    b.push_back(static_cast<unsigned>(digit(line[i]) << 4 | digit(line[i + 1])));
  }
  return true;
}

// Rewrites each record that lead starts: fix(b) sets its first byte and its
// last to the values a well-formed record has there.
inline std::string mend(const std::string &in, std::size_t skip, char lead,
                        void (*fix)(std::vector<unsigned> &b)) {
  std::string out;
  for (const std::string &line : lines(in)) {
    std::vector<unsigned> b;
    if (line.size() > skip && line[0] == lead && bytesOf(line, skip, b) && b.size() >= 2) {
      fix(b);
      std::string s = line.substr(0, skip);
      char d[3];
      for (unsigned v : b) {
        std::snprintf(d, sizeof d, "%02X", v & 0xFF);
        s += d;
      }
      out += s + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

// The reference's view: the outcome and, on success, the memory and entry.
struct Ref {
  Fault::Kind kind = Fault::none;
  unsigned long line = 0;
  unsigned long earlier = 0;            // the other line a fault names
  unsigned long endLine = 0;            // the end record's, when one ended the file
  std::set<unsigned long> conflicting;  // lines that give an address other bytes
  std::map<std::uint64_t, unsigned> memory;
  bool hasEntry = false;
  std::uint32_t entry = 0;

  Ref &fail(Fault::Kind k, unsigned long at = 0, unsigned long before = 0) {
    kind = k;
    line = at;
    earlier = before;
    return *this;
  }
  // A data record; false when its bytes run past 32 bits.
  bool data(unsigned long at, std::uint64_t addr, const std::vector<unsigned> &b) {
    if (addr + b.size() > (std::uint64_t{1} << 32)) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
      auto [it, fresh] = memory.emplace(addr + i, b[i]);
      if (!fresh && it->second != b[i]) conflicting.insert(at);
    }
    return true;
  }
  // At the end record of line end, all the lines; or at a count that ended
  // the file, end 0 and no lines. Each line after the end is skipped but for
  // a data record that holds bytes, as holdsData tells.
  Ref &finish(unsigned long end, const std::vector<std::string> &all,
              bool (*holdsData)(const std::string &line)) {
    endLine = end;
    for (std::size_t k = end; k < all.size(); ++k) {
      if (holdsData(all[k])) return fail(Fault::dataAfterEnd, k + 1, end);
    }
    if (!conflicting.empty()) return fail(Fault::conflict);
    if (memory.empty()) return fail(Fault::noBytes);
    return *this;
  }
};

// The boot table of the memory, most significant byte first: consecutive
// bytes in one section, a gap inside the padding of its last word filled with
// zeros, as is the padding itself. A last section whose padding would pass
// 0xffffffff starts with zeros from the word boundary below it, or, where
// that boundary lies in the padding of the section before, is part of it.
inline std::vector<std::uint32_t> tableOf(const std::map<std::uint64_t, unsigned> &m,
                                          std::uint32_t entry) {
  std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>> sections;
  for (const auto &[addr, b] : m) {
    if (!sections.empty()) {
      auto &[start, bytes] = sections.back();
      if (addr <= start + ((bytes.size() + 3) & ~std::size_t{3})) {
        bytes.resize(addr - start, 0);
        bytes.push_back(static_cast<unsigned char>(b));
        continue;
      }
    }
    sections.push_back({addr, {static_cast<unsigned char>(b)}});
  }
  auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  while (!sections.empty()) {
    auto &[start, bytes] = sections.back();
    if (start + padded(bytes.size()) <= std::uint64_t{1} << 32) break;
    const std::uint64_t low = start & ~std::uint64_t{3};
    if (sections.size() > 1) {
      auto &[before, its] = sections[sections.size() - 2];
      if (before + padded(its.size()) > low) {
        its.resize(start - before, 0);
        its.insert(its.end(), bytes.begin(), bytes.end());
        sections.pop_back();
        continue;
      }
    }
    bytes.insert(bytes.begin(), start - low, 0);
    start = low;
  }
  std::vector<std::uint32_t> w = {entry};
  for (auto &[start, bytes] : sections) {
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    w.push_back(static_cast<std::uint32_t>(bytes.size()));
    w.push_back(static_cast<std::uint32_t>(start));
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      w.push_back(std::uint32_t{bytes[i]} << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 |
                  bytes[i + 3]);
    }
  }
  w.push_back(0);
  return w;
}

// The table the image makes.
inline std::vector<std::uint32_t> tableOf(const Image &image) {
  kel::image::WordPieces words;
  if (kel::image::tableWords(image, true, 0, words)) std::abort();
  return words.all();
}

inline Fault parse(const std::string &text, kel::image::Format format, Image &image) {
  std::vector<unsigned char> data(text.begin(), text.end());
  kel::image::LoadOptions options;
  options.format = format;
  return kel::image::parse(data, options, image);
}

inline void same(const Image &got, const std::vector<std::uint32_t> &table, bool hasEntry,
                 std::uint32_t entry) {
  if (got.hasEntry != hasEntry || (hasEntry && got.entry != entry)) std::abort();
  if (tableOf(got) != table) std::abort();
}

inline std::string written(bool (*writer)(std::FILE *, const std::vector<kel::image::Section> &,
                                          const kel::image::WriteOptions &),
                           const Image &image, kel::image::WriteOptions options = {}) {
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *out = open_memstream(&text, &len);
  options.hasEntry = image.hasEntry;
  options.entry = image.entry;
  if (!writer(out, image.sections, options)) std::abort();
  std::fclose(out);
  std::string s(text, len);
  std::free(text);
  return s;
}

// The memory as the writers lay it out with the options' -align, -maxgap and
// -padto: each byte's block of align bytes filled, then every hole of at
// most maxGap bytes between two bytes, then from the end up to padTo. The
// fill is options.fill; holes larger than maxGap stay.
inline std::map<std::uint64_t, unsigned> laidOut(const std::map<std::uint64_t, unsigned> &m,
                                                 const kel::image::WriteOptions &options) {
  std::map<std::uint64_t, unsigned> out = m;
  const std::uint64_t n = options.align;
  std::uint64_t block = ~std::uint64_t{0};
  for (const auto &byte : m) {
    if ((byte.first & ~(n - 1)) == block) continue;
    block = byte.first & ~(n - 1);
    for (std::uint64_t a = block; a < block + n; ++a) out.emplace(a, options.fill);
  }
  std::vector<std::uint64_t> holes;
  for (auto it = out.begin(), next = it; it != out.end() && ++next != out.end(); ++it) {
    if (next->first - it->first - 1 <= options.maxGap) {
      for (std::uint64_t a = it->first + 1; a < next->first; ++a) holes.push_back(a);
    }
  }
  for (std::uint64_t a : holes) out.emplace(a, options.fill);
  if (options.padToGiven) {
    for (std::uint64_t a = out.rbegin()->first + 1; a < options.padTo; ++a) {
      out.emplace(a, options.fill);
    }
  }
  return out;
}

// What was read, written again as shape picks: -align of 1, 4, 16 or 64,
// -maxgap of 0 to 45, and -padto a little past the end where the input's
// length is a multiple of 3; Intel HEX of segment addresses, which
// checkWrite refuses exactly where the memory or the entry is past the
// first MiB; S-records with an S0 text of any bytes; and raw binary, which
// checkWrite refuses exactly where a hole is left. Each reads back as the
// bytes read laid out; those are the reference's, and where a record
// starts inside the last word of the run before, the gap's fill besides.
inline void checkLaidOut(const std::string &in, const Image &got, unsigned shape) {
  using kel::image::Format;
  std::map<std::uint64_t, unsigned> read;
  for (const kel::image::Section &s : got.sections) {
    for (std::size_t i = 0; i < s.size(); ++i) read[s.addr + i] = s.data()[i];
  }
  kel::image::WriteOptions options;
  options.fill = 0xa5;
  options.align = 1u << 2 * (shape & 3);
  options.maxGapGiven = true;
  options.maxGap = (shape >> 2 & 15) * 3;
  options.header = in.substr(0, in.size() % (kel::image::kMaxHeader + 1));
  std::map<std::uint64_t, unsigned> memory = laidOut(read, options);
  const std::uint64_t end = memory.rbegin()->first + 1, padTo = end + in.size() % 50;
  if (in.size() % 3 == 0 && padTo <= 0xFFFFFFFFu) {
    options.padToGiven = true;
    options.padTo = static_cast<std::uint32_t>(padTo);
    memory = laidOut(read, options);
  }
  const std::vector<std::uint32_t> table = tableOf(memory, 0);
  kel::image::WriteOptions segments = options;
  segments.addrSize = 3;
  segments.hasEntry = got.hasEntry;
  segments.entry = got.entry;
  const bool fits = memory.rbegin()->first < 0x100000 && (!got.hasEntry || got.entry <= 0xFFFFF);
  const Fault reach = kel::image::checkWrite(Format::ihex, got.sections, segments);
  if (fits != !reach) std::abort();
  const struct {
    decltype(&kel::image::writeIhex) writer;
    Format format;
    unsigned addrSize;
  } kWriters[] = {{kel::image::writeIhex, Format::ihex, fits ? 3u : 4u},
                  {kel::image::writeSrec, Format::srec, 4}};
  for (const auto &w : kWriters) {
    options.addrSize = w.addrSize;
    if (kel::image::checkWrite(w.format, got.sections, options)) std::abort();
    Image back;
    if (parse(written(w.writer, got, options), w.format, back)) std::abort();
    const bool entry = got.hasEntry || w.format == Format::srec;
    same(back, table, entry, got.hasEntry ? got.entry : 0);
  }
  options.addrSize = 4;
  bool holes = false;
  for (auto it = memory.begin(), next = it; !holes && ++next != memory.end(); ++it) {
    holes = next->first != it->first + 1;
  }
  const Fault gap = kel::image::checkWrite(Format::bin, got.sections, options);
  if (holes != (gap.kind == Fault::gapTooLarge) || (!holes && gap)) std::abort();
  if (holes) return;
  const std::string bin = written(kel::image::writeBin, got, options);
  if (bin.size() != memory.size()) std::abort();
  std::size_t k = 0;
  for (const auto &byte : memory) {
    if (static_cast<unsigned char>(bin[k++]) != byte.second) std::abort();
  }
}

// The reader against the reference, then what it read through both writers
// and back, plainly and laid out as shape says.
inline void check(const std::string &in, kel::image::Format format, const Ref &want,
                  unsigned shape) {
  Image got;
  const Fault f = parse(in, format, got);
  if (f.kind != want.kind) std::abort();
  if (f.earlierLine != want.earlier) std::abort();
  if (f.kind == Fault::conflict) {
    if (!want.conflicting.count(f.line)) std::abort();
    return;
  }
  if (f.kind != Fault::none) {
    if (f.line != want.line) std::abort();
    return;
  }
  const std::vector<std::uint32_t> table = tableOf(want.memory, 0);
  same(got, table, want.hasEntry, want.entry);
  const struct {
    decltype(&kel::image::writeIhex) writer;
    kel::image::Format format;
  } kWriters[] = {{kel::image::writeIhex, kel::image::Format::ihex},
                  {kel::image::writeSrec, kel::image::Format::srec}};
  for (const auto &w : kWriters) {
    Image back;
    if (parse(written(w.writer, got), w.format, back)) std::abort();
    // S-records always carry an entry: 0 stands for none.
    const bool entry = got.hasEntry || w.format == kel::image::Format::srec;
    same(back, table, entry, got.hasEntry ? got.entry : 0);
  }
  checkLaidOut(in, got, shape);
}

// The reader in parts at once, the input cut into `parts` parts however
// small, gives what one reading gives: the same fault, or the same sections
// and entry.
inline void sameInParts(const std::string &in, kel::image::Format format, std::size_t parts) {
  const kel::image::RecordParts saved = kel::image::recordParts;
  Image one, inParts;
  kel::image::recordParts = {~std::size_t{0}, 1};
  const Fault f = parse(in, format, one);
  kel::image::recordParts = {0, std::max<std::size_t>(1, in.size() / parts)};
  const Fault g = parse(in, format, inParts);
  kel::image::recordParts = saved;
  if (f.kind != g.kind || f.line != g.line || f.earlierLine != g.earlierLine ||
      f.value != g.value || f.other != g.other || f.detail != g.detail) {
    std::abort();
  }
  if (one.hasEntry != inParts.hasEntry || one.entry != inParts.entry) std::abort();
  if (one.sections.size() != inParts.sections.size()) std::abort();
  for (std::size_t i = 0; i < one.sections.size(); ++i) {
    const kel::image::Section &a = one.sections[i], &b = inParts.sections[i];
    if (a.addr != b.addr || a.bytes != b.bytes) std::abort();
  }
}

// One run of a record-format target. When the first byte is odd, fix mends
// the records that lead starts (their digits from skip on) before the check;
// its other bits shape the output laid out and say how many parts the
// reader in parts cuts the input into.
inline void run(const std::uint8_t *data, std::size_t size, kel::image::Format format, char lead,
                std::size_t skip, void (*fix)(std::vector<unsigned> &b),
                Ref (*reference)(const std::string &in)) {
  if (size < 1) return;
  std::string in(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1) in = mend(in, skip, lead, fix);
  const Ref want = reference(in);
  check(in, format, want, data[0] >> 1);
  const std::size_t parts = 2 + (data[0] >> 1) % 3;
  sameInParts(in, format, parts);
  // The file given twice, as cat a.hex a.hex makes it, is refused at the
  // second copy's first data record.
  if (want.kind == Fault::none && want.endLine) {
    const std::string twice = in + (in.back() == '\n' ? "" : "\n") + in;
    const Ref joined = reference(twice);
    if (joined.kind != Fault::dataAfterEnd) std::abort();
    check(twice, format, joined, data[0] >> 1);
    sameInParts(twice, format, parts);
  }
}

// The sum of a record's bytes before its checksum.
inline unsigned sumBeforeChecksum(const std::vector<unsigned> &b) {
  unsigned sum = 0;
  for (std::size_t k = 0; k + 1 < b.size(); ++k) sum += b[k];
  return sum & 0xFF;
}

}  // namespace fuzz

#endif
