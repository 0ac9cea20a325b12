// The text report: a line for each fact, with a table of the items between
// them.
#include <cstdarg>

#include "kelinfo.h"

namespace kel::info {
namespace {

// Serves both section layouts: r.table selects the wording, since a boot table ends at one zero
// word and a section stream at two.
void printSections(const SectionWalk &r) {
  line("layout", "%s", layoutName(r));
  if (r.entryWord) line("entry word", "0x%08x", *r.entryWord);
  line("sections", "%zu", r.sections.size());
  if (!r.sections.empty()) {
    std::printf("\n%7s  %10s  %10s  %10s  %-21s  %10s\n", "section", "word", "load addr",
                "byte count", "address range", "payload");
    for (std::size_t k = 0; k < r.sections.size(); ++k) {
      const FoundSection &s = r.sections[k];
      // A zero byte count closes the table, so bytes - 1 cannot wrap.
      char range[32];
      // The sum is 32-bit, so a range that wraps prints an end below its start: address 0xFFFFFFFC
      // with 8 bytes shows 0xfffffffc-0x00000003.
      std::snprintf(range, sizeof range, "0x%08x-0x%08x", s.addr, s.addr + (s.bytes - 1));
      // Payload is in whole words, rounded down, so a byte count of 10 shows 2. For a cut section
      // it is what the header claims, not what is present.
      std::printf("%7zu  %10u  0x%08x  %10u  %-21s  %10u%s%s\n", k, s.word, s.addr, s.bytes, range,
                  s.bytes >> 2, s.key ? "  key" : "", s.cut ? "  cut" : "");
    }
    std::putchar('\n');
  }
  // A negative entry means that no section was chosen, so the test must come before it is used as
  // an index.
  if (r.entry >= 0) {
    line("entry section", "%ld, at word %u%s", r.entry, r.sections[r.entry].word,
         r.table ? "" : ", the last");
  } else {
    line("entry section", "none");
  }
  // A negative closing turns into a huge value here, so c may be used only in the branches after
  // the sign test.
  const uint32_t c = static_cast<uint32_t>(r.closing);
  const unsigned long after = static_cast<unsigned long>(r.after);
  if (r.closing < 0) {
    line(r.table ? "closing zero" : "closing zeros", "none");
  } else if (r.table) {
    line("closing zero", "at word %u; words after it: %lu", c, after);
  } else if (r.second) {
    line("closing zeros", "at words %u and %u; words after them: %lu", c, c + 1, after);
  } else {
    line("closing zeros", "at word %u only", c);
  }
}

void printBlocks(const BlockWalk &r) {
  line("layout", "checksummed blocks");
  line("blocks", "%zu", r.blocks.size());
  if (r.blocks.empty()) return;
  std::printf("\n%7s  %10s  %10s  %8s  %s\n", "block", "word", "size", "checksum", "verifies");
  for (std::size_t k = 0; k < r.blocks.size(); ++k) {
    const Block &b = r.blocks[k];
    std::printf("%7zu  %10u  %10u    0x%04x  ", k, b.word, unsigned{b.size}, unsigned{b.checksum});
    // Must be tested before the sum: walkBlocks stores 0 for a cut block without adding it up,
    // which would otherwise print as a failed checksum.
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
    // The payload count below leaves out the length word: a length of 8 gives 7 >> 2 = 1, and 9
    // gives 2.
    const Packet &p = r.packets[k];
    // The file pktcarve writes it to with its default prefix: at least two
    // digits.
    std::printf("%7zu  %10u  %10u  %10u  pkt%02zu.kel%s\n", k, p.word, p.length,
                (p.length - 1) >> 2, k, p.cut ? "  cut" : "");
  }
  std::putchar('\n');
}

// "1 range, 4 bytes", or none.
std::string rangesText(const Diff &d, DiffRange::Kind kind) {
  uint64_t n = 0, bytes = 0;
  for (const DiffRange &r : d.ranges) {
    if (r.kind != kind) continue;
    ++n;
    bytes += uint64_t{r.last - r.start} + 1;
  }
  if (n == 0) return "none";
  return format("%llu range%s, ", static_cast<unsigned long long>(n), n == 1 ? "" : "s") +
         bytesText(bytes);
}

std::string entriesText(const Diff &d) {
  const std::optional<uint32_t> &a = d.entries[0], &b = d.entries[1];
  if (!a && !b) return "none";
  if (a && b && *a == *b) return format("0x%08x in both", *a);
  const std::string ta = a ? format("0x%08x", *a) : "none", tb = b ? format("0x%08x", *b) : "none";
  return ta + " in a, " + tb + " in b: " + (a && b ? "they differ" : "not compared");
}

// "a 88 99 aa", padded to the column's width.
std::string bytesColumn(char side, const std::vector<unsigned char> &bytes) {
  std::string s(1, side);
  for (unsigned char b : bytes) s += format(" %02x", b);
  s.resize(2 + 3 * DiffRange::kShown - 1, ' ');
  return s;
}

// The ELF sections of a range: each side's, once where both name the same.
std::string diffNames(const DiffRange &r) {
  const Names &a = r.names[0], &b = r.names[1];
  if (b.count == 0 || (a.shown == b.shown && a.count == b.count)) return namesText(a);
  if (a.count == 0) return namesText(b);
  return namesText(a) + " / " + namesText(b);
}

}  // namespace

void printDiff(const DiffReport &r) {
  for (int k = 0; k < 2; ++k) {
    const std::string file = r.files[k] ? r.files[k] : "standard input";
    const char *order = !r.dataFile[k] ? ""
                        : *r.bigEndian ? ", most significant byte first"
                                       : ", least significant byte first";
    line(k == 0 ? "a" : "b", "%s, %s%s", file.c_str(), r.kinds[k].c_str(), order);
  }
  const Diff &d = r.diff;
  line("entries", "%s", entriesText(d).c_str());
  line("differ", "%s", rangesText(d, DiffRange::differs).c_str());
  line("only in a", "%s", rangesText(d, DiffRange::onlyA).c_str());
  line("only in b", "%s", rangesText(d, DiffRange::onlyB).c_str());
  if (!d.ranges.empty()) {
    const bool named = r.elf[0] || r.elf[1];
    std::printf("\n%10s  %10s  %10s  %-9s  %s\n", "start", "last", "size", "range",
                named ? format("%-*s  sections", static_cast<int>(2 + 3 * DiffRange::kShown - 1),
                               "first bytes")
                            .c_str()
                      : "first bytes");
    static const char *const kKinds[] = {"differs", "only in a", "only in b"};
    for (const DiffRange &x : d.ranges) {
      const int first = x.kind == DiffRange::onlyB ? 1 : 0;
      std::string bytes = bytesColumn(first ? 'b' : 'a', x.bytes[first]);
      if (named) bytes += "  " + diffNames(x);
      bytes.erase(bytes.find_last_not_of(' ') + 1);
      std::printf("0x%08x  0x%08x  %10llu  %-9s  %s\n", x.start, x.last,
                  static_cast<unsigned long long>(uint64_t{x.last - x.start} + 1), kKinds[x.kind],
                  bytes.c_str());
      if (x.kind == DiffRange::differs) {
        std::string other = bytesColumn('b', x.bytes[1]);
        other.erase(other.find_last_not_of(' ') + 1);
        std::printf("%47s%s\n", "", other.c_str());
      }
    }
    std::putchar('\n');
  }
  for (int k = 0; k < 2; ++k) {
    if (!r.regions[k]) continue;
    if (k == 0 && d.ranges.empty()) std::putchar('\n');
    const Regions &g = *r.regions[k];
    std::printf("%s's use of %s\n%s\n", k == 0 ? "a" : "b", g.file.c_str(), kel::image::kUsageHead);
    for (std::size_t i = 0; i < g.regions.size(); ++i) {
      std::printf("%s\n", kel::image::usageLine(g.regions[i], g.used[i]).c_str());
    }
    std::putchar('\n');
  }
  line("differences", "%zu", d.differences());
}

// Pads the label to 15 columns and ends the line itself, so fmt needs no newline. The arguments
// must match fmt, as vprintf trusts it.
void line(const char *label, const char *fmt, ...) {
  std::printf("%-15s", label);
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::putchar('\n');
}

const char *layoutName(const SectionWalk &r) {
  return !r.table ? "section stream" : r.keyed ? "keyed boot image" : "boot table";
}

void printReport(const Report &r, bool map) {
  line("load address", "0x%08x", r.addr);
  line("word count", "%u", r.words);
  const Walked &found = r.found;
  if (map) {
    printMap(found.sections, namer(r.like), r.regions ? &*r.regions : nullptr);
  } else if (found.mode == Mode::blocks) {
    printBlocks(found.blocks);
  } else if (found.mode == Mode::packets) {
    printPackets(found.packets);
  } else {
    printSections(found.sections);
  }
  if (r.regions) {
    line("regions", "%zu, from %s", r.regions->regions.size(), r.regions->file.c_str());
    printUsage(*r.regions);
  }
  if (r.like) {
    line("compared with", "%s, %s byte first", imagesText(*r.like).c_str(),
         r.like->bigEndian ? "most significant" : "least significant");
    line("differences", "%zu", r.like->differences.size());
  }
  line("problems", "%zu", r.found.problems.size());
}

}  // namespace kel::info
