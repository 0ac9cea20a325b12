// -diff: the memory of two inputs compared, address by address. The walk
// goes through the stretches in which each side holds bytes or none, in
// ascending order, and never copies a side's bytes.
#include <algorithm>
#include <cstring>

#include "kelinfo.h"

namespace kel::info {
namespace {

uint64_t endOf(const Span &s) {
  return s.addr + uint64_t{s.size};
}

// A side's runs, looked up at ascending addresses.
class Cursor {
 public:
  explicit Cursor(const Memory &m) : runs_(m.runs) {}

  // The run that holds addr or the first after it, for addresses that do not
  // go down; null past the last.
  const Span *at(uint64_t addr) {
    while (k_ < runs_.size() && endOf(runs_[k_]) <= addr) ++k_;
    return k_ < runs_.size() ? &runs_[k_] : nullptr;
  }

 private:
  const std::vector<Span> &runs_;
  std::size_t k_ = 0;
};

// The run of m that holds addr, by a search of its own; null where none does.
const Span *holding(const Memory &m, uint64_t addr) {
  auto it = std::upper_bound(m.runs.begin(), m.runs.end(), addr,
                             [](uint64_t a, const Span &s) { return a < s.addr; });
  if (it == m.runs.begin()) return nullptr;
  --it;
  return addr < endOf(*it) ? &*it : nullptr;
}

// Whether m holds any byte of [from, to).
bool holdsAny(const Memory &m, uint64_t from, uint64_t to) {
  if (from >= to) return false;
  auto it = std::upper_bound(m.runs.begin(), m.runs.end(), from,
                             [](uint64_t a, const Span &s) { return a < endOf(s); });
  return it != m.runs.end() && it->addr < to;
}

class Walk {
 public:
  Walk(const Memory &a, const Memory &b, unsigned char fill, bool fillGiven)
      : side_{&a, &b}, fill_(fill), fillGiven_(fillGiven) {}

  std::vector<DiffRange> run() {
    Cursor ca(*side_[0]), cb(*side_[1]);
    uint64_t at = 0;
    for (;;) {
      const Span *ra = ca.at(at), *rb = cb.at(at);
      if (!ra && !rb) break;
      const bool inA = ra && ra->addr <= at, inB = rb && rb->addr <= at;
      if (!inA && !inB) {
        at = std::min(ra ? uint64_t{ra->addr} : kTop, rb ? uint64_t{rb->addr} : kTop);
        continue;
      }
      // The stretch ends where either side's holding changes.
      uint64_t to = kTop;
      if (ra) to = std::min(to, inA ? endOf(*ra) : ra->addr);
      if (rb) to = std::min(to, inB ? endOf(*rb) : rb->addr);
      if (inA && inB) {
        both(*ra, *rb, at, to);
      } else {
        alone(inA ? 0 : 1, inA ? *ra : *rb, at, to);
      }
      at = to;
    }
    return std::move(ranges_);
  }

 private:
  // [from, to), which both hold. A differing byte joins the range before when
  // it stands in the same or the next aligned word, and both hold every
  // address between.
  void both(const Span &a, const Span &b, uint64_t from, uint64_t to) {
    const unsigned char *pa = a.data + (from - a.addr), *pb = b.data + (from - b.addr);
    if (from != bothEnd_) open_[2] = kNone;
    bothEnd_ = to;
    const std::size_t n = static_cast<std::size_t>(to - from);
    constexpr std::size_t kBlock = 256;
    for (std::size_t k = 0; k < n;) {
      const std::size_t m = std::min(kBlock, n - k);
      if (std::memcmp(pa + k, pb + k, m) == 0) {
        k += m;
        continue;
      }
      for (const std::size_t end = k + m; k < end; ++k) {
        if (pa[k] == pb[k]) continue;
        const uint64_t x = from + k;
        std::size_t &o = open_[2];
        if (o != kNone && (x >> 2) - (ranges_[o].last >> 2) <= 1) {
          ranges_[o].last = static_cast<uint32_t>(x);
        } else {
          o = ranges_.size();
          ranges_.push_back(
              {DiffRange::differs, static_cast<uint32_t>(x), static_cast<uint32_t>(x), {}, {}});
        }
      }
    }
  }

  // [from, to), which side s alone holds in run r. Bytes of it that stand
  // for nothing are no difference: a data file's padding, a fill byte in a
  // word that also holds a byte of the other side; and with -fill, a memory
  // image's gaps of the fill.
  void alone(int s, const Span &r, uint64_t from, uint64_t to) {
    const Memory &m = *side_[s], &other = *side_[1 - s];
    const DiffRange::Kind kind = s == 0 ? DiffRange::onlyA : DiffRange::onlyB;
    const bool gaps = m.coversGaps && fillGiven_;
    for (uint64_t x = from; x < to; ++x) {
      const unsigned char byte = r.data[x - r.addr];
      if (byte == fill_ && (gaps || (m.words && padding(r, other, x, from, to)))) continue;
      std::size_t &o = open_[s];
      if (o != kNone && ranges_[o].last + uint64_t{1} == x) {
        ranges_[o].last = static_cast<uint32_t>(x);
      } else {
        o = ranges_.size();
        ranges_.push_back({kind, static_cast<uint32_t>(x), static_cast<uint32_t>(x), {}, {}});
      }
      if (!m.words && !gaps) {
        // Every byte counts: the rest of the stretch at once.
        ranges_[o].last = static_cast<uint32_t>(to - 1);
        return;
      }
    }
  }

  // Whether the data file's word that holds x, in run r, holds a byte of
  // other. Other holds none of [from, to).
  static bool padding(const Span &r, const Memory &other, uint64_t x, uint64_t from, uint64_t to) {
    const uint64_t w = r.addr + ((x - r.addr) & ~uint64_t{3});
    const uint64_t end = std::min(w + 4, endOf(r));
    return holdsAny(other, w, std::min(end, from)) || holdsAny(other, std::max(w, to), end);
  }

  static constexpr std::size_t kNone = ~std::size_t{0};
  const Memory *side_[2];
  const unsigned char fill_;
  const bool fillGiven_;
  std::vector<DiffRange> ranges_;
  // The range that a byte may extend: of a alone, b alone, and differing.
  std::size_t open_[3] = {kNone, kNone, kNone};
  uint64_t bothEnd_ = kTop + 1;  // the end of the last stretch both hold
};

}  // namespace

Diff compareMemory(const Memory &a, const Memory &b, unsigned char fill, bool fillGiven) {
  Diff d;
  d.ranges = Walk(a, b, fill, fillGiven).run();
  const Memory *side[2] = {&a, &b};
  for (DiffRange &r : d.ranges) {
    const uint64_t end = std::min<uint64_t>(r.last + uint64_t{1}, r.start + DiffRange::kShown);
    for (int s = 0; s < 2; ++s) {
      if (r.kind == (s == 0 ? DiffRange::onlyB : DiffRange::onlyA)) continue;
      // A range lies within what each of its sides holds, maybe over
      // adjacent runs.
      const Span *run = holding(*side[s], r.start);
      for (uint64_t x = r.start; x < end; ++x) {
        if (!run || x >= endOf(*run)) run = holding(*side[s], x);
        if (!run) break;
        r.bytes[s].push_back(run->data[x - run->addr]);
      }
      r.names[s] = namesIn(side[s]->named, r.start, r.last + uint64_t{1});
    }
  }
  for (int s = 0; s < 2; ++s) d.entries[s] = side[s]->entry;
  d.entriesDiffer = a.entry && b.entry && *a.entry != *b.entry;
  return d;
}

}  // namespace kel::info
