// singlesect: wrap an image's words into a boot table of one section:
// entry word, byte count, load address, the words, and the closing zero.
#include <cstring>
#include <utility>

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

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int n1;
  uint32_t addr;
  kel::Words d1 =
      kel::readData(infile, n1, addr, {"Failed to open input file %s\n", kel::kCannotRead});
  if (!d1) return kel::kFailure;
  if (blobAddr == 0xFFFFFFFF) blobAddr = addr;
  if (entryAddr == 0xFFFFFFFF) entryAddr = addr;

  // The byte count n1 * 4 must fit its word.
  if (n1 > 0x3FFFFFFF) return kel::fail("%d words are too many for one section\n", n1);
  int n2 = n1 + 4;
  // The table is the input with three words before it and one after.
  kel::Words d2 = std::move(d1);
  if (!kel::growAround(d2, n1, 3, 1)) return kel::fail("Malloc error on %d ints\n", n2);
  d2[0] = entryAddr;
  d2[1] = static_cast<uint32_t>(n1) * 4;
  d2[2] = blobAddr;
  d2[n1 + 3] = 0;

  return kel::writeData(outfile, d2.get(), n2, blobAddr, {"Failed to open output file %s\n"});
}
