// lenshift: move the low half of every block's length word into its upper
// half, leaving 0 below; all other words pass unchanged.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-h] [-infile inname] [-outfile outname]\n";
const kel::Help kHelp = {"lenshift",
                         kUsage,
                         "move the length of every block into the upper half of its word",
                         {{"-h", "print the usage line on standard error and fail"},
                          {"-infile inname", "the block stream; standard input when left out"},
                          {"-outfile outname", "output data file; standard output when left out"}}};

const char *inName = nullptr;
const char *outName = nullptr;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-h")) {
      return kel::usage(kUsage);
    } else if (!std::strcmp(av[i], "-infile")) {
      inName = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outName = kel::optionValue(ac, av, i);
    } else {
      return kel::fail("unkown option %s\n", av[i]);
    }
  }
  return 0;
}

// Rewrites the length words in place, stepping by each length as read. A
// length below 4 could not advance the walk: false, with its index in bad.
bool shiftLengths(uint32_t *data, uint32_t dsize, uint32_t &bad) {
  // 64 bits, so that no count and no step can wrap the index.
  for (uint64_t idx = 0; idx < dsize;) {
    const uint32_t v = data[idx];
    if (v < 4) {
      bad = static_cast<uint32_t>(idx);
      return false;
    }
    data[idx] = v << 16;
    idx += v >> 2;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int dsize;
  uint32_t addr;
  kel::Words data(openReadCloseKelFile(inName, &dsize, &addr));
  if (!data) return kel::fail("error reading input file\n");

  uint32_t bad;
  if (!shiftLengths(data.get(), static_cast<uint32_t>(dsize), bad)) {
    return kel::fail("length word %u at word %u is below 4\n", data[bad], bad);
  }

  if (openWriteCloseKelFile(outName, data.get(), dsize, addr) != 0) return kel::writeError(outName);
  return 0;
}
