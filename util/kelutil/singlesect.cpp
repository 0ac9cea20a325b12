// singlesect: wrap an image's words into a boot table of one section:
// entry word, byte count, load address, the words, and the closing zero.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s [-blobAddr blobAddr] [-entryAddr entryAddr] [-infile inputfile] "
    "[-outfile outputfile]\n";
const kel::Help kHelp = {
    "singlesect",
    kUsage,
    "wrap an image into a boot table of one section",
    {{"-blobAddr blobAddr", "load address of section and output; default the input's"},
     {"-entryAddr entryAddr", "the entry word; default the input's load address"},
     {"-infile inputfile", "input data file; standard input when left out"},
     {"-outfile outputfile", "output data file; standard output when left out"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
uint32_t blobAddr = 0xFFFFFFFF;  // FFFFFFFF: not given, take the input's load address
uint32_t entryAddr = 0xFFFFFFFF;

bool pword(const char *c, const char *option, uint32_t &value) {
  return kel::numberArg(c, option, value);
}

int parseit(int ac, char **av) {
  if (ac == 1) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    if (!std::strcmp(option, "-blobAddr")) {
      if (!pword(kel::optionValue(ac, av, i), option, blobAddr)) return kel::kFailure;
    } else if (!std::strcmp(option, "-entryAddr")) {
      if (!pword(kel::optionValue(ac, av, i), option, entryAddr)) return kel::kFailure;
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(option, "-outfile")) {
      outfile = kel::optionValue(ac, av, i);
    } else {
      return kel::fail("unknown option: %s\n", option);
    }
  }
  return 0;
}

// The table is the input's words with three words before them (entry word,
// byte count, load address) and the closing zero after.
class OneSection : public kel::Rewrite {
  bool plan(uint32_t &addr, uint32_t &count) override {
    if (blobAddr == 0xFFFFFFFF) blobAddr = addr;
    if (entryAddr == 0xFFFFFFFF) entryAddr = addr;
    n1 = static_cast<int>(count);
    // The byte count n1 * 4 must fit its word.
    if (n1 > 0x3FFFFFFF) return false;
    addr = blobAddr;
    count += 4;
    return true;
  }
  void begin(kel::WordSink &out) override {
    out.put(entryAddr);
    out.put(static_cast<uint32_t>(n1) * 4);
    out.put(blobAddr);
  }
  void end(kel::WordSink &out) override { out.put(0); }
  int refuse() override { return kel::fail("%d words are too many for one section\n", n1); }

  int n1 = 0;
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  OneSection table;
  return kel::rewrite(infile, outfile, table, {"Failed to open input file %s\n", kel::kCannotRead},
                      {"Failed to open output file %s\n"});
}
