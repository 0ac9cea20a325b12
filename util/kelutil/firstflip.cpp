// firstflip: reverse the byte order of a data file's first word, the entry
// word of a boot table; every other word is written back unchanged.
#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s infile outfile\n";
const kel::Help kHelp = {"firstflip",
                         kUsage,
                         "byte-reverse the first word of a data file",
                         {{"infile", "input data file"}, {"outfile", "output data file"}}};

const char *inname = nullptr;
const char *outname = nullptr;

// The entry word is the input's first word, in whichever run it comes.
class FlipFirst : public kel::Rewrite {
  bool change(uint32_t *data, std::size_t n, uint64_t at) override {
    if (at == 0) kelEndianSwap(data, n < 1 ? 0 : 1);
    return true;
  }
};

int parseit(int ac, char **av) {
  if (ac != 3) return kel::usage(kUsage);
  inname = av[1];
  outname = av[2];
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;
  FlipFirst flip;
  return kel::rewrite(inname, outname, flip);
}
