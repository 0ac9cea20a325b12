// kelinfo -diff's walk of two sides' memory against a plain reference: a
// map of every address each side holds, and the rules of the report worked
// address by address. The sides' runs are made up from the data, within a
// small window at the bottom of memory or at its top, so that runs meet,
// touch and end at the top of the address space.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "kelinfo.h"

namespace {

using kel::info::Diff;
using kel::info::DiffRange;
using kel::info::Memory;
using kel::info::Span;

#define check(ok) ((ok) ? void() : fail(#ok, __LINE__))
[[noreturn]] void fail(const char *what, int line) {
  std::fprintf(stderr, "fuzz_diff.cpp:%d: %s\n", line, what);
  std::abort();
}

constexpr uint64_t kTop = uint64_t{1} << 32;

struct Side {
  Memory memory;
  std::vector<std::vector<unsigned char>> bytes;  // what the runs point at
  std::map<uint64_t, unsigned char> at;           // address: byte
  std::map<uint64_t, uint64_t> wordOf;            // address: its data-file word's start
};

// Runs ascending and disjoint from base, their bytes mostly of a few values
// so that the two sides often agree.
Side makeSide(FuzzedDataProvider &in, uint64_t base) {
  Side s;
  s.memory.words = in.ConsumeBool();
  s.memory.coversGaps = in.ConsumeBool();
  if (in.ConsumeBool()) s.memory.entry = in.ConsumeIntegralInRange<uint32_t>(0, 3);
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 5);
  s.bytes.reserve(n);
  uint64_t addr = base + in.ConsumeIntegralInRange<uint64_t>(0, 8);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t size = in.ConsumeIntegralInRange<std::size_t>(1, 24);
    if (s.memory.words) size = (size + 3) & ~std::size_t{3};
    if (addr + size > kTop) break;
    std::vector<unsigned char> b(size);
    for (unsigned char &c : b) c = in.ConsumeIntegralInRange<unsigned char>(0, 3) * 0x55;
    s.bytes.push_back(std::move(b));
    s.memory.runs.push_back({static_cast<uint32_t>(addr), s.bytes.back().data(), size});
    for (std::size_t i = 0; i < size; ++i) {
      s.at[addr + i] = s.bytes.back()[i];
      s.wordOf[addr + i] = addr + (i & ~std::size_t{3});
    }
    addr += size + in.ConsumeIntegralInRange<uint64_t>(0, 6);
  }
  return s;
}

// Each address's verdict, as the report's rules say it.
enum Verdict { same, differs, onlyA, onlyB, none };

std::vector<DiffRange> reference(const Side side[2], unsigned char fill, bool fillGiven) {
  std::map<uint64_t, Verdict> v;
  std::map<uint64_t, bool> both;  // both hold the address
  for (int s = 0; s < 2; ++s) {
    const Side &me = side[s], &other = side[1 - s];
    for (const auto &[a, b] : me.at) {
      auto o = other.at.find(a);
      if (o != other.at.end()) {
        both[a] = true;
        v[a] = o->second == b ? same : differs;
        continue;
      }
      bool excused = false;
      if (b == fill && me.memory.coversGaps && fillGiven) excused = true;
      if (b == fill && me.memory.words) {
        const uint64_t w = me.wordOf.at(a);
        for (uint64_t x = w; x < w + 4; ++x) {
          if (me.wordOf.count(x) && me.wordOf.at(x) == w && other.at.count(x)) excused = true;
        }
      }
      v[a] = excused ? none : s == 0 ? onlyA : onlyB;
    }
  }
  std::vector<DiffRange> r;
  bool open = false;
  for (const auto &[a, what] : v) {
    if (what == same || what == none) continue;
    const DiffRange::Kind kind = what == differs ? DiffRange::differs
                                 : what == onlyA ? DiffRange::onlyA
                                                 : DiffRange::onlyB;
    bool joins = false;
    if (open && r.back().kind == kind) {
      const uint64_t last = r.back().last;
      if (kind != DiffRange::differs) {
        joins = last + 1 == a;
      } else if ((a >> 2) - (last >> 2) <= 1) {
        // Both hold every address between.
        joins = true;
        for (uint64_t x = last + 1; x < a; ++x) joins = joins && both.count(x);
      }
    }
    if (joins) {
      r.back().last = static_cast<uint32_t>(a);
    } else {
      r.push_back({kind, static_cast<uint32_t>(a), static_cast<uint32_t>(a), {}, {}});
      open = true;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint64_t base = in.ConsumeBool() ? 0 : kTop - 64;
  const unsigned char fill = in.ConsumeIntegralInRange<unsigned char>(0, 3) * 0x55;
  const bool fillGiven = in.ConsumeBool();
  const Side side[2] = {makeSide(in, base), makeSide(in, base)};
  const Diff d = kel::info::compareMemory(side[0].memory, side[1].memory, fill, fillGiven);
  const std::vector<DiffRange> want = reference(side, fill, fillGiven);
  check(d.ranges.size() == want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const DiffRange &got = d.ranges[k];
    check(got.kind == want[k].kind);
    check(got.start == want[k].start);
    check(got.last == want[k].last);
    for (int s = 0; s < 2; ++s) {
      const bool holds = got.kind == DiffRange::differs ||
                         got.kind == (s == 0 ? DiffRange::onlyA : DiffRange::onlyB);
      const uint64_t n = std::min<uint64_t>(uint64_t{got.last} - got.start + 1, DiffRange::kShown);
      check(got.bytes[s].size() == (holds ? n : 0));
      for (std::size_t i = 0; i < got.bytes[s].size(); ++i) {
        check(got.bytes[s][i] == side[s].at.at(uint64_t{got.start} + i));
      }
    }
  }
  const auto &ea = side[0].memory.entry, &eb = side[1].memory.entry;
  check(d.entriesDiffer == (ea && eb && *ea != *eb));
  check(d.differences() == want.size() + (d.entriesDiffer ? 1 : 0));
  return 0;
}
