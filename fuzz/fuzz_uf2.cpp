// The UF2 reader against a plain reference: every block checked in the
// order the reader checks it, each family's runs numbered on their own, one
// family's blocks kept in a memory of one byte per address; what it reads
// written as UF2 again reads back as the same bytes, each page made whole.
// The first byte of the input chooses: bit 0 mends the magic numbers of
// every block, bit 1 also its flags, payload size, address and numbers, so
// that the fuzzer gets past them; bit 2 gives -family as the first block's
// family, bit 3 -family none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records.h"

namespace {

using kel::image::Fault;
using kel::image::kNoFamily;

constexpr std::size_t kBlock = 512;
constexpr std::uint32_t kMagic0 = 0x0A324655, kMagic1 = 0x9E5D5157, kFinal = 0x0AB16F30;

// Reads four bytes as a little-endian word, highest byte first into the shift. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes already
// gathered. The caller must make sure that at + 4 lies within the string.
std::uint32_t get(const std::string &s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

void set(std::string &s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> 8 * i);
}

// The word at offset 28 counts as a family only where flag 0x2000 is set; without it the block
// belongs to the group kNoFamily, whatever that word holds.
std::uint64_t groupAt(const std::string &s, std::size_t at) {
  return get(s, at + 8) & 0x2000 ? get(s, at + 28) : kNoFamily;
}

// The input mended as the first byte asks.
std::string mended(std::string in, bool all) {
  // Two passes are needed: a block's count is the total for its group, known only once the whole
  // input has been seen. Blocks of groups A, B, A come out as number 0 of 2, 0 of 1 and 1 of 2.
  std::map<std::uint64_t, std::uint32_t> counts, numbers;
  for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
    set(in, at, kMagic0);
    set(in, at + 4, kMagic1);
    set(in, at + 508, kFinal);
    if (!all) continue;
    set(in, at + 8, get(in, at + 8) & ~std::uint32_t{0x1000});
    set(in, at + 12, get(in, at + 12) & ~std::uint32_t{3});
    // The remainder is 0 to 476, and clearing the low two bits makes it a multiple of 4: 1000
    // gives 46, then 44.
    const std::uint32_t payload = get(in, at + 16) % 477 & ~std::uint32_t{3};
    set(in, at + 16, payload);
    // A block may end exactly at 2^32. One that would pass it, such as 8 bytes at 0xFFFFFFFC, is
    // moved to address 0.
    if (get(in, at + 12) + std::uint64_t{payload} > std::uint64_t{1} << 32) set(in, at + 12, 0);
    ++counts[groupAt(in, at)];
  }
  for (std::size_t at = 0; all && at + kBlock <= in.size(); at += kBlock) {
    const std::uint64_t g = groupAt(in, at);
    set(in, at + 20, numbers[g]++);
    set(in, at + 24, counts[g]);
  }
  // A partial last block gets the magic words it has room for, so that the input can reach the
  // cutShort fault instead of stopping at badMagic.
  const std::size_t tail = in.size() / kBlock * kBlock;
  if (in.size() - tail >= 4) set(in, tail, kMagic0);
  if (in.size() - tail >= 8) set(in, tail + 4, kMagic1);
  return in;
}

struct Ref {
  Fault::Kind kind = Fault::none;
  std::int64_t block = -1;
  std::map<std::uint64_t, unsigned> memory;
  // Each address two blocks give different bytes: the block that gives it
  // first, and the first after it that gives another.
  std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> conflicts;

  Ref &fail(Fault::Kind k, std::int64_t at = -1) {
    kind = k;
    block = at;
    return *this;
  }
};

// One group's place in its numbering. While next is below count a run is open; when they are
// equal, as at the start with 0 and 0, the next block must begin a run. last is the index of the
// group's latest block.
struct Run {
  std::uint32_t next = 0, count = 0;
  std::int64_t last = 0;
};

Ref reference(const std::string &in, bool familyGiven, std::uint64_t family) {
  Ref r;
  const std::size_t blocks = in.size() / kBlock;
  std::map<std::uint64_t, Run> runs;
  std::vector<std::uint64_t> groups;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t at = k * kBlock;
    const auto b = static_cast<std::int64_t>(k);
    if (get(in, at) != kMagic0 || get(in, at + 4) != kMagic1 || get(in, at + 508) != kFinal) {
      return r.fail(Fault::badMagic, b);
    }
    const std::uint32_t flags = get(in, at + 8), addr = get(in, at + 12),
                        payload = get(in, at + 16), number = get(in, at + 20),
                        count = get(in, at + 24);
    if (flags & 0x1000) return r.fail(Fault::fileContainer, b);
    if (payload > 476 || payload % 4) return r.fail(Fault::badPayload, b);
    if (addr % 4) return r.fail(Fault::unalignedAddress, b);
    if (addr + std::uint64_t{payload} > std::uint64_t{1} << 32)
      return r.fail(Fault::pastAddress, b);
    const std::uint64_t g = groupAt(in, at);
    Run &run = runs[g];
    if (number >= count) return r.fail(Fault::blockNotBelowCount, b);
    // After block 0 of 3 only number 1 with count 3 will do. After 2 of 3 the run is complete, and
    // the next block must be number 0 but may bring a new count.
    if (run.next < run.count && (number != run.next || count != run.count)) {
      return r.fail(Fault::blockOutOfTurn, b);
    }
    if (run.next == run.count && number != 0) return r.fail(Fault::runNotStarted, b);
    run = {number + 1, count, b};
    bool known = false;
    for (std::uint64_t h : groups) known = known || h == g;
    // Blocks with flag bit 0 set are checked and numbered like the others, but do not make their
    // group one to choose from.
    if (!(flags & 1) && !known) groups.push_back(g);
  }
  const std::size_t tail = blocks * kBlock;
  if (tail < in.size()) {
    const std::size_t left = in.size() - tail;
    const auto b = static_cast<std::int64_t>(blocks);
    if ((left >= 4 && get(in, tail) != kMagic0) || (left >= 8 && get(in, tail + 4) != kMagic1)) {
      return r.fail(Fault::badMagic, b);
    }
    return r.fail(Fault::cutShort, b);
  }
  // Of the groups left with an open run, the one whose latest block comes earliest in the file is
  // reported. The map is in order of family, not of position, hence the minimum.
  std::int64_t cut = -1;
  for (const auto &[g, run] : runs) {
    if (run.next < run.count && (cut < 0 || run.last < cut)) cut = run.last;
  }
  if (cut >= 0) return r.fail(Fault::runCut, cut);
  if (groups.empty()) return r.fail(Fault::noBytes);
  std::uint64_t chosen = groups[0];
  bool present = false;
  for (std::uint64_t g : groups) present = present || g == family;
  if (familyGiven && !present)
    return r.fail(runs.count(family) ? Fault::noBytes : Fault::familyAbsent);
  if (familyGiven) chosen = family;
  if (!familyGiven && groups.size() > 1) return r.fail(Fault::severalFamilies);
  // The bytes, and where two blocks disagree.
  std::map<std::uint64_t, std::int64_t> firstBlock;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t at = k * kBlock;
    if (groupAt(in, at) != chosen || get(in, at + 8) & 1) continue;
    const std::uint32_t addr = get(in, at + 12), payload = get(in, at + 16);
    for (std::uint32_t i = 0; i < payload; ++i) {
      const unsigned byte = static_cast<unsigned char>(in[at + 32 + i]);
      const auto [it, fresh] = r.memory.emplace(addr + std::uint64_t{i}, byte);
      if (fresh) {
        firstBlock[addr + std::uint64_t{i}] = static_cast<std::int64_t>(k);
      } else if (it->second != byte && !r.conflicts.count(it->first)) {
        // emplace keeps the first byte given, so later blocks are compared with that one, and only
        // the first disagreement at an address is recorded: the later block in first, the earlier
        // in second.
        r.conflicts[it->first] = {static_cast<std::int64_t>(k), firstBlock[it->first]};
      }
    }
  }
  if (!r.conflicts.empty()) return r.fail(Fault::blockConflict);
  // Reached when the chosen group's blocks all have a payload of 0.
  if (r.memory.empty()) return r.fail(Fault::noBytes);
  return r;
}

kel::image::Fault parse(const std::string &in, bool familyGiven, std::uint64_t family,
                        kel::image::Image &image) {
  std::vector<unsigned char> bytes(in.begin(), in.end());
  kel::image::LoadOptions options;
  options.format = kel::image::Format::uf2;
  options.familyGiven = familyGiven;
  options.family = family;
  return kel::image::parse(bytes, options, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  std::string in(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 3) in = mended(in, data[0] & 2);
  // Bit 2 or bit 3 gives a family. With both set the first block's wins; with bit 2 and less than
  // one whole block, kNoFamily stays.
  const bool familyGiven = data[0] & 12;
  std::uint64_t family = kNoFamily;
  if ((data[0] & 4) && in.size() >= kBlock) family = groupAt(in, 0);
  const Ref want = reference(in, familyGiven, family);
  kel::image::Image got;
  const Fault f = parse(in, familyGiven, family, got);
  if (f.kind != want.kind) std::abort();
  // Any conflicting address is accepted, provided the two blocks named are the ones recorded for
  // it. This comes before the comparison of block numbers because the reference leaves its own at
  // -1 for a conflict.
  if (f.kind == Fault::blockConflict) {
    const auto it = want.conflicts.find(f.value);
    if (it == want.conflicts.end() || it->second.first != f.block ||
        it->second.second != static_cast<std::int64_t>(f.other)) {
      std::abort();
    }
    return 0;
  }
  if (f.block != want.block) std::abort();
  if (f) return 0;
  if (fuzz::tableOf(got) != fuzz::tableOf(want.memory, 0)) std::abort();

  // Written as UF2 again and read back: the same bytes, their pages whole.
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *out = open_memstream(&text, &len);
  kel::image::WriteOptions options;
  options.family = 0xe48bff56;
  options.fill = 0xa5;
  if (!kel::image::writeUf2(out, got.sections, options)) std::abort();
  // Closing the stream brings text and len up to date, so it has to come before they are read.
  std::fclose(out);
  const std::string file(text, len);
  std::free(text);
  // A single byte at 0x105 makes the whole page 0x100 to 0x1FF expected, 0xa5 everywhere but at
  // 0x105. The fill goes in first and the real bytes over it.
  std::map<std::uint64_t, unsigned> pages;
  for (const auto &[addr, byte] : want.memory) {
    const std::uint64_t page = addr & ~std::uint64_t{255};
    for (std::uint64_t a = page; a < page + 256; ++a) pages.emplace(a, 0xa5);
  }
  for (const auto &[addr, byte] : want.memory) pages[addr] = byte;
  // Each page of 256 bytes takes one block of 512: bytes at 0x105 and 0x2FF make two pages, so
  // 1024 bytes of file.
  if (file.size() != pages.size() / 256 * kBlock) std::abort();
  kel::image::Image back;
  if (parse(file, false, 0, back)) std::abort();
  if (fuzz::tableOf(back) != fuzz::tableOf(pages, 0)) std::abort();
  return 0;
}
