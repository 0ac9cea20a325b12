// UF2, the USB flashing format: 512-byte blocks, each with its target
// address and up to 476 bytes of payload. The reader checks every block and
// takes one family's; the writer makes a block of each 256-byte page that
// holds data. The registered families are the list in uf2families.txt,
// which the build makes into uf2families.inc.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "internal.h"
#include "kelio.h"

namespace kel {
namespace image {

namespace {

const Family kFamilies[] = {
#include "uf2families.inc"
};

constexpr std::size_t kBlock = 512;
constexpr std::size_t kDataArea = 476;
constexpr std::size_t kPage = 256;  // the payload of a block written
constexpr std::uint32_t kMagics[] = {0x0A324655, 0x9E5D5157};
constexpr std::uint32_t kFinalMagic = 0x0AB16F30;
constexpr std::size_t kFinalAt = kBlock - 4;
constexpr std::uint32_t kNotMainFlash = 0x1;
constexpr std::uint32_t kFileContainer = 0x1000;
constexpr std::uint32_t kFamilyPresent = 0x2000;

std::uint32_t le32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

void putLe32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> 8 * i);
}

// A block's header.
struct Block {
  explicit Block(const unsigned char *p)
      : flags(le32(p + 8)),
        addr(le32(p + 12)),
        payload(le32(p + 16)),
        number(le32(p + 20)),
        count(le32(p + 24)),
        family(le32(p + 28)) {}
  std::uint32_t flags, addr, payload, number, count, family;

  // The family it belongs to; blocks without the family flag are one of
  // their own, whatever the word holds (a file size, or 0).
  std::uint64_t group() const { return flags & kFamilyPresent ? family : kNoFamily; }
  bool mainFlash() const { return !(flags & kNotMainFlash); }
};

Fault blockFault(Fault::Kind kind, std::size_t block, std::uint64_t value = 0,
                 std::uint64_t other = 0) {
  Fault f = fault(kind);
  f.block = static_cast<std::int64_t>(block);
  f.value = value;
  f.other = other;
  return f;
}

// The magic number at byte offset of block `at`, which p holds.
Fault magic(const unsigned char *p, std::size_t at, std::size_t offset, std::uint32_t want) {
  if (le32(p + offset) == want) return {};
  Fault f = blockFault(Fault::badMagic, at, le32(p + offset), want);
  f.at = offset;
  return f;
}

// What a block holds that every reader of the format would refuse.
Fault checkBlock(const unsigned char *p, std::size_t at) {
  if (Fault f = magic(p, at, 0, kMagics[0])) return f;
  if (Fault f = magic(p, at, 4, kMagics[1])) return f;
  if (Fault f = magic(p, at, kFinalAt, kFinalMagic)) return f;
  const Block b(p);
  if (b.flags & kFileContainer) return blockFault(Fault::fileContainer, at);
  if (b.payload > kDataArea || b.payload % 4) return blockFault(Fault::badPayload, at, b.payload);
  if (b.addr % 4) return blockFault(Fault::unalignedAddress, at, b.addr);
  if (b.addr + std::uint64_t{b.payload} > kAddressSpace) {
    return blockFault(Fault::pastAddress, at);
  }
  return {};
}

// The numbers of one family's blocks: each run counts from 0 to its count,
// and another run may follow, as files joined one after another make.
struct Numbering {
  std::uint32_t next = 0, count = 0;  // next == count: no run open
  std::size_t last = 0;               // the run's last block in the file
};

Fault number(const Block &b, std::size_t at, Numbering &run) {
  if (b.number >= b.count) return blockFault(Fault::blockNotBelowCount, at, b.number, b.count);
  if (run.next < run.count) {
    if (b.number != run.next || b.count != run.count) {
      Fault f = blockFault(Fault::blockOutOfTurn, at, b.number, b.count);
      f.due = run.next;
      f.dueCount = run.count;
      return f;
    }
  } else if (b.number != 0) {
    return blockFault(Fault::runNotStarted, at, b.number, b.count);
  }
  run.next = b.number + 1;
  run.count = b.count;
  run.last = at;
  return {};
}

// Where two blocks give the byte at address different values: the block
// that gives it first, and the first after it that gives another.
Fault conflictAt(const unsigned char *data, std::size_t blocks, std::uint64_t chosen,
                 std::uint64_t addr) {
  bool seen = false;
  std::size_t first = 0;
  unsigned char byte = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    const unsigned char *p = data + k * kBlock;
    const Block b(p);
    if (b.group() != chosen || !b.mainFlash() || addr < b.addr || addr >= b.addr + b.payload) {
      continue;
    }
    const unsigned char here = p[32 + (addr - b.addr)];
    if (!seen) {
      seen = true;
      first = k;
      byte = here;
    } else if (here != byte) {
      return blockFault(Fault::blockConflict, k, addr, first);
    }
  }
  return fault(Fault::conflict);  // not reached: join found two
}

}  // namespace

bool isUf2(const unsigned char *data, std::size_t size) {
  return size >= 8 && le32(data) == kMagics[0] && le32(data + 4) == kMagics[1];
}

Fault parseUf2(const unsigned char *data, std::size_t size, const LoadOptions &options,
               Image &image) {
  const std::size_t blocks = size / kBlock;
  std::map<std::uint64_t, Numbering> runs;
  std::vector<std::uint64_t> groups;  // those with flash contents, as they first come
  for (std::size_t k = 0; k < blocks; ++k) {
    const unsigned char *p = data + k * kBlock;
    if (Fault f = checkBlock(p, k)) return f;
    const Block b(p);
    if (Fault f = number(b, k, runs[b.group()])) return f;
    if (b.mainFlash() && std::find(groups.begin(), groups.end(), b.group()) == groups.end()) {
      groups.push_back(b.group());
    }
  }
  if (size % kBlock) {
    // What is there of the last block must be UF2 before it is cut short.
    const unsigned char *p = data + blocks * kBlock;
    const std::size_t left = size % kBlock;
    for (std::size_t k = 0; k < 2 && 4 * k + 4 <= left; ++k) {
      if (Fault f = magic(p, blocks, 4 * k, kMagics[k])) return f;
    }
    return blockFault(Fault::cutShort, blocks, left);
  }
  // A run whose last blocks are missing, the one that ends first in the file.
  const Numbering *cut = nullptr;
  for (const auto &[group, run] : runs) {
    if (run.next < run.count && (!cut || run.last < cut->last)) cut = &run;
  }
  if (cut) return blockFault(Fault::runCut, cut->last, cut->next - 1, cut->count);

  if (groups.empty()) return fault(Fault::noBytes);
  std::uint64_t chosen = groups.front();
  if (options.familyGiven) {
    chosen = options.family;
    if (std::find(groups.begin(), groups.end(), chosen) == groups.end()) {
      // Blocks of the family that are all left out give nothing.
      if (runs.count(chosen)) return fault(Fault::noBytes);
      Fault f = fault(Fault::familyAbsent);
      f.value = chosen;
      f.families = groups;
      return f;
    }
  } else if (groups.size() > 1) {
    Fault f = fault(Fault::severalFamilies);
    f.families = groups;
    return f;
  }

  // The payloads one after another, each block that continues the one before
  // in address a part of its run.
  std::size_t total = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    const Block b(data + k * kBlock);
    if (b.group() == chosen && b.mainFlash()) total += b.payload;
  }
  auto *bytes = static_cast<unsigned char *>(allocLarge(std::max<std::size_t>(total, 1), false));
  if (!bytes) {
    Fault f = fault(Fault::noMemory);
    f.value = (total + 3) / 4;
    return f;
  }
  image.input = Buffer(bytes, total, Buffer::Held::heap);
  std::vector<Loaded> loaded;
  std::size_t used = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    const unsigned char *p = data + k * kBlock;
    const Block b(p);
    if (b.group() != chosen || !b.mainFlash() || b.payload == 0) continue;
    std::memcpy(bytes + used, p + 32, b.payload);
    Section *last = loaded.empty() ? nullptr : &loaded.back().section;
    if (last && endOf(*last) == b.addr) {
      last->length += b.payload;
    } else {
      loaded.emplace_back();
      loaded.back().section.addr = b.addr;
      loaded.back().section.from = bytes + used;
      loaded.back().section.length = b.payload;
    }
    used += b.payload;
  }
  Clash clash;
  bool overlapped;
  if (!join(loaded, true, image.sections, clash, overlapped)) {
    return conflictAt(data, blocks, chosen, clash.at);
  }
  if (image.sections.empty()) return fault(Fault::noBytes);
  return {};
}

bool writeUf2(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options) {
  // The pages that hold data, counted first: every block carries the count.
  std::uint64_t count = 0, written = 0;
  bool any = false;
  std::uint64_t lastPage = 0;
  for (const Section &s : sections) {
    if (!s.size()) continue;
    const std::uint64_t first = s.addr / kPage, last = (endOf(s) - 1) / kPage;
    count += last - first + 1 - (any && first == lastPage);
    lastPage = last;
    any = true;
  }
  // Blocks made in a buffer of some, written out a buffer at a time.
  unsigned char buf[128 * kBlock];
  std::size_t used = 0;
  bool ok = true;
  any = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section &s = sections[i];
    if (!s.size()) continue;
    std::uint64_t page = s.addr / kPage;
    if (any && page == lastPage) ++page;
    const std::uint64_t last = (endOf(s) - 1) / kPage;
    for (; page <= last; ++page) {
      unsigned char *b = buf + used;
      const std::uint64_t from = page * kPage, to = from + kPage;
      putLe32(b, kMagics[0]);
      putLe32(b + 4, kMagics[1]);
      putLe32(b + 8, kFamilyPresent);
      putLe32(b + 12, static_cast<std::uint32_t>(from));
      putLe32(b + 16, kPage);
      putLe32(b + 20, static_cast<std::uint32_t>(written));
      putLe32(b + 24, static_cast<std::uint32_t>(count));
      putLe32(b + 28, options.family);
      unsigned char *d = b + 32;
      if (s.addr <= from && endOf(s) >= to) {
        std::memcpy(d, s.data() + (from - s.addr), kPage);
      } else {
        // The sections before this one end on pages written already; those
        // after it that start on this page give their bytes too.
        std::memset(d, options.fill, kPage);
        for (std::size_t j = i; j < sections.size() && sections[j].addr < to; ++j) {
          const Section &t = sections[j];
          const std::uint64_t a = std::max<std::uint64_t>(t.addr, from);
          const std::uint64_t e = std::min(endOf(t), to);
          if (a < e) std::memcpy(d + (a - from), t.data() + (a - t.addr), e - a);
        }
      }
      std::memset(d + kPage, 0, kDataArea - kPage);
      putLe32(b + kFinalAt, kFinalMagic);
      ++written;
      used += kBlock;
      if (used == sizeof buf) {
        ok = std::fwrite(buf, 1, used, str) == used && ok;
        used = 0;
      }
    }
    lastPage = last;
    any = true;
  }
  if (used) ok = std::fwrite(buf, 1, used, str) == used && ok;
  return ok && !std::ferror(str);
}

const std::vector<Family> &families() {
  static const std::vector<Family> all(std::begin(kFamilies), std::end(kFamilies));
  return all;
}

Fault familyArg(const char *value, bool allowNone, std::uint64_t &family) {
  if (value) {
    if (allowNone && !std::strcmp(value, "none")) {
      family = kNoFamily;
      return {};
    }
    for (const Family &f : kFamilies) {
      if (!strcasecmp(value, f.name)) {
        family = f.id;
        return {};
      }
    }
    std::uint32_t id;
    if (scanNumber(value, id)) {
      family = id;
      return {};
    }
  }
  Fault f = fault(Fault::badFamily);
  f.detail = value ? value : "";
  f.value = allowNone;
  return f;
}

std::string familyName(std::uint64_t family) {
  if (family == kNoFamily) return "none";
  for (const Family &f : kFamilies) {
    if (f.id == family) return f.name;
  }
  char s[16];
  std::snprintf(s, sizeof s, "0x%08llx", static_cast<unsigned long long>(family));
  return s;
}

bool writeFamilies(std::FILE *str) {
  for (const Family &f : kFamilies)
    std::fprintf(str, "0x%08x %s %s\n", f.id, f.name, f.description);
  return !std::ferror(str);
}

}  // namespace image
}  // namespace kel
