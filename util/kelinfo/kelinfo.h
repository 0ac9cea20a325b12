// What kelinfo's files share: what the walk of the words finds, what -like
// finds against an image, and the reports of both.
#ifndef KELINFO_H
#define KELINFO_H
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kelimage.h"

namespace kel::info {

// The layout the words are read as.
enum class Mode { table, stream, blocks, packets };

constexpr uint64_t kTop = uint64_t{1} << 32;  // the end of the address space

// One structural problem: the word where it stands, the index of the
// section, packet or block it belongs to, and up to three values a, b, c for
// its message (problemText).
struct Problem {
  enum Kind {
    noEntryWord,
    headerCut,
    sectionCut,
    oddByteCount,
    rangeWraps,
    noClosingZero,
    oneClosingZero,
    afterClosingZero,
    noSections,
    noEntrySection,
    entryAgain,
    keyTrailer,
    cannotAdvance,
    oddLength,
    packetCut,
    blockCannotAdvance,
    oddBlockSize,
    blockCut,
    badChecksum,
    overlap,
    // Against the device's memory: a is the section's first address, b its
    // last, c the region, d the other region.
    outsideRegions,
    pastRegion,
    acrossRegions,
  };
  Kind kind;
  uint32_t word;
  uint32_t item;
  uint32_t a;
  uint32_t b;
  uint32_t c = 0;
  uint32_t d = 0;
};

// A section of a boot table or a section stream, as the walk found it.
struct FoundSection {
  uint32_t word;  // index of the byte count word
  uint32_t bytes;
  uint32_t addr;
  bool cut;  // the payload runs past the end of the data
  bool key;
};

inline bool holds(const FoundSection &s, uint32_t e) {
  // In 32-bit arithmetic, as entrylast tests it, so that a range that ends
  // at the top of memory, or wraps past it, still holds its last addresses.
  return e - s.addr < s.bytes;
}

// One past a section's last address. For a range that wraps, it counts on
// past the top of memory (above kTop).
inline uint64_t rangeEnd(const FoundSection &s) {
  return s.addr + uint64_t{s.bytes};
}

struct SectionWalk {
  bool table = true;  // a boot table; false for a section stream
  std::vector<FoundSection> sections;
  std::vector<Problem> problems;
  std::optional<uint32_t> entryWord;  // a table's first word
  long entry = -1;                    // index into sections of the entry section, -1 for none
  long closing = -1;                  // word index of the (first) closing zero, -1 for none
  bool second = false;                // a stream's closing zero is followed by its second
  long after = -1;                    // the words after a table's closing zero or a stream's two
  bool keyed = false;                 // section 1 is the key section of a keyed boot image
};

struct Block {
  uint32_t word;
  uint16_t size;      // bytes, from the header word's upper half
  uint16_t checksum;  // the header word's lower half
  uint32_t sum;       // ones' complement sum of the block's halfwords
  bool cut;
};

struct BlockWalk {
  std::vector<Block> blocks;
  std::vector<Problem> problems;
};

struct Packet {
  uint32_t word;
  uint32_t length;
  bool cut;
};

struct PacketWalk {
  std::vector<Packet> packets;
  std::vector<Problem> problems;
};

// What a walk found: the items of one layout, and the problems sorted by
// word. The walk moves the layout's own problems here.
struct Walked {
  Mode mode = Mode::table;
  SectionWalk sections;
  BlockWalk blocks;
  PacketWalk packets;
  std::vector<Problem> problems;
};

Walked walk(const uint32_t *w, uint32_t n, Mode mode);

// One way in which the table's memory is not the image's.
struct Difference {
  enum Kind {
    otherOrder,    // the words match in the other byte order
    differs,       // words [start, end] hold other bytes; table, image: the first to differ
    lacks,         // [start, end] of the image, which no section loads
    extra,         // [start, end], which a section loads beyond the image, not padding
    entryWord,     // table: the entry word; image: the image's entry
    entrySection,  // the stream's last section does not hold the image's entry (image)
  };
  Kind kind;
  uint32_t start = 0, end = 0;
  uint32_t table = 0, image = 0;
  std::size_t input = 0;  // of several images, the one whose bytes or entry these are
};

// An ELF section of the image: where its bytes are loaded, [start, end).
struct Named {
  uint64_t start, end;
  std::string name;
};

struct Likeness {
  std::vector<std::string> images;  // the image files' names, in the order given
  bool bigEndian = true;            // the byte order asked for, or the image's own
  uint32_t entry = 0;               // the image's, as imgload takes it
  std::vector<Difference> differences;
  std::vector<Named> named;  // by address; empty unless the image names its sections (ELF)
};

// Everything in which the memory and entry that r's sections give (their
// words in w, read in the byte order given) differ from the image, put
// together from the inputs of reading as imgload puts them, its entry and
// fill as imgload takes them.
Likeness compareWith(const SectionWalk &r, const uint32_t *w, const kel::image::Image &image,
                     bool bigEndian, const kel::image::ReadOptions &reading);
// The images' names for a message: "a.hex", "a.hex and b.elf", "a.hex, b.elf
// and c.bin".
std::string imagesText(const Likeness &like);

// The ELF sections of the image that share addresses with a range: the first
// few by address, and how many there are. A report on many sections against
// many ELF sections then grows with the two lists, not their product.
struct Names {
  static constexpr std::size_t kShown = 8;
  std::vector<std::string> shown;
  uint64_t count = 0;
};
// The names for [start, end), each cut to at most width characters. A range
// that wraps goes on from address 0.
Names elfNames(const Likeness &like, uint64_t start, uint64_t end,
               std::size_t width = std::string::npos);
// The same of a list of named sections, sorted and disjoint.
Names namesIn(const std::vector<Named> &named, uint64_t start, uint64_t end,
              std::size_t width = std::string::npos);
// The ELF sections whose bytes an image holds, by address; none for the
// formats that name none.
std::vector<Named> elfSectionsOf(const kel::image::Image &image);
// ".text+.rodata", and "+... (2,998 more)" after the first few.
std::string namesText(const Names &names);
// The image whose section names the map shows: the -like image when it
// names its sections, else none.
const Likeness *namer(const std::optional<Likeness> &like);
// What the map says of a stretch of addresses, from the image: for a
// section, the ELF sections it holds; for a gap, whether the image leaves it
// empty too. Names are cut to width characters.
std::string sectionNote(const Likeness &like, uint64_t start, uint64_t end,
                        std::size_t width = std::string::npos);
std::string gapNote(const Likeness &like, uint64_t start, uint64_t end,
                    std::size_t width = std::string::npos);

// The sections against the device's memory (-regions).
struct Regions {
  std::string file;
  std::vector<kel::image::Region> regions;
  std::vector<uint64_t> used;  // each region's, as the linker counts it
  std::vector<long> holder;    // each section's region, -1 for none (and the key section)
};

// Checks the sections found against the regions, each that fits none a
// problem among found.problems; keyimage's key section, which stands at its
// fixed address outside the device's memory, is exempt.
void fitRegions(Walked &found, Regions &regions);

// What the walk, -like and -regions found in a data file.
struct Report {
  const char *file = nullptr;  // the data file; null for standard input
  uint32_t addr = 0;           // its load address
  uint32_t words = 0;          // its word count
  Walked found;
  std::optional<Likeness> like;
  std::optional<Regions> regions;
};

// -diff: bytes at consecutive addresses from addr, of one side.
struct Span {
  uint32_t addr;
  const unsigned char *data;
  std::size_t size;
};

// What one side of -diff loads.
struct Memory {
  std::vector<Span> runs;  // ascending and disjoint
  // Made of a data file's words: each run is whole words from its start, and
  // the fill in a word is padding where the word holds a byte of the other
  // side.
  bool words = false;
  // A memory image (raw binary, or a data file read with -image), whose gaps
  // hold the fill.
  bool coversGaps = false;
  std::optional<uint32_t> entry;
  std::vector<Named> named;  // ELF sections, as elfSectionsOf gives them
};

// A range in which the two sides differ: [start, last] holds other bytes in
// each, or bytes of one side alone. The first bytes from start of each side
// that holds them, and each side's ELF sections there.
struct DiffRange {
  enum Kind { differs, onlyA, onlyB };
  static constexpr std::size_t kShown = 16;
  Kind kind;
  uint32_t start, last;
  std::vector<unsigned char> bytes[2];
  Names names[2];
};

struct Diff {
  std::vector<DiffRange> ranges;  // by address
  std::optional<uint32_t> entries[2];
  bool entriesDiffer = false;  // both have one, and they differ
  std::size_t differences() const { return ranges.size() + (entriesDiffer ? 1 : 0); }
};

// The memory of a and b compared, with fill the byte of a data file's
// padding and, where fillGiven, of a memory image's gaps.
Diff compareMemory(const Memory &a, const Memory &b, unsigned char fill, bool fillGiven);

// What -diff reports: the sides' names (null: standard input) and kinds,
// the byte order their data files were read in, and the comparison.
struct DiffReport {
  const char *files[2] = {nullptr, nullptr};
  std::string kinds[2];
  bool elf[2] = {false, false};
  bool dataFile[2] = {false, false};
  std::optional<bool> bigEndian;  // none: no side is a data file
  Diff diff;
  std::optional<Regions> regions[2];  // -regions: each side's use of them
};
void printDiff(const DiffReport &r);
void jsonDiff(const DiffReport &r);

// The text of the messages; format is printf into a string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string bytesText(uint64_t n);
// A count with its thousands apart: 2,998.
std::string countText(uint64_t n);
// regions names the regions of the problems against them.
std::string problemText(const Problem &p, const Regions *regions = nullptr);
std::string differenceText(const Difference &d, const Likeness &like);

// Prints the text report, or with map the memory map in its place.
void printReport(const Report &r, bool map);
// A line of the text report: its label, then the value.
void line(const char *label, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *layoutName(const SectionWalk &r);
void printMap(const SectionWalk &r, const Likeness *names, const Regions *regions = nullptr);
// The regions' use, as the linker prints it.
void printUsage(const Regions &regions);

// The report as one JSON document.
void jsonReport(const Report &r);

enum class Markup { json, xml };
// Writes text from outside (a file name) as a JSON string's content or as
// XML character data.
void putText(std::FILE *f, const char *text, Markup m);
// textLength counts text's characters as putText writes them: a byte that
// is no part of a valid UTF-8 character counts as one. textPrefix gives how
// many bytes the first n characters take.
std::size_t textLength(const std::string &text);
std::size_t textPrefix(const std::string &text, std::size_t n);
// Text cut to n characters at most, an ellipsis ending what was cut.
std::string fitted(const std::string &text, std::size_t n);

// A stretch of addresses in the map, [start, end): a section, or a gap
// between sections. end counts as rangeEnd does.
struct Stretch {
  uint64_t start, end;
  long section;  // -1 for a gap
};

// The sections by address, with the gaps between them.
std::vector<Stretch> stretchesOf(const SectionWalk &r);

// The sections that share addresses with one: a few of them, ascending, and
// how many there are.
struct Partners {
  static constexpr uint32_t kNamed = 4;
  uint32_t named[kNamed];
  uint32_t shown = 0;
  uint32_t count = 0;
};
// Each section's partners, found without listing every pair: a thousand
// sections at one address make a million pairs.
std::vector<Partners> partnersOf(const SectionWalk &r);
// What the map says of section k beside its range.
std::string marks(const SectionWalk &r, const Partners &partners, uint32_t k,
                  const char *separator);

// The map as an SVG picture, titled with the data file's name.
void writeSvg(std::FILE *f, const SectionWalk &r, const char *name, const Likeness *names,
              const Regions *regions = nullptr);

}  // namespace kel::info
#endif
