// quadrev: reverse the four halfwords of each pair of words, as if the pair
// were one 64-bit value; an odd count is first made even by a zero word.
#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s infile outfile\n";
const kel::Help kHelp = {"quadrev",
                         kUsage,
                         "reverse the four halfwords of each pair of words in a data file",
                         {{"infile", "input data file"}, {"outfile", "output data file"}}};

uint32_t halves(uint32_t w) {
  return (w << 16) | (w >> 16);
}

// h0 h1 | h2 h3 becomes h3 h2 | h1 h0. A last word without a partner stays
// as it is (rewritePairs pads an odd count, so none comes).
void reverseQuads(uint32_t *data, int nwords) {
  for (int i = 0; i + 1 < nwords; i += 2) {
    uint32_t a = data[i];
    uint32_t b = data[i + 1];
    data[i] = halves(b);
    data[i + 1] = halves(a);
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (argc != 3) return kel::usage(kUsage);
  return kel::rewritePairs(argv[1], argv[2], reverseQuads);
}
