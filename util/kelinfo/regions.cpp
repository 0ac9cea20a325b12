// The sections against the device's memory: each that lies in no region, or
// reaches out of its own, is a problem; and each region's use.
#include <algorithm>

#include "kelinfo.h"

namespace kel::info {

void fitRegions(Walked &found, Regions &regions) {
  const SectionWalk &r = found.sections;
  std::vector<kel::image::Range> ranges;
  std::vector<uint32_t> sectionOf;  // of each range
  for (uint32_t k = 0; k < r.sections.size(); ++k) {
    if (r.sections[k].key) continue;
    ranges.push_back({r.sections[k].addr, rangeEnd(r.sections[k])});
    sectionOf.push_back(k);
  }
  const kel::image::RegionCheck check = kel::image::checkRegions(regions.regions, ranges);
  regions.used = check.used;
  regions.holder.assign(r.sections.size(), -1);
  for (std::size_t i = 0; i < ranges.size(); ++i) regions.holder[sectionOf[i]] = check.holder[i];
  if (check.misfits.empty()) return;
  for (const kel::image::RegionCheck::Misfit &m : check.misfits) {
    const uint32_t k = sectionOf[m.range];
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
