// loadrecord: write the six-word load descriptor of a data file: 0, 8, the
// host address, the file's load address, its data length in bytes, 0.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-h] -addr secHostAddr [-infile infile] [-outfile outfile]\n";
const kel::Help kHelp = {"loadrecord",
                         kUsage,
                         "write the load descriptor of a data file",
                         {{"-h", "print the usage line on standard error and fail"},
                          {"-addr secHostAddr", "the host address; required"},
                          {"-infile infile", "input data file; standard input when left out"},
                          {"-outfile outfile", "output data file; standard output when left out"}}};

uint32_t addr = 0xFFFFFFFF;  // FFFFFFFF: not given
const char *inname = nullptr;
const char *outname = nullptr;
uint32_t outData[8] = {};

bool readInt(const char *c, uint32_t &v) {
  return kel::numberArg(c, "-addr", v);
}

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-h")) {
      return kel::usage(kUsage);
    } else if (!std::strcmp(av[i], "-addr")) {
      if (!readInt(kel::optionValue(ac, av, i), addr)) return kel::kFailure;
    } else if (!std::strcmp(av[i], "-infile")) {
      inname = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outname = kel::optionValue(ac, av, i);
    } else {
      return kel::fail("unknown argument: %s", av[i]);
    }
  }
  if (addr == 0xFFFFFFFF) return kel::usage(kUsage);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  // Only the header's count and address are used, but every word is read
  // and checked, a run at a time, so that a bad input still fails.
  int nwords;
  uint32_t daddr;
  if (!kel::checkData(inname, nwords, daddr, "Error reading input data\n")) return kel::kFailure;

  // The data length in bytes must fit its word.
  if (nwords > 0x3FFFFFFF) {
    return kel::fail("%d words are too many: their length in bytes does not fit 32 bits\n", nwords);
  }
  outData[0] = 0;
  outData[1] = 8;
  outData[2] = addr;
  outData[3] = daddr;
  outData[4] = static_cast<uint32_t>(nwords) * 4;
  outData[5] = 0;

  return kel::writeData(outname, outData, 6, 0);
}
