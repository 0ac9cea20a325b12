// The memory map: the sections by address, with the gaps between them, each
// drawn as a bar scaled to the span.
#include <algorithm>
#include <cstring>

#include "kelinfo.h"

namespace kelinfo {
namespace {

// A bar of kBar columns stands for the span; each section fills the columns
// its addresses fall in, at least one.
constexpr int kBar = 40;

class Bar {
 public:
  Bar(uint64_t lo, uint64_t span) : lo_(lo), span_(span) {}

  int column(uint64_t a) const {
    return static_cast<int>(std::min<uint64_t>((a - lo_) * kBar / span_, kBar - 1));
  }
  // The column after the last that a run ending at a reaches into.
  int columnEnd(uint64_t a) const {
    return static_cast<int>(((a - lo_) * kBar + span_ - 1) / span_);
  }

 private:
  uint64_t lo_, span_;
};

// The row of an entry address that lies in no section, marked on the bar
// when it lies within the span.
void printStray(uint32_t stray, const Bar &bar, uint64_t lo, uint64_t hi) {
  char cols[kBar + 1];
  std::memset(cols, ' ', kBar);
  cols[kBar] = '\0';
  if (stray >= lo && stray < hi) cols[bar.column(stray)] = '^';
  std::printf("0x%08x  %10s  %10s  %-11s  %s  in no section\n", stray, "", "", "entry", cols);
}

void printRun(const Run &run, const Bar &bar, const std::string &marks) {
  const unsigned long long size = run.end - run.start;
  const uint32_t last = static_cast<uint32_t>(run.end - 1);
  if (run.section < 0) {
    std::printf("0x%08x  0x%08x  %10llu  gap\n", static_cast<uint32_t>(run.start), last, size);
    return;
  }
  char cols[kBar + 1];
  std::memset(cols, '.', kBar);
  cols[kBar] = '\0';
  const int first = bar.column(run.start);
  for (int c = first; c < std::max(bar.columnEnd(run.end), first + 1); ++c) cols[c] = '#';
  const std::string what = format("section %ld", run.section);
  std::printf("0x%08x  0x%08x  %10llu  %-11s  %s%s%s\n", static_cast<uint32_t>(run.start), last,
              size, what.c_str(), cols, marks.empty() ? "" : "  ", marks.c_str());
}

}  // namespace

std::vector<Run> runsOf(const SectionWalk &r) {
  std::vector<uint32_t> order(r.sections.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&r](uint32_t a, uint32_t b) {
    return r.sections[a].addr < r.sections[b].addr;
  });
  std::vector<Run> runs;
  uint64_t reach = 0;  // the end of the sections so far
  for (uint32_t k : order) {
    const FoundSection &s = r.sections[k];
    if (!runs.empty() && s.addr > reach) runs.push_back({reach, s.addr, -1});
    runs.push_back({s.addr, rangeEnd(s), static_cast<long>(k)});
    reach = std::max(reach, rangeEnd(s));
  }
  return runs;
}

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

std::string marks(const SectionWalk &r, const std::vector<Overlap> &partners, uint32_t k,
                  const char *separator) {
  const FoundSection &s = r.sections[k];
  std::string m;
  auto add = [&m, separator](const std::string &word) { m += (m.empty() ? "" : separator) + word; };
  if (static_cast<long>(k) == r.entry) add("entry");
  if (s.key) add("key");
  if (s.cut) add("cut");
  if (rangeEnd(s) > kTop) add("wraps");
  auto from = std::lower_bound(partners.begin(), partners.end(), k,
                               [](const Overlap &o, uint32_t x) { return o.first < x; });
  std::string with;
  for (auto it = from; it != partners.end() && it->first == k; ++it) {
    with += format("%s%u", with.empty() ? "" : " ", it->second);
  }
  if (!with.empty()) add("overlaps " + with);
  return m;
}

void printMap(const SectionWalk &r) {
  const std::vector<Run> runs = runsOf(r);
  const std::vector<Overlap> partners = partnersOf(r);
  std::vector<std::string> rowMarks;
  for (const Run &run : runs) {
    rowMarks.push_back(
        run.section < 0 ? "" : marks(r, partners, static_cast<uint32_t>(run.section), "  "));
  }
  // The entry address when it lies in no section, shown apart.
  const bool hasStray = r.entryWord && r.entry < 0;
  const uint32_t stray = r.entryWord.value_or(0);

  line("layout", "%s", layoutName(r));
  if (r.entryWord) line("entry word", "0x%08x", *r.entryWord);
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

  const Bar bar(lo, span);
  std::printf("\n%10s  %10s  %10s  %-11s  0x%08x%*s0x%08x\n", "start", "last", "size", "what",
              static_cast<uint32_t>(lo), kBar - 20, "", static_cast<uint32_t>(hi - 1));
  bool strayShown = !hasStray;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (!strayShown && stray < runs[k].start) {
      printStray(stray, bar, lo, hi);
      strayShown = true;
    }
    printRun(runs[k], bar, rowMarks[k]);
  }
  if (!strayShown) printStray(stray, bar, lo, hi);
  std::putchar('\n');
}

}  // namespace kelinfo
