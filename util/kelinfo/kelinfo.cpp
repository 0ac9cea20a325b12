// kelinfo: report the structure of a data file's words, read as a boot table,
// a section stream, checksummed blocks or a packet stream, and fail on every
// structural problem so that a build can use it as a check. One walk of the
// words gives the report as text, as JSON or as a memory map (in text or
// SVG); -like also checks what a table loads against the image it was made
// from.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelcli.h"
#include "kelimage.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s [-table | -stream | -blocks | -packets] [-json | -map] [-svg file] "
    "[-like image [-format elf|ihex|srec|bin] [-addr addr] [-be|-le] [-vaddr] [-bss]] "
    "[-infile file]\n";
const kel::Help kHelp = {"kelinfo",
                         kUsage,
                         "report and check the structure of a data file's words",
                         {{"-table", "read a boot table, the default"},
                          {"-stream", "read a section stream"},
                          {"-blocks", "read checksummed blocks"},
                          {"-packets", "read a packet stream"},
                          {"-json", "the report as one JSON document"},
                          {"-map", "a memory map instead of the report"},
                          {"-svg file", "also draw the memory map as an SVG picture"},
                          {"-like image", "check that the table loads what image holds"},
                          {"-format elf|ihex|srec|bin", "-like: the image's format"},
                          {"-addr addr", "-like: the address of raw binary's first byte"},
                          {"-be", "-like: big-endian; default but for ELF"},
                          {"-le", "-like: little-endian"},
                          {"-vaddr", "-like: ELF sections at their run addresses"},
                          {"-bss", "-like: zeros for ELF sections without contents"},
                          {"-infile file", "input data file; standard input when left out"},
                          {"-h", "print the usage line on standard error and fail"}}};

enum class Mode { table, stream, blocks, packets };
// What standard output receives.
enum class Render { text, json, map };

const char *infile = nullptr;
Mode mode = Mode::table;
Render render = Render::text;
const char *svgfile = nullptr;
const char *likefile = nullptr;
kel::image::ReadOptions reading;  // how the -like image is read

constexpr uint64_t kTop = uint64_t{1} << 32;  // the end of the address space

// The key section of a keyed boot image: 130 key words, then the blob start
// address and the blob's byte count.
constexpr uint32_t kKeyAddr = 0x108EFD80;
constexpr uint32_t kKeyBytes = (130 + 2) * 4;

enum class Fault {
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
};

// One structural problem: where it stands, the item (section, packet, block)
// it belongs to, and up to three values for its message.
struct Problem {
  Fault fault;
  uint32_t word;
  uint32_t item;
  uint32_t a;
  uint32_t b;
  uint32_t c = 0;
};

struct Section {
  uint32_t word;  // index of the byte count word
  uint32_t bytes;
  uint32_t addr;
  bool cut;  // the payload runs past the end of the data
  bool key;
};

// Two sections that share an address, the earlier in the table first.
struct Overlap {
  uint32_t first, second;
};

struct SectionWalk {
  std::vector<Section> sections;
  std::vector<Problem> problems;
  std::vector<Overlap> overlaps;
  long entry = -1;     // index into sections of the entry section, -1 for none
  long closing = -1;   // word index of the (first) closing zero, -1 for none
  bool keyed = false;  // section 1 is the key section of a keyed boot image
};

bool holds(const Section &s, uint32_t e) {
  // As entrylast tests it: a range that ends at the top of memory holds its
  // last addresses too.
  return e - s.addr < s.bytes;
}

// Where a section's addresses end, one past its last, counted on past the
// top of memory for a range that wraps.
uint64_t endOf(const Section &s) {
  return s.addr + uint64_t{s.bytes};
}

// Sections whose address ranges share a byte: a boot loader would write one
// over the other. Each range is checked against the one reaching furthest of
// those that start no later, which overlaps it whenever any of them does, so
// each section is reported once at most. Two sections that both hold a
// table's entry address overlap there, and the entry problem reports them.
void findOverlaps(SectionWalk &r, const uint32_t *entry) {
  struct Range {
    uint64_t start, end;
    uint32_t section;
  };
  std::vector<Range> ranges;
  ranges.reserve(r.sections.size());
  for (uint32_t k = 0; k < r.sections.size(); ++k) {
    const uint64_t end = endOf(r.sections[k]);
    ranges.push_back({r.sections[k].addr, std::min(end, kTop), k});
    if (end > kTop) ranges.push_back({0, end - kTop, k});  // on from address 0
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
    return a.start != b.start ? a.start < b.start : a.section < b.section;
  });
  struct Found {
    Overlap pair;
    uint64_t start, end;
  };
  std::vector<Found> found;
  const Range *reach = nullptr;
  for (const Range &g : ranges) {
    if (reach && g.start < reach->end && reach->section != g.section) {
      const Overlap pair{std::min(g.section, reach->section), std::max(g.section, reach->section)};
      const bool bothEntered =
          entry && holds(r.sections[pair.first], *entry) && holds(r.sections[pair.second], *entry);
      if (!bothEntered) found.push_back({pair, g.start, std::min(g.end, reach->end)});
    }
    if (!reach || g.end > reach->end) reach = &g;
  }
  // A wrapping section can meet the same one on both sides of address 0.
  std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
    return a.pair.second != b.pair.second ? a.pair.second < b.pair.second
                                          : a.pair.first < b.pair.first;
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Found &a, const Found &b) {
                            return a.pair.first == b.pair.first && a.pair.second == b.pair.second;
                          }),
              found.end());
  for (const Found &f : found) {
    r.overlaps.push_back(f.pair);
    r.problems.push_back({Fault::overlap, r.sections[f.pair.second].word, f.pair.second,
                          f.pair.first, static_cast<uint32_t>(f.start),
                          static_cast<uint32_t>(f.end - 1)});
  }
}

// Sections from word `first` on, each a byte count, a load address and
// byte count >> 2 payload words, up to a zero word where a byte count would
// stand. A boot table (first = 1) has its entry word before them and one
// closing zero; a section stream (first = 0) is closed by two zero words and
// its last section is the entry section.
SectionWalk walkSections(const uint32_t *w, uint32_t n, uint32_t first) {
  SectionWalk r;
  const bool table = first == 1;
  if (table && n == 0) {
    r.problems.push_back({Fault::noEntryWord, 0, 0, 0, 0});
    return r;
  }
  uint32_t i = first;
  bool cut = false;
  while (i < n && w[i] != 0) {
    const uint32_t index = static_cast<uint32_t>(r.sections.size());
    if (n - i < 2) {
      r.problems.push_back({Fault::headerCut, i, index, 0, 0});
      cut = true;
      break;
    }
    Section s{i, w[i], w[i + 1], false, false};
    const uint32_t payload = s.bytes >> 2;
    s.cut = payload > n - i - 2;
    s.key = s.addr == kKeyAddr && s.bytes == kKeyBytes;
    if (s.bytes % 4 != 0) r.problems.push_back({Fault::oddByteCount, i, index, s.bytes, 0});
    if (static_cast<uint64_t>(s.addr) + s.bytes > 0x100000000ULL) {
      r.problems.push_back({Fault::rangeWraps, i, index, 0, 0});
    }
    r.sections.push_back(s);
    if (s.cut) {
      r.problems.push_back({Fault::sectionCut, i, index, payload, n - i - 2});
      cut = true;
      break;
    }
    i += payload + 2;
  }
  if (!cut) {
    if (i >= n) {
      r.problems.push_back({Fault::noClosingZero, i, 0, 0, 0});
    } else {
      r.closing = i;
      const uint32_t last = table ? i : i + 1;  // a stream's second closing zero
      if (!table && (last >= n || w[last] != 0)) {
        r.problems.push_back({Fault::oneClosingZero, last, 0, 0, 0});
      } else {
        // A section behind the closing zeros would be lost: entrylast refuses it.
        uint32_t k = last + 1;
        while (k < n && w[k] == 0) ++k;
        if (k < n) r.problems.push_back({Fault::afterClosingZero, k, 0, w[k], last});
      }
    }
  }

  if (!table) {
    if (r.sections.empty()) {
      r.problems.push_back({Fault::noSections, first, 0, 0, 0});
    } else {
      r.entry = static_cast<long>(r.sections.size()) - 1;
    }
    findOverlaps(r, nullptr);
    return r;
  }

  // entrylast refuses a second section that holds the entry address; the
  // report shows the last of them.
  const uint32_t e = w[0];
  for (std::size_t k = 0; k < r.sections.size(); ++k) {
    if (!holds(r.sections[k], e)) continue;
    if (r.entry >= 0) {
      r.problems.push_back({Fault::entryAgain, r.sections[k].word, static_cast<uint32_t>(k),
                            static_cast<uint32_t>(r.entry), e});
    }
    r.entry = static_cast<long>(k);
  }
  if (r.entry < 0) r.problems.push_back({Fault::noEntrySection, 0, 0, e, 0});

  // A keyed boot image: the blob section, then the key section, whose last
  // two payload words repeat the entry word and the blob's byte count.
  if (r.sections.size() >= 2 && r.sections[1].key && !r.sections[1].cut) {
    r.keyed = true;
    const uint32_t t = r.sections[1].word + 2 + 130;
    if (w[t] != e || w[t + 1] != r.sections[0].bytes) {
      r.problems.push_back({Fault::keyTrailer, t, 1, w[t], w[t + 1]});
    }
  }
  findOverlaps(r, &e);
  return r;
}

struct Packet {
  uint32_t word;
  uint32_t length;
  bool cut;
};

struct PacketWalk {
  std::vector<Packet> packets;
  std::vector<Problem> problems;
};

// Packets back to back from word 0: a length word L in bytes, itself
// included, then (L - 1) >> 2 payload words; the next length word stands
// L >> 2 words on.
PacketWalk walkPackets(const uint32_t *w, uint32_t n) {
  PacketWalk r;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t index = static_cast<uint32_t>(r.packets.size());
    const uint32_t len = w[i];
    if (len < 4) {
      r.problems.push_back({Fault::cannotAdvance, i, index, len, 0});
      break;
    }
    if (len % 4 != 0) r.problems.push_back({Fault::oddLength, i, index, len, 0});
    const uint32_t payload = (len - 1) >> 2;
    const bool cut = payload > n - i - 1;
    r.packets.push_back({i, len, cut});
    if (cut) {
      r.problems.push_back({Fault::packetCut, i, index, payload, n - i - 1});
      break;
    }
    i += len >> 2;
  }
  return r;
}

struct Block {
  uint32_t word;
  uint32_t size;  // bytes, from the header word's upper half
  uint32_t sum;   // ones' complement sum of the block's halfwords
  bool cut;
};

struct BlockWalk {
  std::vector<Block> blocks;
  std::vector<Problem> problems;
};

// The 16-bit ones' complement sum of the halfwords of n words, upper
// halfword first; folding once at the end gives the same sum as adding with
// end-around carry at every step.
uint32_t onesComplementSum(const uint32_t *w, uint32_t n) {
  uint64_t s = 0;
  for (uint32_t k = 0; k < n; ++k) s += (w[k] >> 16) + (w[k] & 0xFFFF);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint32_t>(s);
}

// Blocks back to back from word 0, each opened by a header word with the
// block's size in bytes in its upper half and a checksum in its lower half;
// a block verifies when the sum of its halfwords is FFFF.
BlockWalk walkBlocks(const uint32_t *w, uint32_t n) {
  BlockWalk r;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t index = static_cast<uint32_t>(r.blocks.size());
    const uint32_t size = w[i] >> 16;
    const uint32_t words = size >> 2;
    if (words == 0) {
      r.problems.push_back({Fault::blockCannotAdvance, i, index, size, 0});
      break;
    }
    if (size % 4 != 0) r.problems.push_back({Fault::oddBlockSize, i, index, size, 0});
    const bool cut = words > n - i;
    Block b{i, size, cut ? 0 : onesComplementSum(w + i, words), cut};
    r.blocks.push_back(b);
    if (cut) {
      r.problems.push_back({Fault::blockCut, i, index, words, n - i});
      break;
    }
    if (b.sum != 0xFFFF) r.problems.push_back({Fault::badChecksum, i, index, b.sum, 0});
    i += words;
  }
  return r;
}

// --- what a table loads, against an image ------------------------------------

// One way in which the table's memory is not the image's.
struct Difference {
  enum Kind {
    otherOrder,    // the words match in the other byte order
    differs,       // [start, end] of words that hold other bytes; the first pair of words
    lacks,         // [start, end] of the image that no section loads
    extra,         // [start, end] that a section loads beyond the image, not padding
    entryWord,     // the table's entry word, the image's entry
    entrySection,  // the stream's last section does not hold the image's entry
  };
  Kind kind;
  uint32_t start = 0, end = 0;
  uint32_t table = 0, image = 0;
};

struct Likeness {
  bool bigEndian = true;  // the byte order asked for, or the image's own
  uint32_t entry = 0;     // the image's, as imgload takes it
  std::vector<Difference> differences;
};

// The image's byte at an address, for addresses asked in ascending runs.
class ImageBytes {
 public:
  explicit ImageBytes(const std::vector<kel::image::Section> &sections) : s_(sections) {}

  bool at(uint32_t addr, unsigned char &byte) {
    if (!inside(cur_, addr)) {
      if (cur_ + 1 < s_.size() && inside(cur_ + 1, addr)) {
        ++cur_;
      } else {
        auto it = std::upper_bound(
            s_.begin(), s_.end(), addr,
            [](uint32_t a, const kel::image::Section &sec) { return a < sec.addr; });
        if (it == s_.begin()) return false;
        cur_ = static_cast<std::size_t>(it - s_.begin()) - 1;
        if (!inside(cur_, addr)) return false;
      }
    }
    byte = s_[cur_].data()[addr - s_[cur_].addr];
    return true;
  }

 private:
  bool inside(std::size_t k, uint32_t addr) const {
    return k < s_.size() && addr >= s_[k].addr && addr - s_[k].addr < s_[k].size();
  }
  const std::vector<kel::image::Section> &s_;
  std::size_t cur_ = 0;
};

// The ranges where the table's sections and the image differ, with the
// table's words read as bytes in one order. A table byte the image does not
// hold is padding, and no difference, when it is 0 and shares its word with
// a byte the image holds: imgload pads a section's last word so.
std::vector<Difference> compareBytes(const SectionWalk &r, const uint32_t *w,
                                     const kel::image::Image &image, bool bigEndian) {
  std::vector<Difference> d;
  ImageBytes bytes(image.sections);
  for (const Section &s : r.sections) {
    if (s.cut) continue;
    const uint32_t *payload = w + s.word + 2;
    // The differences that the next word can extend, when it runs on.
    std::size_t differing = 0, extending = 0;
    bool differed = false, extended = false;
    for (uint32_t k = 0; k < s.bytes >> 2; ++k) {
      const uint32_t a = s.addr + 4 * k;
      unsigned char tb[4], ib[4] = {0, 0, 0, 0};
      bool held[4], anyHeld = false, differs = false;
      for (unsigned j = 0; j < 4; ++j) {
        tb[j] = static_cast<unsigned char>(payload[k] >> (bigEndian ? 24 - 8 * j : 8 * j));
        held[j] = bytes.at(a + j, ib[j]);
        anyHeld = anyHeld || held[j];
        differs = differs || (held[j] && ib[j] != tb[j]);
      }
      if (differs && differed) {
        d[differing].end = a + 3;
      } else if (differs) {
        uint32_t iw = 0;
        for (unsigned j = 0; j < 4; ++j) iw |= uint32_t{ib[j]} << (bigEndian ? 24 - 8 * j : 8 * j);
        differing = d.size();
        d.push_back({Difference::differs, a, a + 3, payload[k], iw});
      }
      differed = differs;
      for (unsigned j = 0; j < 4; ++j) {
        const bool extra = !held[j] && (tb[j] != 0 || !anyHeld);
        if (extra && extended) {
          d[extending].end = a + j;
        } else if (extra) {
          extending = d.size();
          d.push_back({Difference::extra, a + j, a + j});
        }
        extended = extra;
      }
    }
  }
  return d;
}

// The ranges of the image that no section loads.
void findLacks(const SectionWalk &r, const kel::image::Image &image, std::vector<Difference> &d) {
  std::vector<std::pair<uint64_t, uint64_t>> loaded;  // [start, end)
  for (const Section &s : r.sections) {
    if (s.cut) continue;
    const uint64_t end = s.addr + uint64_t{s.bytes >> 2} * 4;
    loaded.push_back({s.addr, std::min(end, kTop)});
    if (end > kTop) loaded.push_back({0, end - kTop});
  }
  std::sort(loaded.begin(), loaded.end());
  std::size_t k = 0;
  uint64_t reach = 0;  // the loaded ranges so far cover up to here
  for (const kel::image::Section &s : image.sections) {
    uint64_t at = s.addr;
    const uint64_t end = kel::image::endOf(s);
    while (at < end) {
      while (k < loaded.size() && loaded[k].first <= at)
        reach = std::max(reach, loaded[k++].second);
      if (reach > at) {
        at = reach;
        continue;
      }
      const uint64_t next = std::min(end, k < loaded.size() ? loaded[k].first : end);
      d.push_back({Difference::lacks, static_cast<uint32_t>(at), static_cast<uint32_t>(next - 1)});
      at = next;
    }
  }
}

std::size_t count(const std::vector<Difference> &d, Difference::Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(d.begin(), d.end(), [kind](const Difference &x) { return x.kind == kind; }));
}

// Everything in which the table's memory and entry differ from the image,
// read in the order asked (or the image's own). When the words differ in
// that order but not in the other, the table was made in the other: that is
// said first, and the rest is found in the order that matches.
Likeness compareWith(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table,
                     const kel::image::Image &image, bool bigEndian) {
  Likeness like;
  like.bigEndian = bigEndian;
  like.entry = kel::image::entryOf(reading, image);
  like.differences = compareBytes(r, w, image, like.bigEndian);
  if (count(like.differences, Difference::differs) > 0) {
    std::vector<Difference> other = compareBytes(r, w, image, !like.bigEndian);
    if (count(other, Difference::differs) == 0) {
      like.differences = std::move(other);
      like.differences.insert(like.differences.begin(), {Difference::otherOrder});
    }
  }
  findLacks(r, image, like.differences);
  std::stable_sort(like.differences.begin(), like.differences.end(),
                   [](const Difference &a, const Difference &b) {
                     const bool aFirst = a.kind == Difference::otherOrder;
                     const bool bFirst = b.kind == Difference::otherOrder;
                     return aFirst != bFirst ? aFirst : !aFirst && a.start < b.start;
                   });
  if (table && n > 0 && w[0] != like.entry) {
    like.differences.push_back({Difference::entryWord, 0, 0, w[0], like.entry});
  } else if (!table && r.entry >= 0 && !holds(r.sections[r.entry], like.entry)) {
    like.differences.push_back({Difference::entrySection, 0, 0, 0, like.entry});
  }
  return like;
}

int parseit(int ac, char **av) {
  const char *imageOption = nullptr;  // one that says how the -like image is read
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    const kel::image::Fault f = kel::image::readOption(ac, av, i, reading, taken);
    if (f) return kel::fail("%s\n", kel::image::describe(f, likefile).c_str());
    if (taken) {
      imageOption = option;
    } else if (!std::strcmp(option, "-table")) {
      mode = Mode::table;
    } else if (!std::strcmp(option, "-stream")) {
      mode = Mode::stream;
    } else if (!std::strcmp(option, "-blocks")) {
      mode = Mode::blocks;
    } else if (!std::strcmp(option, "-packets")) {
      mode = Mode::packets;
    } else if (!std::strcmp(option, "-json")) {
      render = Render::json;
    } else if (!std::strcmp(option, "-map")) {
      render = Render::map;
    } else if (!std::strcmp(option, "-svg")) {
      svgfile = kel::optionValue(ac, av, i);
      if (!svgfile) return kel::fail("-svg needs a file name\n");
    } else if (!std::strcmp(option, "-like")) {
      likefile = kel::optionValue(ac, av, i);
      if (!likefile) return kel::fail("-like needs an image file\n");
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::optionValue(ac, av, i);  // none: standard input
    } else if (!std::strcmp(option, "-h")) {
      return kel::usage(kUsage);
    } else {
      return kel::fail("unknown option: %s\n", option);
    }
  }
  const char *sectionOption = likefile                ? "-like"
                              : svgfile               ? "-svg"
                              : render == Render::map ? "-map"
                                                      : nullptr;
  if (sectionOption && (mode == Mode::blocks || mode == Mode::packets)) {
    return kel::fail("%s reads sections: give -table or -stream\n", sectionOption);
  }
  if (imageOption && !likefile) {
    return kel::fail("%s says how the -like image is read: give -like\n", imageOption);
  }
  if (likefile) {
    const kel::image::Fault f = kel::image::checkReadOptions(reading);
    if (f) return kel::fail("%s\n", kel::image::describe(f, likefile).c_str());
  }
  return 0;
}

const char *inputName() {
  return infile ? infile : "standard input";
}

// printf into a string, for messages that are printed and also carried in
// JSON.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  std::vsnprintf(&s[0], s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

std::string problemText(const Problem &p) {
  switch (p.fault) {
    case Fault::noEntryWord:
      return format("no entry word: the data holds no words");
    case Fault::headerCut:
      return format("section %u runs past the end: its header needs 2 words, only 1 left", p.item);
    case Fault::sectionCut:
      return format("section %u runs past the end: %u payload words, only %u left", p.item, p.a,
                    p.b);
    case Fault::oddByteCount:
      return format("section %u: byte count %u is not a multiple of 4", p.item, p.a);
    case Fault::rangeWraps:
      return format("section %u: address range wraps past 0xffffffff", p.item);
    case Fault::noClosingZero:
      return format("no closing zero word after the last section");
    case Fault::oneClosingZero:
      return format("the closing zero word is not followed by a second one");
    case Fault::afterClosingZero:
      return format(
          "0x%08x after the closing zero word at word %u, where only zero words may "
          "stand",
          p.a, p.b);
    case Fault::noSections:
      return format("no sections, so no entry section");
    case Fault::noEntrySection:
      return format("no section holds the entry address 0x%08x", p.a);
    case Fault::entryAgain:
      return format(
          "section %u holds the entry address 0x%08x too, after section %u; "
          "only one section may hold it",
          p.item, p.b, p.a);
    case Fault::keyTrailer:
      return format(
          "key section names blob start 0x%08x and %u bytes, not the entry word "
          "and the first section's byte count",
          p.a, p.b);
    case Fault::cannotAdvance:
      return format("packet %u: length %u cannot advance", p.item, p.a);
    case Fault::oddLength:
      return format("packet %u: length %u is not a multiple of 4", p.item, p.a);
    case Fault::packetCut:
      return format("packet %u runs past the end: %u payload words, only %u left", p.item, p.a,
                    p.b);
    case Fault::blockCannotAdvance:
      return format("block %u: size %u cannot advance", p.item, p.a);
    case Fault::oddBlockSize:
      return format("block %u: size %u is not a multiple of 4", p.item, p.a);
    case Fault::blockCut:
      return format("block %u runs past the end: %u words, only %u left", p.item, p.a, p.b);
    case Fault::badChecksum:
      return format("block %u: checksum fails, its halfwords sum to 0x%04x, not 0xffff", p.item,
                    p.a);
    case Fault::overlap:
      return format("section %u overlaps section %u at 0x%08x-0x%08x", p.item, p.a, p.b, p.c);
  }
  return "";
}

std::string bytesText(uint64_t n) {
  return format("%llu byte%s", static_cast<unsigned long long>(n), n == 1 ? "" : "s");
}

std::string bytesText(const Difference &d) {
  return bytesText(uint64_t{d.end - d.start} + 1);
}

std::string differenceText(const Difference &d, bool bigEndian) {
  switch (d.kind) {
    case Difference::otherOrder:
      return format("holds %s in the other byte order: its words match with %s, not %s", likefile,
                    bigEndian ? "-le" : "-be", bigEndian ? "-be" : "-le");
    case Difference::differs:
      return format(
          "0x%08x-0x%08x differs from %s: at 0x%08x the table loads 0x%08x, the image "
          "0x%08x",
          d.start, d.end, likefile, d.start, d.table, d.image);
    case Difference::lacks:
      return format("lacks 0x%08x-0x%08x of %s, %s", d.start, d.end, likefile,
                    bytesText(d).c_str());
    case Difference::extra:
      return format("loads 0x%08x-0x%08x, %s that %s does not hold", d.start, d.end,
                    bytesText(d).c_str(), likefile);
    case Difference::entryWord:
      return format("entry word 0x%08x, where %s enters at 0x%08x", d.table, likefile, d.image);
    case Difference::entrySection:
      return format("the entry section, the last, does not hold %s's entry address 0x%08x",
                    likefile, d.image);
  }
  return "";
}

// --- text ----------------------------------------------------------------------

void line(const char *label, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void line(const char *label, const char *fmt, ...) {
  std::printf("%-15s", label);
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::putchar('\n');
}

// A stream's closing zero is followed by its second.
bool secondZero(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table) {
  const uint32_t c = static_cast<uint32_t>(r.closing);
  return !table && r.closing >= 0 && c + 1 < n && w[c + 1] == 0;
}

const char *layoutName(const SectionWalk &r, bool table) {
  return !table ? "section stream" : r.keyed ? "keyed boot image" : "boot table";
}

void printSections(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table) {
  line("layout", "%s", layoutName(r, table));
  if (table && n > 0) line("entry word", "0x%08x", w[0]);
  line("sections", "%zu", r.sections.size());
  if (!r.sections.empty()) {
    std::printf("\n%7s  %10s  %10s  %10s  %-21s  %10s\n", "section", "word", "load addr",
                "byte count", "address range", "payload");
    for (std::size_t k = 0; k < r.sections.size(); ++k) {
      const Section &s = r.sections[k];
      // A zero byte count closes the table, so every range holds an address.
      char range[32];
      std::snprintf(range, sizeof range, "0x%08x-0x%08x", s.addr, s.addr + (s.bytes - 1));
      std::printf("%7zu  %10u  0x%08x  %10u  %-21s  %10u%s%s\n", k, s.word, s.addr, s.bytes, range,
                  s.bytes >> 2, s.key ? "  key" : "", s.cut ? "  cut" : "");
    }
    std::putchar('\n');
  }
  if (r.entry >= 0) {
    line("entry section", "%ld, at word %u%s", r.entry, r.sections[r.entry].word,
         table ? "" : ", the last");
  } else {
    line("entry section", "none");
  }
  const uint32_t c = static_cast<uint32_t>(r.closing);
  if (r.closing < 0) {
    line(table ? "closing zero" : "closing zeros", "none");
  } else if (table) {
    line("closing zero", "at word %u; words after it: %u", c, n - c - 1);
  } else if (secondZero(r, w, n, table)) {
    line("closing zeros", "at words %u and %u; words after them: %u", c, c + 1, n - c - 2);
  } else {
    line("closing zeros", "at word %u only", c);
  }
}

void printBlocks(const BlockWalk &r, const uint32_t *w) {
  line("layout", "checksummed blocks");
  line("blocks", "%zu", r.blocks.size());
  if (r.blocks.empty()) return;
  std::printf("\n%7s  %10s  %10s  %8s  %s\n", "block", "word", "size", "checksum", "verifies");
  for (std::size_t k = 0; k < r.blocks.size(); ++k) {
    const Block &b = r.blocks[k];
    std::printf("%7zu  %10u  %10u    0x%04x  ", k, b.word, b.size, w[b.word] & 0xFFFF);
    if (b.cut) {
      std::printf("cut\n");
    } else if (b.sum == 0xFFFF) {
      std::printf("yes\n");
    } else {
      std::printf("no, sum 0x%04x\n", b.sum);
    }
  }
  std::putchar('\n');
}

void printPackets(const PacketWalk &r) {
  line("layout", "packet stream");
  line("packets", "%zu", r.packets.size());
  if (r.packets.empty()) return;
  std::printf("\n%7s  %10s  %10s  %10s  %s\n", "packet", "word", "length", "payload", "file");
  for (std::size_t k = 0; k < r.packets.size(); ++k) {
    const Packet &p = r.packets[k];
    // pktcarve's name with its default prefix: at least two digits.
    std::printf("%7zu  %10u  %10u  %10u  pkt%02zu.kel%s\n", k, p.word, p.length,
                (p.length - 1) >> 2, k, p.cut ? "  cut" : "");
  }
  std::putchar('\n');
}

// --- JSON ----------------------------------------------------------------------

// The length of the valid UTF-8 character at p, of the n bytes left: 1 to 4,
// or 0 when the bytes make none.
std::size_t utf8Length(const unsigned char *p, std::size_t n) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // not overlong
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // not past U+10FFFF
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return len;
}

enum class Markup { json, xml };

// Text from outside (a file name) as a JSON string's content or XML
// character data: the characters that mean something there escaped, those
// that may not stand there and every byte of no valid UTF-8 character
// written as U+FFFD.
void putText(std::FILE *f, const char *text, Markup m) {
  const char *bad = m == Markup::json ? "\\ufffd" : "&#xfffd;";
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const std::size_t len = utf8Length(p, n);
    const unsigned c = p[0];
    if (len == 0) {
      std::fputs(bad, f);
      ++p, --n;
      continue;
    }
    if (len == 3 && c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE && m == Markup::xml) {
      std::fputs(bad, f);  // U+FFFE and U+FFFF are no XML characters
    } else if (len > 1) {
      std::fwrite(p, 1, len, f);
    } else if (m == Markup::json) {
      if (c == '"' || c == '\\') {
        std::fprintf(f, "\\%c", c);
      } else if (c < 0x20) {
        std::fprintf(f, "\\u%04x", c);
      } else {
        std::fputc(c, f);
      }
    } else if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
      std::fputs(c == '&'   ? "&amp;"
                 : c == '<' ? "&lt;"
                 : c == '>' ? "&gt;"
                 : c == '"' ? "&quot;"
                            : "&apos;",
                 f);
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      std::fputs(bad, f);
    } else {
      std::fputc(c, f);
    }
    p += len, n -= len;
  }
}

void jsonString(const char *text) {
  std::putchar('"');
  putText(stdout, text, Markup::json);
  std::putchar('"');
}

// A number, or null when there is none.
void jsonNumber(bool present, unsigned long long value) {
  if (present) {
    std::printf("%llu", value);
  } else {
    std::printf("null");
  }
}

const char *jsonBool(bool b) {
  return b ? "true" : "false";
}

// Items one to a line, between "[" and "]".
template <class Item, class Print>
void jsonList(const char *key, const std::vector<Item> &items, Print print) {
  std::printf("  \"%s\": [", key);
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::printf("%s\n    {", k ? "," : "");
    print(items[k], k);
    std::putchar('}');
  }
  std::printf("%s],\n", items.empty() ? "" : "\n  ");
}

void jsonSections(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table) {
  std::printf("  \"layout\": \"%s\",\n  \"entryWord\": ", layoutName(r, table));
  jsonNumber(table && n > 0, table && n > 0 ? w[0] : 0);
  std::printf(",\n");
  jsonList("sections", r.sections, [](const Section &s, std::size_t) {
    std::printf(
        "\"word\": %u, \"address\": %u, \"byteCount\": %u, \"last\": %u, \"payloadWords\": %u, "
        "\"key\": %s, \"cut\": %s",
        s.word, s.addr, s.bytes, s.addr + (s.bytes - 1), s.bytes >> 2, jsonBool(s.key),
        jsonBool(s.cut));
  });
  std::printf("  \"entrySection\": ");
  jsonNumber(r.entry >= 0, static_cast<unsigned long long>(r.entry));
  const uint32_t c = static_cast<uint32_t>(r.closing);
  const bool second = secondZero(r, w, n, table);
  std::printf(",\n  \"closingZeros\": [");
  if (r.closing >= 0) std::printf(second ? "%u, %u" : "%u", c, c + 1);
  std::printf("],\n  \"wordsAfter\": ");
  jsonNumber(r.closing >= 0 && (table || second), n - c - (second ? 2 : 1));
  std::printf(",\n");
}

void jsonBlocks(const BlockWalk &r, const uint32_t *w) {
  std::printf("  \"layout\": \"checksummed blocks\",\n");
  jsonList("blocks", r.blocks, [w](const Block &b, std::size_t) {
    std::printf("\"word\": %u, \"size\": %u, \"checksum\": %u, \"sum\": ", b.word, b.size,
                w[b.word] & 0xFFFF);
    jsonNumber(!b.cut, b.sum);
    std::printf(", \"verifies\": %s, \"cut\": %s", jsonBool(!b.cut && b.sum == 0xFFFF),
                jsonBool(b.cut));
  });
}

void jsonPackets(const PacketWalk &r) {
  std::printf("  \"layout\": \"packet stream\",\n");
  jsonList("packets", r.packets, [](const Packet &p, std::size_t k) {
    std::printf(
        "\"word\": %u, \"length\": %u, \"payloadWords\": %u, \"file\": \"pkt%02zu.kel\", "
        "\"cut\": %s",
        p.word, p.length, (p.length - 1) >> 2, k, jsonBool(p.cut));
  });
}

const char *const kDifferenceKinds[] = {"otherOrder", "differs",   "lacks",
                                        "extra",      "entryWord", "entrySection"};

void jsonLike(const Likeness &like) {
  std::printf("  \"like\": {\n    \"image\": ");
  jsonString(likefile);
  std::printf(",\n    \"byteOrder\": \"%s\",\n    \"entry\": %u,\n    \"differences\": [",
              like.bigEndian ? "big-endian" : "little-endian", like.entry);
  for (std::size_t k = 0; k < like.differences.size(); ++k) {
    const Difference &d = like.differences[k];
    std::printf("%s\n      {\"kind\": \"%s\", ", k ? "," : "", kDifferenceKinds[d.kind]);
    if (d.kind == Difference::differs || d.kind == Difference::lacks ||
        d.kind == Difference::extra) {
      std::printf("\"start\": %u, \"last\": %u, ", d.start, d.end);
    }
    if (d.kind == Difference::differs || d.kind == Difference::entryWord) {
      std::printf("\"table\": %u, ", d.table);
    }
    if (d.kind == Difference::differs || d.kind == Difference::entryWord ||
        d.kind == Difference::entrySection) {
      std::printf("\"image\": %u, ", d.image);
    }
    std::printf("\"text\": ");
    jsonString(differenceText(d, like.bigEndian).c_str());
    std::putchar('}');
  }
  std::printf("%s]\n  },\n", like.differences.empty() ? "" : "\n    ");
}

void jsonProblems(const std::vector<Problem> &problems) {
  std::printf("  \"problems\": [");
  for (std::size_t k = 0; k < problems.size(); ++k) {
    std::printf("%s\n    {\"word\": %u, \"text\": ", k ? "," : "", problems[k].word);
    jsonString(problemText(problems[k]).c_str());
    std::putchar('}');
  }
  std::printf("%s]\n", problems.empty() ? "" : "\n  ");
}

// --- memory map ----------------------------------------------------------------

// A run of addresses in the map, [start, end): a section, or a gap between
// sections. Ends are counted on past the top of memory for a range that
// wraps.
struct Run {
  uint64_t start, end;
  long section;  // -1 for a gap
};

// The sections by address, with the gaps between them.
std::vector<Run> runsOf(const SectionWalk &r) {
  std::vector<uint32_t> order(r.sections.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&r](uint32_t a, uint32_t b) {
    return r.sections[a].addr < r.sections[b].addr;
  });
  std::vector<Run> runs;
  uint64_t reach = 0;  // the end of the sections so far
  for (uint32_t k : order) {
    const Section &s = r.sections[k];
    if (!runs.empty() && s.addr > reach) runs.push_back({reach, s.addr, -1});
    runs.push_back({s.addr, endOf(s), static_cast<long>(k)});
    reach = std::max(reach, endOf(s));
  }
  return runs;
}

// Each overlap under both of its sections, by section: (section, other).
std::vector<Overlap> partnersOf(const SectionWalk &r) {
  std::vector<Overlap> p;
  for (const Overlap &o : r.overlaps) {
    p.push_back(o);
    p.push_back({o.second, o.first});
  }
  std::sort(p.begin(), p.end(), [](const Overlap &a, const Overlap &b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return p;
}

// What the map says of a section beside its range.
std::string marks(const SectionWalk &r, const std::vector<Overlap> &partners, uint32_t k,
                  const char *separator) {
  const Section &s = r.sections[k];
  std::string m;
  auto add = [&m, separator](const std::string &word) { m += (m.empty() ? "" : separator) + word; };
  if (static_cast<long>(k) == r.entry) add("entry");
  if (s.key) add("key");
  if (s.cut) add("cut");
  if (endOf(s) > kTop) add("wraps");
  auto from = std::lower_bound(partners.begin(), partners.end(), k,
                               [](const Overlap &o, uint32_t x) { return o.first < x; });
  std::string with;
  for (auto it = from; it != partners.end() && it->first == k; ++it) {
    with += format("%s%u", with.empty() ? "" : " ", it->second);
  }
  if (!with.empty()) add("overlaps " + with);
  return m;
}

// The entry address when it lies in no section, for the map to show apart.
bool strayEntry(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table, uint32_t &e) {
  if (!table || n == 0 || r.entry >= 0) return false;
  e = w[0];
  return true;
}

void printMap(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table) {
  const std::vector<Run> runs = runsOf(r);
  const std::vector<Overlap> partners = partnersOf(r);
  std::vector<std::string> rowMarks;
  for (const Run &run : runs) {
    rowMarks.push_back(
        run.section < 0 ? "" : marks(r, partners, static_cast<uint32_t>(run.section), "  "));
  }
  uint32_t stray = 0;
  const bool hasStray = strayEntry(r, w, n, table, stray);

  line("layout", "%s", layoutName(r, table));
  if (table && n > 0) line("entry word", "0x%08x", w[0]);
  line("sections", "%zu", r.sections.size());
  if (runs.empty()) {
    line("span", "none");
    return;
  }
  const uint64_t lo = runs.front().start;
  uint64_t hi = 0;
  for (const Run &run : runs) hi = std::max(hi, run.end);
  const uint64_t span = hi - lo;
  line("span", "0x%08x-0x%08x, %llu bytes", static_cast<uint32_t>(lo),
       static_cast<uint32_t>(hi - 1), static_cast<unsigned long long>(span));

  // A bar of kBar columns stands for the span; each section fills the
  // columns its addresses fall in, at least one.
  constexpr int kBar = 40;
  auto column = [lo, span](uint64_t a) {
    return static_cast<int>(std::min<uint64_t>((a - lo) * kBar / span, kBar - 1));
  };
  // The column after the last that a run ending at a reaches into.
  auto columnEnd = [lo, span](uint64_t a) {
    return static_cast<int>(((a - lo) * kBar + span - 1) / span);
  };
  std::printf("\n%10s  %10s  %10s  %-11s  0x%08x%*s0x%08x\n", "start", "last", "size", "what",
              static_cast<uint32_t>(lo), kBar - 20, "", static_cast<uint32_t>(hi - 1));
  auto strayRow = [&]() {
    char bar[kBar + 1];
    std::memset(bar, ' ', kBar);
    bar[kBar] = '\0';
    const bool inside = stray >= lo && stray < hi;
    if (inside) bar[column(stray)] = '^';
    std::printf("0x%08x  %10s  %10s  %-11s  %s  in no section\n", stray, "", "", "entry", bar);
  };
  bool strayShown = !hasStray;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Run &run = runs[k];
    if (!strayShown && stray < run.start) {
      strayRow();
      strayShown = true;
    }
    const unsigned long long size = run.end - run.start;
    const uint32_t last = static_cast<uint32_t>(run.end - 1);
    if (run.section < 0) {
      std::printf("0x%08x  0x%08x  %10llu  gap\n", static_cast<uint32_t>(run.start), last, size);
      continue;
    }
    char bar[kBar + 1];
    std::memset(bar, '.', kBar);
    bar[kBar] = '\0';
    const int first = column(run.start);
    for (int c = first; c < std::max(columnEnd(run.end), first + 1); ++c) bar[c] = '#';
    char what[24];
    std::snprintf(what, sizeof what, "section %ld", run.section);
    std::printf("0x%08x  0x%08x  %10llu  %-11s  %s%s%s\n", static_cast<uint32_t>(run.start), last,
                size, what, bar, rowMarks[k].empty() ? "" : "  ", rowMarks[k].c_str());
  }
  if (!strayShown) strayRow();
  std::putchar('\n');
}

// --- SVG -----------------------------------------------------------------------

// A size for people: bytes up to 10 KiB, then KiB, MiB or GiB.
std::string sizeText(uint64_t bytes) {
  if (bytes < 10240) return bytesText(bytes);
  const char *const units[] = {"KiB", "MiB", "GiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 2) v /= 1024, ++u;
  return format("%.1f %s", v, units[u]);
}

// Roughly the width of one character of the picture's 12-pixel monospace.
constexpr double kCharWidth = 7.2;

// An address on the axis: one past the top of memory has nine digits.
std::string addressText(uint64_t a) {
  return format(a < kTop ? "0x%08llx" : "0x%09llx", static_cast<unsigned long long>(a));
}

// Where addresses stand on the picture's vertical axis. The axis is cut at
// every section's start and end into stretches, each a gap or covered by
// sections. When the smallest covered stretch gets room for its label with
// the span drawn to scale, it is; otherwise each covered stretch gets a
// height that grows with the logarithm of its size, and each gap a short
// one, so that 16 bytes and 1 MiB, 4 GiB apart, both read.
class Axis {
 public:
  static constexpr double kMinBox = 30;  // room for a box's two lines
  static constexpr double kMaxLinear = 720;
  static constexpr double kGap = 40;  // a gap cut short

  // The axis of runs, reaching out to address `also` (the entry address)
  // when it lies beyond them.
  Axis(const std::vector<Run> &runs, double top, const uint64_t *also) {
    for (const Run &run : runs) {
      points_.push_back(run.start);
      points_.push_back(run.end);
      if (run.section < 0) gaps_.push_back(run.start);
    }
    const uint64_t lo = runs.front().start;
    const uint64_t hi = *std::max_element(points_.begin(), points_.end());
    if (also && *also < lo) gaps_.insert(gaps_.begin(), *also);
    if (also && *also > hi) gaps_.push_back(hi);
    if (also && (*also < lo || *also > hi)) points_.push_back(*also);
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
    uint64_t smallest = ~uint64_t{0};
    std::size_t covered = 0;
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
      if (gap(i)) continue;
      smallest = std::min(smallest, points_[i + 1] - points_[i]);
      ++covered;
    }
    const double span = static_cast<double>(points_.back() - points_.front());
    linear_ = span * kMinBox <= kMaxLinear * static_cast<double>(smallest);
    const double target =
        std::min(kMaxLinear, std::max(150.0, 60.0 * static_cast<double>(covered)));
    const double scale = std::max(target / span, kMinBox / static_cast<double>(smallest));
    y_.push_back(top);
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
      const double len = static_cast<double>(points_[i + 1] - points_[i]);
      const double growth = std::log2(len / static_cast<double>(smallest));
      double h = len * scale;
      if (!linear_ && gap(i)) {
        h = std::min(kGap, std::max(kGap / 2, kGap / 2 + 4 * growth));
      } else if (!linear_) {
        h = kMinBox + 16 * growth;
      }
      y_.push_back(y_.back() + h);
    }
  }

  bool linear() const { return linear_; }
  const std::vector<uint64_t> &points() const { return points_; }
  double at(std::size_t i) const { return y_[i]; }
  double bottom() const { return y_.back(); }
  bool gap(std::size_t i) const {
    return std::binary_search(gaps_.begin(), gaps_.end(), points_[i]);
  }

  // The height of address a, within its stretch in proportion.
  double of(uint64_t a) const {
    if (a <= points_.front()) return y_.front();
    if (a >= points_.back()) return y_.back();
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(points_.begin(), points_.end(), a) -
                                 points_.begin()) -
        1;
    const double f =
        static_cast<double>(a - points_[i]) / static_cast<double>(points_[i + 1] - points_[i]);
    return y_[i] + f * (y_[i + 1] - y_[i]);
  }

 private:
  std::vector<uint64_t> points_;
  std::vector<uint64_t> gaps_;  // the starts of the gaps, ascending
  std::vector<double> y_;       // the height of each point
  bool linear_ = true;
};

// A line that breaks the axis across a gap cut short.
void zigzag(std::FILE *f, double from, double to, double y) {
  std::fprintf(f, "<polyline fill=\"none\" stroke=\"#888\" points=\"");
  for (double x = from; x < to + 4; x += 4) {
    std::fprintf(f, "%.1f,%.1f ", std::min(x, to), y + (static_cast<long>(x / 4) % 2 ? 3 : -3));
  }
  std::fprintf(f, "\"/>\n");
}

void svgText(std::FILE *f, const char *text) {
  putText(f, text, Markup::xml);
}

// The map as an SVG picture: an address axis on the left, a box for each
// section, sections that overlap side by side in red, gaps hatched, and the
// entry address marked.
void writeSvg(std::FILE *f, const SectionWalk &r, const uint32_t *w, uint32_t n, bool table) {
  constexpr double kLeft = 118, kLane = 260, kTopEdge = 84;
  constexpr std::size_t kMaxLanes = 4;
  const std::vector<Run> runs = runsOf(r);
  const std::vector<Overlap> partners = partnersOf(r);

  // Sections that overlap go in lanes beside each other, the first free one.
  std::vector<std::size_t> lane(r.sections.size(), 0);
  std::vector<uint64_t> laneEnds;
  for (const Run &run : runs) {
    if (run.section < 0) continue;
    std::size_t l = 0;
    while (l < laneEnds.size() && laneEnds[l] > run.start) ++l;
    if (l == laneEnds.size() && l < kMaxLanes) laneEnds.push_back(0);
    l = std::min(l, laneEnds.size() - 1);
    laneEnds[l] = std::max(laneEnds[l], run.end);
    lane[static_cast<std::size_t>(run.section)] = l;
  }
  const double lanes = static_cast<double>(std::max<std::size_t>(laneEnds.size(), 1));
  const double right = kLeft + lanes * kLane;
  // Room for the entry's label on the right.
  const double width = right + 16 + 32 * kCharWidth + 12;
  std::optional<Axis> axis;
  const uint64_t entry = table && n > 0 ? w[0] : 0;
  if (!runs.empty()) axis.emplace(runs, kTopEdge, table && n > 0 ? &entry : nullptr);
  const double height = (axis ? axis->bottom() : kTopEdge + 30) + 24;

  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans Mono, monospace\" "
               "font-size=\"12\">\n",
               width, height, width, height);
  std::fprintf(f, "<title>memory map of ");
  svgText(f, inputName());
  std::fprintf(f, "</title>\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  std::fprintf(f, "<text x=\"12\" y=\"24\" font-size=\"15\" font-weight=\"bold\">memory map of ");
  svgText(f, inputName());
  std::fprintf(f, "</text>\n<text x=\"12\" y=\"44\">%s, %zu section%s", layoutName(r, table),
               r.sections.size(), r.sections.size() == 1 ? "" : "s");
  if (table && n > 0) std::fprintf(f, ", entry 0x%08x", w[0]);
  std::fprintf(f, "</text>\n");
  if (!axis) {
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#555\">no sections</text>\n</svg>\n", kLeft,
                 kTopEdge + 14);
    return;
  }
  std::fprintf(f, "<text x=\"12\" y=\"62\" fill=\"#555\">%s</text>\n",
               axis->linear() ? "addresses to scale"
                              : "heights grow with the logarithm of the size; long gaps cut short");

  // Gaps, hatched, and cut short with a zigzag when the axis is not to scale.
  std::fprintf(
      f,
      "<defs><pattern id=\"hatch\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" "
      "stroke=\"#ddd\" stroke-width=\"3\"/></pattern></defs>\n<g class=\"gaps\">\n");
  const std::vector<uint64_t> &pts = axis->points();
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    if (!axis->gap(i)) continue;
    const double y0 = axis->at(i), y1 = axis->at(i + 1);
    std::fprintf(f,
                 "<rect class=\"gap\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"url(#hatch)\" stroke=\"#bbb\" stroke-dasharray=\"4 3\"/>\n",
                 kLeft + 4, y0, right - kLeft - 8, y1 - y0);
    // The label, with the zigzag of a gap cut short on both sides of it.
    const std::string label = "gap, " + sizeText(pts[i + 1] - pts[i]);
    const double mid = (y0 + y1) / 2, centre = (kLeft + right) / 2;
    const double half = static_cast<double>(label.size()) * kCharWidth / 2 + 6;
    if (!axis->linear()) {
      zigzag(f, kLeft - 16, centre - half, mid);
      zigzag(f, centre + half, right, mid);
    }
    if (y1 - y0 >= 16) {
      std::fprintf(f,
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%s</text>\n",
                   centre, mid + 4, label.c_str());
    }
  }
  std::fprintf(f, "</g>\n");

  // The axis, with each start and end labelled where there is room.
  std::fprintf(f, "<g class=\"axis\" fill=\"#333\">\n");
  std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n",
               kLeft - 8, axis->at(0), kLeft - 8, axis->bottom());
  double labelled = -100;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double y = axis->at(i);
    std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n",
                 kLeft - 13, y, kLeft - 8, y);
    if (y - labelled < 13) continue;
    labelled = y;
    std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 16,
                 y + 4, addressText(pts[i]).c_str());
  }
  std::fprintf(f, "</g>\n");

  // The sections.
  std::fprintf(f, "<g class=\"sections\">\n");
  for (const Run &run : runs) {
    if (run.section < 0) continue;
    const uint32_t k = static_cast<uint32_t>(run.section);
    const Section &s = r.sections[k];
    const bool overlaps =
        std::binary_search(partners.begin(), partners.end(), Overlap{k, 0},
                           [](const Overlap &a, const Overlap &b) { return a.first < b.first; });
    const char *fill = overlaps ? "#f6c9c4" : s.key ? "#e3d7f3" : "#cfe3f6";
    const char *stroke = overlaps ? "#c0392b" : s.key ? "#6a4c93" : "#2f6497";
    const double x = kLeft + static_cast<double>(lane[k]) * kLane + 4;
    const double y0 = axis->of(run.start), y1 = axis->of(run.end);
    const std::string m = marks(r, partners, k, ", ");
    std::fprintf(f,
                 "<g><title>section %u: 0x%08x-0x%08x, %u bytes, at word %u%s%s</title>\n"
                 "<rect class=\"section%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "rx=\"3\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\"%s/>\n",
                 k, s.addr, s.addr + (s.bytes - 1), s.bytes, s.word, m.empty() ? "" : "; ",
                 m.c_str(), overlaps ? " overlap" : "", x, y0, kLane - 8, y1 - y0, fill, stroke,
                 static_cast<long>(k) == r.entry ? "2.5" : "1.2",
                 s.cut ? " stroke-dasharray=\"6 3\"" : "");
    std::fprintf(f,
                 "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">section %u%s%s</text>\n"
                 "<text x=\"%.1f\" y=\"%.1f\">0x%08x, %s</text></g>\n",
                 x + 8, y0 + 15, k, m.empty() ? "" : " \xc2\xb7 ", m.c_str(), x + 8, y0 + 28,
                 s.addr, sizeText(s.bytes).c_str());
  }
  std::fprintf(f, "</g>\n");

  // The entry address of a table, on the axis and across the sections.
  if (table && n > 0) {
    const uint32_t e = w[0];
    const double y = axis->of(e);
    const char *colour = r.entry >= 0 ? "#d35400" : "#c0392b";
    std::fprintf(f,
                 "<g class=\"entry\"><title>entry 0x%08x</title>\n"
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                 "stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n"
                 "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"%s\"/>\n"
                 "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">entry 0x%08x%s</text></g>\n",
                 e, kLeft - 8, y, right, y, colour, right, y, right + 12, y - 6, right + 12, y + 6,
                 colour, right + 16, y + 4, colour, e, r.entry >= 0 ? "" : ", in no section");
  }
  std::fprintf(f, "</svg>\n");
}

// What a walk found: the items of one layout and the problems, by word.
struct Walked {
  SectionWalk sections;
  BlockWalk blocks;
  PacketWalk packets;
  std::vector<Problem> problems;
};

Walked walk(const uint32_t *w, uint32_t n) {
  Walked r;
  if (mode == Mode::table || mode == Mode::stream) {
    r.sections = walkSections(w, n, mode == Mode::table ? 1 : 0);
    r.problems = std::move(r.sections.problems);
  } else if (mode == Mode::blocks) {
    r.blocks = walkBlocks(w, n);
    r.problems = std::move(r.blocks.problems);
  } else {
    r.packets = walkPackets(w, n);
    r.problems = std::move(r.packets.problems);
  }
  std::stable_sort(r.problems.begin(), r.problems.end(),
                   [](const Problem &a, const Problem &b) { return a.word < b.word; });
  return r;
}

int run() {
  int size;
  uint32_t addr;
  kel::Words data(openReadCloseKelFile(infile, &size, &addr));
  if (!data) return kel::readError(infile);
  const uint32_t *w = data.get();
  const uint32_t n = static_cast<uint32_t>(size);
  const bool sections = mode == Mode::table || mode == Mode::stream;
  const bool table = mode == Mode::table;

  const Walked r = walk(w, n);
  Likeness like;
  if (likefile) {
    kel::image::Image image;
    const kel::image::Fault f = kel::image::load(likefile, reading.load, image);
    if (f) return kel::fail("%s\n", kel::image::describe(f, likefile).c_str());
    bool bigEndian;
    const kel::image::Fault order = kel::image::orderOf(reading, image, bigEndian);
    if (order) return kel::fail("%s\n", kel::image::describe(order, likefile).c_str());
    like = compareWith(r.sections, w, n, table, image, bigEndian);
  }

  // Everything is found before anything is written. The picture is written
  // out before the report, so that a picture that cannot be written leaves
  // standard output empty, and put in place after it, so that a report that
  // cannot be written leaves no picture.
  kel::Output svg;
  if (svgfile) {
    if (!svg.open(svgfile)) return kel::writeError(svgfile);
    writeSvg(svg.get(), r.sections, w, n, table);
    if (std::fflush(svg.get()) != 0 || std::ferror(svg.get())) {
      return kel::finishOutput(svg, svgfile, kel::kFailure);
    }
  }
  if (render == Render::json) {
    std::printf("{\n  \"file\": ");
    if (infile) {
      jsonString(infile);
    } else {
      std::printf("null");
    }
    std::printf(",\n  \"loadAddress\": %u,\n  \"wordCount\": %u,\n", addr, n);
    if (sections) {
      jsonSections(r.sections, w, n, table);
    } else if (mode == Mode::blocks) {
      jsonBlocks(r.blocks, w);
    } else {
      jsonPackets(r.packets);
    }
    if (likefile) jsonLike(like);
    jsonProblems(r.problems);
    std::printf("}\n");
  } else {
    line("load address", "0x%08x", addr);
    line("word count", "%u", n);
    if (render == Render::map) {
      printMap(r.sections, w, n, table);
    } else if (sections) {
      printSections(r.sections, w, n, table);
    } else if (mode == Mode::blocks) {
      printBlocks(r.blocks, w);
    } else {
      printPackets(r.packets);
    }
    if (likefile) {
      line("compared with", "%s, %s byte first", likefile,
           like.bigEndian ? "most significant" : "least significant");
      line("differences", "%zu", like.differences.size());
    }
    line("problems", "%zu", r.problems.size());
  }

  kel::Output out;
  out.open(nullptr);  // the report went to standard output: flushed and checked here
  int written = kel::finishOutput(out, nullptr, 0);
  if (svgfile && written == 0) written = kel::finishOutput(svg, svgfile, 0);
  for (const Problem &p : r.problems) {
    std::fprintf(stderr, "%s: word %u: %s\n", kel::name(), p.word, problemText(p).c_str());
  }
  for (const Difference &d : like.differences) {
    std::fprintf(stderr, "%s: %s: %s\n", kel::name(), inputName(),
                 differenceText(d, like.bigEndian).c_str());
  }
  return r.problems.empty() && like.differences.empty() ? written : kel::kFailure;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;
  try {
    return run();
  } catch (const std::bad_alloc &) {
    // The lists of a large input (a section or block every few words) may
    // not fit.
    return kel::fail("out of memory for the report on %s\n", inputName());
  }
}
