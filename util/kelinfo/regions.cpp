// The sections against the device's memory: each that lies in no region, or
// reaches out of its own, is a problem; and each region's use.
#include <algorithm>

#include "kelinfo.h"

namespace kel::info {

void fitRegions(Walked &found, Regions &regions) {
  const SectionWalk &r = found.sections;
  // A range for each section, the key section's empty: it is not checked.
  std::vector<kel::image::Range> ranges;
  ranges.reserve(r.sections.size());
  for (const FoundSection &s : r.sections) {
    ranges.push_back(s.key ? kel::image::Range{0, 0} : kel::image::Range{s.addr, rangeEnd(s)});
  }
  kel::image::RegionCheck check = kel::image::checkRegions(regions.regions, ranges);
  regions.used = std::move(check.used);
  regions.holder = std::move(check.holder);
  if (check.misfits.empty()) return;
  for (const kel::image::RegionCheck::Misfit &m : check.misfits) {
    const uint32_t k = static_cast<uint32_t>(m.range);
    const FoundSection &s = r.sections[k];
    const Problem::Kind kind = m.fit.kind == kel::image::Fit::outside      ? Problem::outsideRegions
                               : m.fit.kind == kel::image::Fit::pastRegion ? Problem::pastRegion
                                                                           : Problem::acrossRegions;
    found.problems.push_back({kind, s.word, k, s.addr, s.addr + (s.bytes - 1),
                              static_cast<uint32_t>(m.fit.region),
                              static_cast<uint32_t>(m.fit.other)});
  }
  std::stable_sort(found.problems.begin(), found.problems.end(),
                   [](const Problem &a, const Problem &b) { return a.word < b.word; });
}

void printUsage(const Regions &regions) {
  std::printf("\n%s\n", kel::image::kUsageHead);
  for (std::size_t k = 0; k < regions.regions.size(); ++k) {
    std::printf("%s\n", kel::image::usageLine(regions.regions[k], regions.used[k]).c_str());
  }
  std::putchar('\n');
}

}  // namespace kel::info
