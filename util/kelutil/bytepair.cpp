// bytepair: exchange the two bytes inside each 16-bit half of every word,
// b3 b2 b1 b0 becoming b2 b3 b0 b1; the halves keep their places.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-infile infile] [-outfile outfile]\n";
const kel::Help kHelp = {"bytepair",
                         kUsage,
                         "exchange the two bytes of each halfword in a data file",
                         {{"-infile infile", "input data file; standard input when left out"},
                          {"-outfile outfile", "output data file; standard output when left out"}}};

const char *infile = nullptr;
const char *outfile = nullptr;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-infile")) {
      infile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outfile = kel::optionValue(ac, av, i);
    } else {
      return kel::usage(kUsage);
    }
  }
  return 0;
}

void swapHalfwordBytes(uint32_t *data, int dlen) {
  for (int i = 0; i < dlen; ++i) {
    uint32_t v = data[i];
    data[i] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  }
}

class SwapBytes : public kel::Rewrite {
  bool change(uint32_t *data, std::size_t n, uint64_t) override {
    swapHalfwordBytes(data, static_cast<int>(n));
    return true;
  }
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  SwapBytes swap;
  return kel::rewrite(infile, outfile, swap, "Data read error\n");
}
