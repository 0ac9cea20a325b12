// What the image library's files share: the readers load() picks from, the
// joining of loaded bytes into runs, and small helpers. Not for the programs.
#ifndef KELIMAGE_INTERNAL_H
#define KELIMAGE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelimage.h"

namespace kel {
namespace image {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// A byte count padded to whole words.
inline std::uint64_t padded(std::uint64_t bytes) {
  return (bytes + 3) & ~std::uint64_t{3};
}

inline Fault fault(Fault::Kind kind, unsigned long line = 0) {
  Fault f;
  f.kind = kind;
  f.line = line;
  return f;
}

// The -format name of a format; null for guess.
const char *formatName(Format format);
// Its name in a message: "Intel HEX", "S-records".
const char *formatTitle(Format format);

// Bytes as loaded, before they are joined into runs. name is the ELF section
// they came from, for a message. A section without contents has no memory
// yet: zeros counts its bytes.
struct Loaded {
  Section section;
  std::size_t zeros = 0;
  std::string name;  // ELF section
};

// Two loaded runs that both give the address `at`: their indexes in the list
// joined, the one loaded first in `first`.
struct Clash {
  std::size_t first = 0, second = 0;
  std::uint64_t at = 0;
};

// Gives a section loaded in place bytes of its own.
void own(Section &s);

// Sorts the loaded bytes by address into the image's runs; nothing is
// copied. Two runs may overlap only when repeatsAgreeing and their bytes
// agree; the later then adds only its bytes beyond. Runs that are adjacent in
// both address and memory become one. False, with the clash, when two runs
// give an address different bytes, or overlap at all without
// repeatsAgreeing. overlapped says whether any two shared an address. A run
// of zeros comes out with its count in length and no bytes; its reader gives
// it memory.
bool join(std::vector<Loaded> &loaded, bool repeatsAgreeing, std::vector<Section> &out,
          Clash &clash, bool &overlapped);

// The readers, one for each format. ELF sections refer to data in place, and
// libelf may use data as scratch space; the record readers' sections refer
// to their decoded bytes, which image.input holds.
bool isElf(const unsigned char *data, std::size_t size);
// libelf reads an ELF file's headers more than once and trusts what it read
// before, yet a private mapping still shows what another process writes to
// the file. Copies the pages libelf reads itself (file header, program and
// section headers, section names) into the mapping's own, so that no writer
// can change them. The section contents, which libelf reads once, stay the
// file's pages. False where the system cannot copy them.
bool ownElfHeaders(unsigned char *data, std::size_t size);
Fault parseElf(unsigned char *data, std::size_t size, const LoadOptions &options, Image &image);
// The record readers. Where mapped, data is a file's mapping, unwritten,
// whose pages they give back as they read on.
Fault parseIhex(const unsigned char *data, std::size_t size, bool mapped, unsigned char fill,
                Image &image);
Fault parseSrec(const unsigned char *data, std::size_t size, bool mapped, unsigned char fill,
                Image &image);
// UF2: a file whose first block opens with the format's two magic numbers.
// The reader's sections refer to the payloads copied out, which image.input
// holds.
bool isUf2(const unsigned char *data, std::size_t size);
Fault parseUf2(const unsigned char *data, std::size_t size, const LoadOptions &options,
               Image &image);

// A stretch of a writer's output, in ascending order: a section's bytes, the
// fill that padding and small gaps get, or a gap left out.
struct Run {
  enum Kind { bytes, fill, gap };
  std::uint64_t addr, size;
  const unsigned char *data;  // bytes: the section's
  Kind kind;
};

// Puts out the sections' runs as options lay them out: each section filled
// out to options.align's multiples, the space between two filled where it
// is at most maxGap bytes (the fill then runs from one section's end to the
// next one's start) and a gap otherwise, and the fill after the last one up
// to -padto. Empty sections give no run. Stops, false, where put(run) is
// false.
template <typename Put>
bool layOut(const std::vector<Section> &sections, const WriteOptions &options, std::uint64_t maxGap,
            Put put) {
  const std::uint64_t n = options.align > 1 ? options.align : 1;
  const auto down = [n](std::uint64_t a) { return a & ~(n - 1); };
  const auto up = [n](std::uint64_t a) { return (a + n - 1) & ~(n - 1); };
  const auto fill = [&put](std::uint64_t from, std::uint64_t to) {
    return from >= to || put(Run{from, to - from, nullptr, Run::fill});
  };
  bool any = false;
  std::uint64_t end = 0;  // one past the last section's bytes put out
  for (const Section &s : sections) {
    if (!s.size()) continue;
    const std::uint64_t from = down(s.addr);
    if (!any) {
      if (!fill(from, s.addr)) return false;
    } else if (up(end) >= from || from - up(end) <= maxGap) {
      if (!fill(end, s.addr)) return false;
    } else if (!fill(end, up(end)) || !put(Run{up(end), from - up(end), nullptr, Run::gap}) ||
               !fill(from, s.addr)) {
      return false;
    }
    if (!put(Run{s.addr, s.size(), s.data(), Run::bytes})) return false;
    end = endOf(s);
    any = true;
  }
  if (!any) {
    if (sections.empty()) return true;
    end = sections.back().addr;
  }
  std::uint64_t last = any ? up(end) : end;
  if (options.padToGiven && options.padTo > last) last = options.padTo;
  return fill(end, last);
}

// Whether run b, after a, belongs to the table section that starts at start
// and holds a: the gap between them ends inside that section's last word.
inline bool sameSection(std::uint64_t start, const Section &a, const Section &b) {
  return b.addr <= start + padded(endOf(a) - start);
}

}  // namespace image
}  // namespace kel

#endif
