// The memory map: the sections by address, with the gaps between them, each
// section drawn on a bar scaled to the span. Its stretches and partners serve
// the JSON report and the SVG picture too.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "kelinfo.h"

namespace kel::info {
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
  // One past the last column that a stretch ending at a reaches into.
  int columnEnd(uint64_t a) const {
    return static_cast<int>(((a - lo_) * kBar + span_ - 1) / span_);
  }

 private:
  uint64_t lo_, span_;
};

// The row of an entry address that lies in no section, marked on the bar
// when it lies inside the span.
void printStray(uint32_t stray, const Bar &bar, uint64_t lo, uint64_t hi) {
  char cols[kBar + 1];
  std::memset(cols, ' ', kBar);
  cols[kBar] = '\0';
  if (stray >= lo && stray < hi) cols[bar.column(stray)] = '^';
  std::printf("0x%08x  %10s  %10s  %-11s  %s  in no section\n", stray, "", "", "entry", cols);
}

// A region's row: its addresses, behind the sections, as '=' on the bar
// where it meets the span.
void printRegion(const kel::image::Region &g, const Bar &bar, uint64_t lo, uint64_t hi) {
  char cols[kBar + 1];
  std::memset(cols, ' ', kBar);
  cols[kBar] = '\0';
  const uint64_t from = std::max(g.origin, lo), to = std::min(g.end(), hi);
  if (from < to) {
    const int first = bar.column(from);
    for (int c = first; c < std::max(bar.columnEnd(to), first + 1); ++c) cols[c] = '=';
  }
  const uint64_t last = g.length ? g.end() - 1 : g.origin;
  std::printf("0x%08llx  0x%08llx  %10llu  %-11s  %s  %s%s%s%s\n",
              static_cast<unsigned long long>(g.origin), static_cast<unsigned long long>(last),
              static_cast<unsigned long long>(g.length), "region", cols, g.name.c_str(),
              g.attributes.empty() ? "" : " (", g.attributes.c_str(),
              g.attributes.empty() ? "" : ")");
}

void printStretch(const Stretch &stretch, const Bar &bar, const std::string &marks) {
  const unsigned long long size = stretch.end - stretch.start;
  const uint32_t last = static_cast<uint32_t>(stretch.end - 1);
  if (stretch.section < 0) {
    // A gap's note stands in the column of a section's marks.
    std::printf("0x%08x  0x%08x  %10llu  gap", static_cast<uint32_t>(stretch.start), last, size);
    if (!marks.empty()) std::printf("%*s%s", 8 + 2 + kBar + 2, "", marks.c_str());
    std::putchar('\n');
    return;
  }
  char cols[kBar + 1];
  std::memset(cols, '.', kBar);
  cols[kBar] = '\0';
  const int first = bar.column(stretch.start);
  for (int c = first; c < std::max(bar.columnEnd(stretch.end), first + 1); ++c) cols[c] = '#';
  const std::string what = format("section %ld", stretch.section);
  std::printf("0x%08x  0x%08x  %10llu  %-11s  %s%s%s\n", static_cast<uint32_t>(stretch.start), last,
              size, what.c_str(), cols, marks.empty() ? "" : "  ", marks.c_str());
}

}  // namespace

std::vector<Stretch> stretchesOf(const SectionWalk &r) {
  std::vector<uint32_t> order(r.sections.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&r](uint32_t a, uint32_t b) {
    return r.sections[a].addr < r.sections[b].addr;
  });
  std::vector<Stretch> stretches;
  uint64_t reach = 0;  // the end of the sections so far
  for (uint32_t k : order) {
    const FoundSection &s = r.sections[k];
    if (!stretches.empty() && s.addr > reach) stretches.push_back({reach, s.addr, -1});
    stretches.push_back({s.addr, rangeEnd(s), static_cast<long>(k)});
    reach = std::max(reach, rangeEnd(s));
  }
  return stretches;
}

namespace {

// A section's range as one part, or two when it wraps on from address 0.
struct Part {
  uint64_t start, end;
  uint32_t section;
};

// How many of the sorted values lie in [from, to).
template <class T>
std::size_t within(const std::vector<T> &sorted, uint64_t from, uint64_t to) {
  if (from >= to) return 0;
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), to) -
                                  std::lower_bound(sorted.begin(), sorted.end(), from));
}

template <class T>
std::size_t atMost(const std::vector<T> &sorted, uint64_t v) {
  return static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), v) -
                                  sorted.begin());
}

}  // namespace

// Two ranges share an address exactly when one starts inside the other. So
// the sections that meet k are those that start inside k plus those that
// hold k's start, less those counted twice: the others that start at k's
// address, and, where the two ranges together cover all of memory, one that
// starts inside k and holds k's start from the other side. Each count is a
// binary search. The few names shown come from the same searches and from a
// sweep over the parts that keeps those reaching past the next part's start.
std::vector<Partners> partnersOf(const SectionWalk &r) {
  const uint32_t n = static_cast<uint32_t>(r.sections.size());
  std::vector<Partners> out(n);
  std::vector<Part> parts;
  std::vector<std::pair<uint64_t, uint32_t>> starts;  // (address, section), sorted
  std::vector<uint32_t> longer;  // over half of memory: few, as each needs its payload words
  for (uint32_t k = 0; k < n; ++k) {
    const FoundSection &s = r.sections[k];
    const uint64_t end = rangeEnd(s);
    parts.push_back({s.addr, std::min(end, kTop), k});
    if (end > kTop) parts.push_back({0, end - kTop, k});
    starts.push_back({s.addr, k});
    if (s.bytes > kTop / 2) longer.push_back(k);
  }
  std::sort(starts.begin(), starts.end());
  std::vector<uint64_t> startAt(n), partStart, partEnd;
  for (uint32_t i = 0; i < n; ++i) startAt[i] = starts[i].first;
  for (const Part &p : parts) {
    partStart.push_back(p.start);
    partEnd.push_back(p.end);
  }
  std::sort(partStart.begin(), partStart.end());
  std::sort(partEnd.begin(), partEnd.end());
  std::sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) {
    return a.start != b.start ? a.start < b.start : a.section < b.section;
  });

  // First, a few of the sections that hold each section's start, kept in
  // its partners until the rest are found.
  std::set<std::pair<uint64_t, uint32_t>> reaching;  // (end, section) of the parts so far
  for (const Part &p : parts) {
    while (!reaching.empty() && reaching.begin()->first <= p.start) {
      reaching.erase(reaching.begin());
    }
    if (p.start == r.sections[p.section].addr) {
      Partners &holders = out[p.section];
      for (auto it = reaching.begin(); it != reaching.end() && holders.shown < Partners::kNamed;
           ++it) {
        holders.named[holders.shown++] = it->second;
      }
    }
    reaching.insert({p.end, p.section});
  }

  std::vector<uint32_t> found;
  for (uint32_t k = 0; k < n; ++k) {
    const FoundSection &s = r.sections[k];
    const uint64_t end = rangeEnd(s);
    const uint64_t wrapped = end > kTop ? end - kTop : 0;  // the part on from address 0
    const std::size_t inside =
        within(startAt, s.addr, std::min(end, kTop)) + within(startAt, 0, wrapped) - 1;
    const std::size_t holding = atMost(partStart, s.addr) - atMost(partEnd, s.addr) - 1;
    std::size_t both = within(startAt, s.addr, s.addr + 1) - 1;
    auto mutual = [&](uint32_t j) {
      const FoundSection &o = r.sections[j];
      const uint64_t d = (uint64_t{o.addr} - s.addr) & (kTop - 1);
      return j != k && d != 0 && d < s.bytes && kTop - d < o.bytes;
    };
    if (s.bytes > kTop / 2) {
      for (uint32_t j = 0; j < n; ++j) both += mutual(j);
    } else {
      for (uint32_t j : longer) both += mutual(j);
    }
    Partners &p = out[k];
    p.count = static_cast<uint32_t>(inside + holding - both);
    found.assign(p.named, p.named + p.shown);
    p.shown = 0;
    auto from = [&](uint64_t a, uint64_t b) {
      auto it = std::lower_bound(starts.begin(), starts.end(), std::make_pair(a, uint32_t{0}));
      for (std::size_t taken = 0; it != starts.end() && it->first < b && taken <= Partners::kNamed;
           ++it, ++taken) {
        if (it->second != k) found.push_back(it->second);
      }
    };
    from(s.addr, std::min(end, kTop));
    from(0, wrapped);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (uint32_t j : found) {
      if (p.shown == Partners::kNamed) break;
      p.named[p.shown++] = j;
    }
  }
  return out;
}

std::string marks(const SectionWalk &r, const Partners &partners, uint32_t k,
                  const char *separator) {
  const FoundSection &s = r.sections[k];
  std::string m;
  auto add = [&m, separator](const std::string &word) { m += (m.empty() ? "" : separator) + word; };
  if (static_cast<long>(k) == r.entry) add("entry");
  if (s.key) add("key");
  if (s.cut) add("cut");
  if (rangeEnd(s) > kTop) add("wraps");
  if (partners.count > 0) {
    std::string with;
    for (uint32_t i = 0; i < partners.shown; ++i) {
      with += format("%s%u", i ? " " : "", partners.named[i]);
    }
    if (partners.count > partners.shown)
      with += format(" and %u more", partners.count - partners.shown);
    add("overlaps " + with);
  }
  return m;
}

void printMap(const SectionWalk &r, const Likeness *names, const Regions *regions) {
  const std::vector<Stretch> stretches = stretchesOf(r);
  const std::vector<Partners> partners = partnersOf(r);
  std::vector<std::string> rowMarks;
  for (const Stretch &stretch : stretches) {
    std::string m;
    if (stretch.section < 0) {
      if (names) m = gapNote(*names, stretch.start, stretch.end);
    } else {
      const uint32_t k = static_cast<uint32_t>(stretch.section);
      if (names) m = sectionNote(*names, stretch.start, stretch.end);
      const std::string more = marks(r, partners[k], k, "  ");
      m += (m.empty() || more.empty() ? "" : "  ") + more;
    }
    rowMarks.push_back(m);
  }
  // The entry address when it lies in no section, shown apart.
  const bool hasStray = r.entryWord && r.entry < 0;
  const uint32_t stray = r.entryWord.value_or(0);

  line("layout", "%s", layoutName(r));
  if (r.entryWord) line("entry word", "0x%08x", *r.entryWord);
  line("sections", "%zu", r.sections.size());
  if (stretches.empty()) {
    line("span", "none");
    return;
  }
  const uint64_t lo = stretches.front().start;
  uint64_t hi = 0;
  for (const Stretch &stretch : stretches) hi = std::max(hi, stretch.end);
  const uint64_t span = hi - lo;
  line("span", "0x%08x-0x%08x, %llu bytes", static_cast<uint32_t>(lo),
       static_cast<uint32_t>(hi - 1), static_cast<unsigned long long>(span));

  const Bar bar(lo, span);
  std::printf("\n%10s  %10s  %10s  %-11s  0x%08x%*s0x%08x\n", "start", "last", "size", "what",
              static_cast<uint32_t>(lo), kBar - 20, "", static_cast<uint32_t>(hi - 1));
  // The regions by origin, each before the sections from its origin on.
  std::vector<const kel::image::Region *> byOrigin;
  if (regions) {
    for (const kel::image::Region &g : regions->regions) byOrigin.push_back(&g);
    std::stable_sort(byOrigin.begin(), byOrigin.end(),
                     [](const kel::image::Region *a, const kel::image::Region *b) {
                       return a->origin < b->origin;
                     });
  }
  std::size_t nextRegion = 0;
  bool strayShown = !hasStray;
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    while (nextRegion < byOrigin.size() && byOrigin[nextRegion]->origin <= stretches[k].start) {
      printRegion(*byOrigin[nextRegion++], bar, lo, hi);
    }
    if (!strayShown && stray < stretches[k].start) {
      printStray(stray, bar, lo, hi);
      strayShown = true;
    }
    printStretch(stretches[k], bar, rowMarks[k]);
  }
  while (nextRegion < byOrigin.size()) printRegion(*byOrigin[nextRegion++], bar, lo, hi);
  if (!strayShown) printStray(stray, bar, lo, hi);
  std::putchar('\n');
}

}  // namespace kel::info
