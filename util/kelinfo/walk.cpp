// The walks of the words: the sections of a boot table or a section stream,
// checksummed blocks, or a packet stream, each item listed with every
// structural problem it has.
#include <algorithm>
#include <utility>

#include "kelinfo.h"
#include "kelwalk.h"

namespace kel::info {
namespace {

// The key section of a keyed boot image: 130 key words, then the blob start
// address and the blob's byte count.
constexpr uint32_t kKeyAddr = 0x108EFD80;
constexpr uint32_t kKeyBytes = (130 + 2) * 4;

// Two sections that share an address, the earlier in the table first.
struct Overlap {
  uint32_t first, second;
};

// An overlap and the addresses the two sections share, [start, end).
struct Shared {
  Overlap pair;
  uint64_t start, end;
};

// Sections whose address ranges share a byte: a boot loader would write one
// over the other. Each range is checked only against the one that reaches
// furthest of those starting no later: that one overlaps it whenever any of
// them does. So each range is found at most once. Two sections that both
// hold a table's entry address are left out: entryAgain reports them.
std::vector<Shared> sharedRanges(const SectionWalk &r) {
  struct Range {
    uint64_t start, end;
    uint32_t section;
  };
  std::vector<Range> ranges;
  ranges.reserve(r.sections.size());
  for (uint32_t k = 0; k < r.sections.size(); ++k) {
    const uint64_t end = rangeEnd(r.sections[k]);
    ranges.push_back({r.sections[k].addr, std::min(end, kTop), k});
    if (end > kTop) ranges.push_back({0, end - kTop, k});  // on from address 0
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
    return a.start != b.start ? a.start < b.start : a.section < b.section;
  });
  std::vector<Shared> found;
  const Range *reach = nullptr;
  for (const Range &g : ranges) {
    if (reach && g.start < reach->end && reach->section != g.section) {
      const Overlap pair{std::min(g.section, reach->section), std::max(g.section, reach->section)};
      const bool bothEntered = r.entryWord && holds(r.sections[pair.first], *r.entryWord) &&
                               holds(r.sections[pair.second], *r.entryWord);
      if (!bothEntered) found.push_back({pair, g.start, std::min(g.end, reach->end)});
    }
    if (!reach || g.end > reach->end) reach = &g;
  }
  return found;
}

void findOverlaps(SectionWalk &r) {
  std::vector<Shared> found = sharedRanges(r);
  // A wrapping section can meet the same one on both sides of address 0.
  std::sort(found.begin(), found.end(), [](const Shared &a, const Shared &b) {
    return a.pair.second != b.pair.second ? a.pair.second < b.pair.second
                                          : a.pair.first < b.pair.first;
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Shared &a, const Shared &b) {
                            return a.pair.first == b.pair.first && a.pair.second == b.pair.second;
                          }),
              found.end());
  for (const Shared &f : found) {
    r.problems.push_back({Problem::overlap, r.sections[f.pair.second].word, f.pair.second,
                          f.pair.first, static_cast<uint32_t>(f.start),
                          static_cast<uint32_t>(f.end - 1)});
  }
}

// The sections the cursor hands out, each with its own problems; false when
// the last one runs past the end of the words.
bool readSections(SectionWalk &r, kel::SectionCursor &cursor, uint32_t n) {
  kel::SectionAt at;
  while (cursor.next(at)) {
    const uint32_t word = static_cast<uint32_t>(at.word);
    const uint32_t index = static_cast<uint32_t>(r.sections.size());
    if (at.headerCut) {
      r.problems.push_back({Problem::headerCut, word, index, 0, 0});
      return false;
    }
    const FoundSection s{word, at.bytes, at.addr, at.cut,
                         at.addr == kKeyAddr && at.bytes == kKeyBytes};
    if (s.bytes % 4 != 0) r.problems.push_back({Problem::oddByteCount, word, index, s.bytes, 0});
    if (rangeEnd(s) > kTop) r.problems.push_back({Problem::rangeWraps, word, index, 0, 0});
    r.sections.push_back(s);
    if (s.cut) {
      r.problems.push_back(
          {Problem::sectionCut, word, index, static_cast<uint32_t>(at.payload), n - word - 2});
      return false;
    }
  }
  return true;
}

// Where the sections end: at a table's closing zero or a stream's two, with
// nothing but zero words after them.
void readClosing(SectionWalk &r, const kel::SectionCursor &cursor, const uint32_t *w, uint32_t n) {
  const uint32_t at = static_cast<uint32_t>(cursor.at());
  if (!cursor.closed()) {
    r.problems.push_back({Problem::noClosingZero, at, 0, 0, 0});
    return;
  }
  r.closing = at;
  const uint32_t last = r.table ? at : at + 1;  // a stream's second closing zero
  if (!r.table && (last >= n || w[last] != 0)) {
    r.problems.push_back({Problem::oneClosingZero, last, 0, 0, 0});
    return;
  }
  r.second = !r.table;
  r.after = n - last - 1;
  // A section behind the closing zeros would be lost: entrylast refuses it.
  const uint32_t k = static_cast<uint32_t>(kel::firstNonZero(w, n, last + 1));
  if (k < n) r.problems.push_back({Problem::afterClosingZero, k, 0, w[k], last});
}

// A table's entry section. entrylast refuses a second section that holds the
// entry address; the report shows the last of them.
void findEntry(SectionWalk &r, uint32_t e) {
  for (std::size_t k = 0; k < r.sections.size(); ++k) {
    if (!holds(r.sections[k], e)) continue;
    if (r.entry >= 0) {
      r.problems.push_back({Problem::entryAgain, r.sections[k].word, static_cast<uint32_t>(k),
                            static_cast<uint32_t>(r.entry), e});
    }
    r.entry = static_cast<long>(k);
  }
  if (r.entry < 0) r.problems.push_back({Problem::noEntrySection, 0, 0, e, 0});
}

// A keyed boot image: the blob section, then the key section, whose last
// two payload words repeat the entry word and the blob's byte count.
void readKey(SectionWalk &r, const uint32_t *w) {
  if (r.sections.size() < 2 || !r.sections[1].key || r.sections[1].cut) return;
  r.keyed = true;
  const uint32_t t = r.sections[1].word + 2 + 130;
  if (w[t] != w[0] || w[t + 1] != r.sections[0].bytes) {
    r.problems.push_back({Problem::keyTrailer, t, 1, w[t], w[t + 1]});
  }
}

// Sections each of a byte count, a load address and byte count >> 2 payload
// words, up to a zero word where a byte count would stand. A boot table has
// its entry word before them and one closing zero; a section stream is
// closed by two zero words and its last section is the entry section.
SectionWalk walkSections(const uint32_t *w, uint32_t n, bool table) {
  SectionWalk r;
  r.table = table;
  if (table && n == 0) {
    r.problems.push_back({Problem::noEntryWord, 0, 0, 0, 0});
    return r;
  }
  if (table) r.entryWord = w[0];
  kel::SectionCursor cursor(w, n, table ? 1 : 0, kel::Rounding::down);
  if (readSections(r, cursor, n)) readClosing(r, cursor, w, n);
  if (table) {
    findEntry(r, w[0]);
    readKey(r, w);
  } else if (r.sections.empty()) {
    r.problems.push_back({Problem::noSections, 0, 0, 0, 0});
  } else {
    r.entry = static_cast<long>(r.sections.size()) - 1;
  }
  findOverlaps(r);
  return r;
}

// Packets back to back from word 0, as pktcarve cuts them.
PacketWalk walkPackets(const uint32_t *w, uint32_t n) {
  PacketWalk r;
  kel::PacketCursor cursor(w, n);
  kel::PacketAt p;
  while (cursor.next(p)) {
    const uint32_t word = static_cast<uint32_t>(p.word);
    const uint32_t index = static_cast<uint32_t>(r.packets.size());
    if (p.stuck) {
      r.problems.push_back({Problem::cannotAdvance, word, index, p.length, 0});
      break;
    }
    if (p.length % 4 != 0) r.problems.push_back({Problem::oddLength, word, index, p.length, 0});
    r.packets.push_back({word, p.length, p.cut});
    if (p.cut) {
      r.problems.push_back(
          {Problem::packetCut, word, index, static_cast<uint32_t>(p.payload), n - word - 1});
    }
  }
  return r;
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
      r.problems.push_back({Problem::blockCannotAdvance, i, index, size, 0});
      break;
    }
    if (size % 4 != 0) r.problems.push_back({Problem::oddBlockSize, i, index, size, 0});
    const bool cut = words > n - i;
    const Block b{i, static_cast<uint16_t>(size), static_cast<uint16_t>(w[i] & 0xFFFF),
                  cut ? 0 : kel::onesComplementSum(w + i, words), cut};
    r.blocks.push_back(b);
    if (cut) {
      r.problems.push_back({Problem::blockCut, i, index, words, n - i});
      break;
    }
    if (b.sum != 0xFFFF) r.problems.push_back({Problem::badChecksum, i, index, b.sum, 0});
    i += words;
  }
  return r;
}

}  // namespace

Walked walk(const uint32_t *w, uint32_t n, Mode mode) {
  Walked r;
  r.mode = mode;
  if (mode == Mode::table || mode == Mode::stream) {
    r.sections = walkSections(w, n, mode == Mode::table);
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

}  // namespace kel::info
