// wordpair: exchange the two words of each pair (0 and 1, 2 and 3, ...); an
// odd count is first made even by a zero word at the end.
#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s infile outfile\n";
const kel::Help kHelp = {"wordpair",
                         kUsage,
                         "exchange the two words of each pair in a data file",
                         {{"infile", "input data file"}, {"outfile", "output data file"}}};

// A last word without a partner stays where it is (rewritePairs pads an odd
// count, so none comes).
void exchangePairs(uint32_t *data, int nwords) {
  for (int i = 0; i + 1 < nwords; i += 2) {
    uint32_t first = data[i];
    data[i] = data[i + 1];
    data[i + 1] = first;
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (argc != 3) return kel::usage(kUsage);
  return kel::rewritePairs(argv[1], argv[2], exchangePairs);
}
