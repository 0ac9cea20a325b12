// kelinfo: report the structure of a data file's words, read as a boot table,
// a section stream, checksummed blocks or a packet stream, and fail on every
// structural problem so that a build can use it as a check.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-table | -stream | -blocks | -packets] [-infile file]\n";
const kel::Help kHelp = {"kelinfo",
                         kUsage,
                         "report and check the structure of a data file's words",
                         {{"-table", "read a boot table, the default"},
                          {"-stream", "read a section stream"},
                          {"-blocks", "read checksummed blocks"},
                          {"-packets", "read a packet stream"},
                          {"-infile file", "input data file; standard input when left out"},
                          {"-h", "print the usage line on standard error and fail"}}};

enum class Mode { table, stream, blocks, packets };

const char *infile = nullptr;
Mode mode = Mode::table;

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
};

// One structural problem: where it stands, the item (section, packet, block)
// it belongs to, and up to two values for its message.
struct Problem {
  Fault fault;
  uint32_t word;
  uint32_t item;
  uint32_t a;
  uint32_t b;
};

struct Section {
  uint32_t word;  // index of the byte count word
  uint32_t bytes;
  uint32_t addr;
  bool cut;  // the payload runs past the end of the data
  bool key;
};

struct SectionWalk {
  std::vector<Section> sections;
  std::vector<Problem> problems;
  long entry = -1;     // index into sections of the entry section, -1 for none
  long closing = -1;   // word index of the (first) closing zero, -1 for none
  bool keyed = false;  // section 1 is the key section of a keyed boot image
};

bool holds(const Section &s, uint32_t e) {
  // As entrylast tests it: a range that ends at the top of memory holds its
  // last addresses too.
  return e - s.addr < s.bytes;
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

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-table")) {
      mode = Mode::table;
    } else if (!std::strcmp(av[i], "-stream")) {
      mode = Mode::stream;
    } else if (!std::strcmp(av[i], "-blocks")) {
      mode = Mode::blocks;
    } else if (!std::strcmp(av[i], "-packets")) {
      mode = Mode::packets;
    } else if (!std::strcmp(av[i], "-infile")) {
      infile = kel::optionValue(ac, av, i);  // none: standard input
    } else if (!std::strcmp(av[i], "-h")) {
      return kel::usage(kUsage);
    } else {
      return kel::fail("unknown option: %s\n", av[i]);
    }
  }
  return 0;
}

void line(const char *label, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void line(const char *label, const char *fmt, ...) {
  std::printf("%-15s", label);
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::putchar('\n');
}

void printSections(const SectionWalk &r, const uint32_t *w, uint32_t n, bool table) {
  if (table) {
    line("layout", "%s", r.keyed ? "keyed boot image" : "boot table");
    if (n > 0) line("entry word", "0x%08x", w[0]);
  } else {
    line("layout", "section stream");
  }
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
  } else if (c + 1 < n && w[c + 1] == 0) {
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

void report(const Problem &p) {
  std::fprintf(stderr, "%s: word %u: ", kel::name(), p.word);
  switch (p.fault) {
    case Fault::noEntryWord:
      std::fprintf(stderr, "no entry word: the data holds no words\n");
      break;
    case Fault::headerCut:
      std::fprintf(stderr, "section %u runs past the end: its header needs 2 words, only 1 left\n",
                   p.item);
      break;
    case Fault::sectionCut:
      std::fprintf(stderr, "section %u runs past the end: %u payload words, only %u left\n", p.item,
                   p.a, p.b);
      break;
    case Fault::oddByteCount:
      std::fprintf(stderr, "section %u: byte count %u is not a multiple of 4\n", p.item, p.a);
      break;
    case Fault::rangeWraps:
      std::fprintf(stderr, "section %u: address range wraps past 0xffffffff\n", p.item);
      break;
    case Fault::noClosingZero:
      std::fprintf(stderr, "no closing zero word after the last section\n");
      break;
    case Fault::oneClosingZero:
      std::fprintf(stderr, "the closing zero word is not followed by a second one\n");
      break;
    case Fault::afterClosingZero:
      std::fprintf(stderr,
                   "0x%08x after the closing zero word at word %u, where only zero words may "
                   "stand\n",
                   p.a, p.b);
      break;
    case Fault::noSections:
      std::fprintf(stderr, "no sections, so no entry section\n");
      break;
    case Fault::noEntrySection:
      std::fprintf(stderr, "no section holds the entry address 0x%08x\n", p.a);
      break;
    case Fault::entryAgain:
      std::fprintf(stderr,
                   "section %u holds the entry address 0x%08x too, after section %u; "
                   "only one section may hold it\n",
                   p.item, p.b, p.a);
      break;
    case Fault::keyTrailer:
      std::fprintf(stderr,
                   "key section names blob start 0x%08x and %u bytes, not the entry word "
                   "and the first section's byte count\n",
                   p.a, p.b);
      break;
    case Fault::cannotAdvance:
      std::fprintf(stderr, "packet %u: length %u cannot advance\n", p.item, p.a);
      break;
    case Fault::oddLength:
      std::fprintf(stderr, "packet %u: length %u is not a multiple of 4\n", p.item, p.a);
      break;
    case Fault::packetCut:
      std::fprintf(stderr, "packet %u runs past the end: %u payload words, only %u left\n", p.item,
                   p.a, p.b);
      break;
    case Fault::blockCannotAdvance:
      std::fprintf(stderr, "block %u: size %u cannot advance\n", p.item, p.a);
      break;
    case Fault::oddBlockSize:
      std::fprintf(stderr, "block %u: size %u is not a multiple of 4\n", p.item, p.a);
      break;
    case Fault::blockCut:
      std::fprintf(stderr, "block %u runs past the end: %u words, only %u left\n", p.item, p.a,
                   p.b);
      break;
    case Fault::badChecksum:
      std::fprintf(stderr, "block %u: checksum fails, its halfwords sum to 0x%04x, not 0xffff\n",
                   p.item, p.a);
      break;
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int size;
  uint32_t addr;
  kel::Words data(openReadCloseKelFile(infile, &size, &addr));
  if (!data) return kel::readError(infile);
  const uint32_t *w = data.get();
  const uint32_t n = static_cast<uint32_t>(size);

  line("load address", "0x%08x", addr);
  line("word count", "%u", n);
  std::vector<Problem> problems;
  if (mode == Mode::table || mode == Mode::stream) {
    SectionWalk r = walkSections(w, n, mode == Mode::table ? 1 : 0);
    printSections(r, w, n, mode == Mode::table);
    problems = std::move(r.problems);
  } else if (mode == Mode::blocks) {
    BlockWalk r = walkBlocks(w, n);
    printBlocks(r, w);
    problems = std::move(r.problems);
  } else {
    PacketWalk r = walkPackets(w, n);
    printPackets(r);
    problems = std::move(r.problems);
  }
  line("problems", "%zu", problems.size());
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem &a, const Problem &b) { return a.word < b.word; });

  kel::Output out;
  out.open(nullptr);  // the report went to standard output: flushed and checked here
  const int written = kel::finishOutput(out, nullptr, 0);
  for (const Problem &p : problems) report(p);
  return problems.empty() ? written : kel::kFailure;
}
