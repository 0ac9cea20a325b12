// The text report: a line for each fact, with a table of the items between
// them.
#include <cstdarg>

#include "kelinfo.h"

namespace kel::info {
namespace {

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
      std::snprintf(range, sizeof range, "0x%08x-0x%08x", s.addr, s.addr + (s.bytes - 1));
      std::printf("%7zu  %10u  0x%08x  %10u  %-21s  %10u%s%s\n", k, s.word, s.addr, s.bytes, range,
                  s.bytes >> 2, s.key ? "  key" : "", s.cut ? "  cut" : "");
    }
    std::putchar('\n');
  }
  if (r.entry >= 0) {
    line("entry section", "%ld, at word %u%s", r.entry, r.sections[r.entry].word,
         r.table ? "" : ", the last");
  } else {
    line("entry section", "none");
  }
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
    // The file pktcarve writes it to with its default prefix: at least two
    // digits.
    std::printf("%7zu  %10u  %10u  %10u  pkt%02zu.kel%s\n", k, p.word, p.length,
                (p.length - 1) >> 2, k, p.cut ? "  cut" : "");
  }
  std::putchar('\n');
}

}  // namespace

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
