// leadfill: put a run of identical fill words in front of an image's words.
// The load address stays the input's; the fill does not move it back.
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

// The fill words, then the input's words. The total must stay a count that
// a data file can hold.
class LeadFill : public kel::Rewrite {
 public:
  LeadFill(uint32_t pattern, uint32_t len2) : pattern(pattern), len2(len2) {}

 private:
  bool plan(uint32_t &, uint32_t &count) override {
    len1 = count;
    const uint64_t total = uint64_t{len1} + len2;
    if (total > 0x7FFFFFFF) return false;
    count = static_cast<uint32_t>(total);
    return true;
  }
  void begin(kel::WordSink &out) override { out.fill(pattern, len2); }
  int refuse() override {
    return kel::fail("%u fill words and %u input words make more words than a data file holds\n",
                     len2, len1);
  }

  uint32_t pattern, len2, len1 = 0;
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (argc != 5) return kel::usage(kUsage);
  uint32_t pattern, len2;
  if (!readArg(argv[3], "pattern", pattern) || !readArg(argv[4], "length", len2)) {
    return kel::kFailure;
  }

  LeadFill fill(pattern, len2);
  return kel::rewrite(argv[1], argv[2], fill, "Failed to open and read input file\n");
}
