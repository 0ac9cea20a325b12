// leadfill: put a run of identical fill words in front of an image's words.
// The load address stays the input's; it is not moved back by the fill.
#include <algorithm>
#include <cstring>
#include <utility>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s infile outfile pattern length\n";
const kel::Help kHelp = {"leadfill",
                         kUsage,
                         "put a run of fill words in front of an image",
                         {{"infile", "input data file"},
                          {"outfile", "output data file"},
                          {"pattern", "the fill word"},
                          {"length", "the number of fill words"}}};

bool readArg(const char *a, const char *name, uint32_t &v) {
  return kel::numberArg(a, name, v);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (argc != 5) return kel::usage(kUsage);
  uint32_t pattern, len2;
  if (!readArg(argv[3], "pattern", pattern) || !readArg(argv[4], "length", len2)) {
    return kel::kFailure;
  }

  int n;
  uint32_t addr;
  kel::Words data1 = kel::readData(argv[1], n, addr, "Failed to open and read input file\n");
  if (!data1) return kel::kFailure;
  const uint32_t len1 = static_cast<uint32_t>(n);

  // The total is the output's word count, which a data file keeps below 2^31.
  const uint64_t total = uint64_t{len1} + len2;
  if (total > 0x7FFFFFFF) {
    return kel::fail("%u fill words and %u input words make more words than a data file holds\n",
                     len2, len1);
  }
  kel::Words data2 = std::move(data1);
  if (!kel::growAround(data2, len1, len2, 0)) {
    return kel::fail("Malloc failed on %d unsigned ints\n", static_cast<int>(total));
  }
  std::fill_n(data2.get(), len2, pattern);

  return kel::writeData(argv[2], data2.get(), static_cast<int>(total), addr);
}
