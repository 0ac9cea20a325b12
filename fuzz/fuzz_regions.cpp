// The reader of the device's memory: a linker script's MEMORY, or a regions
// file. Whatever it reads is regions that fit 32 bits, named once each,
// which written again as a regions file read back the same; every fault has
// words. After a zero byte comes the text every INCLUDE reads, so that
// includes, their loops and their depth are reached too. Each region's use
// of a few ranges made from the input stays within it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kelimage.h"

namespace {

using kel::image::Region;

// Every INCLUDE reads the text after the first zero byte, by the name it
// gives: a file that includes itself by one name is a loop, by others a
// chain that the depth stops.
struct Included : kel::image::ScriptSource {
  std::string text;
  bool read(const std::string &path, std::string &out, int &error) override {
    if (path.find("missing") != std::string::npos) {
      error = 2;
      return false;
    }
    out = text;
    return true;
  }
};

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_regions: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::size_t zero = input.find('\0');
  Included source;
  if (zero != std::string::npos) source.text = input.substr(zero + 1);
  const std::string text = input.substr(0, zero);
  std::vector<Region> regions;
  std::string where;
  const kel::image::Fault f = kel::image::parseRegions(text, "fw.ld", source, regions, where);
  if (f) {
    check(regions.empty(), "regions given with a fault");
    check(!kel::image::describe(f, where.c_str()).empty(), "a fault without words");
    return 0;
  }
  check(!regions.empty(), "no regions and no fault");
  std::set<std::string> names;
  std::string again = "# kel regions\n";
  for (const Region &r : regions) {
    check(!r.name.empty() && names.insert(r.name).second, "a region named twice or not at all");
    check(r.origin < (std::uint64_t{1} << 32) && r.end() <= (std::uint64_t{1} << 32),
          "a region past 32 bits");
    char line[64];
    std::snprintf(line, sizeof line, " 0x%llx %llu ", static_cast<unsigned long long>(r.origin),
                  static_cast<unsigned long long>(r.length));
    again += r.name + line + r.attributes + "\n";
  }
  std::vector<Region> back;
  check(!kel::image::parseRegions(again, "again", source, back, where), "its regions file refused");
  check(back.size() == regions.size(), "its regions file reads other regions");
  for (std::size_t k = 0; k < back.size(); ++k) {
    check(back[k].name == regions[k].name && back[k].attributes == regions[k].attributes &&
              back[k].origin == regions[k].origin && back[k].length == regions[k].length,
          "its regions file reads other regions");
  }
  // Ranges from the input's bytes, each within 32 bits or just past.
  std::vector<kel::image::Range> ranges;
  for (std::size_t i = 0; i + 8 <= size && ranges.size() < 16; i += 8) {
    std::uint64_t start = 0, len = 0;
    for (int b = 0; b < 4; ++b) start = start << 8 | data[i + b];
    for (int b = 4; b < 8; ++b) len = len << 8 | data[i + b];
    ranges.push_back({start, start + len % 0x10000 + 1});
  }
  const kel::image::RegionCheck c = kel::image::checkRegions(regions, ranges);
  for (std::size_t k = 0; k < regions.size(); ++k) {
    check(c.used[k] <= regions[k].length, "a region used past its length");
  }
  for (const auto &m : c.misfits) {
    for (const Region &r : regions) {
      check(!(ranges[m.range].start >= r.origin && ranges[m.range].end <= r.end()),
            "a range inside a region reported as a misfit");
    }
  }
  return 0;
}
