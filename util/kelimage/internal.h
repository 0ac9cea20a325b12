// What the files of the image library share: the readers that load() picks
// between, the joining of loaded bytes into sections, and the small helpers
// of faults and words. Not installed, not for the programs.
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

// Bytes as loaded, before they are joined into sections, with the ELF section
// they came from for the message that names it. The zeros of a section
// without contents have no memory yet: zeros counts them.
struct Loaded {
  Section section;
  std::size_t zeros = 0;
  std::string name;  // ELF section
};

// Two loaded runs of bytes that give one address: the one read first and the
// one after, as indexes into the list joined.
struct Clash {
  std::size_t first = 0, second = 0;
  std::uint64_t at = 0;
};

// Gives a section loaded in place bytes of its own.
void own(Section &s);

// Sorts the loaded bytes by address into the image's runs. Overlapping ones
// are allowed only when repeats may be given and the bytes agree: the later
// then gives only its bytes beyond. Runs that follow one another in memory
// too become one; nothing is copied. False, with the clash, when two of them
// give an address differently, or overlap at all without repeats. overlapped
// tells whether any two shared an address. A run of zeros keeps its count
// in length, with no bytes, for its reader to give memory.
bool join(std::vector<Loaded> &loaded, bool repeatsAgreeing, std::vector<Section> &out,
          Clash &clash, bool &overlapped);

// The readers, each of its format alone. The ELF sections refer to data in
// place, and libelf may use it as scratch space; the records' sections refer
// to their decoded bytes, which image.input holds.
bool isElf(const unsigned char *data, std::size_t size);
// An ELF file mapped privately at data still shows what another process
// writes to it, where libelf reads its headers more than once and takes on
// trust what it read before. Copies the pages of the parts libelf reads
// itself (the file header, the program and section headers, the section
// names) into the mapping's own, after which nothing can change them; the
// section contents, which the library reads once, stay the file's. False
// where the system cannot.
bool ownElfHeaders(unsigned char *data, std::size_t size);
Fault parseElf(unsigned char *data, std::size_t size, const LoadOptions &options, Image &image);
Fault parseIhex(const unsigned char *data, std::size_t size, unsigned char fill, Image &image);
Fault parseSrec(const unsigned char *data, std::size_t size, unsigned char fill, Image &image);

// Whether run b, after a, lies in the same table section as a, whose section
// starts at start: the gap between them ends inside the section's last word.
inline bool sameSection(std::uint64_t start, const Section &a, const Section &b) {
  return b.addr <= start + padded(endOf(a) - start);
}

}  // namespace image
}  // namespace kel

#endif
