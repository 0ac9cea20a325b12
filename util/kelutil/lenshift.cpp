// lenshift: move the low half of every block's length word into its upper
// half, leaving 0 below; all other words pass unchanged.
#include <cstring>

#include "kelcli.h"
#include "lenshift.h"

namespace {

// Collects the file names into globals, then passes a ShiftLengths to kel::rewrite, which takes
// the data from input to output. ShiftLengths leaves the stepping to a lenshift::Walk, whose
// record of a bad length word supplies the error message.
const char kUsage[] = "usage: %s [-h] [-infile inname] [-outfile outname]\n";
const kel::Help kHelp = {"lenshift",
                         kUsage,
                         "move the length of every block into the upper half of its word",
                         {{"-h", "print the usage line on standard error and fail"},
                          {"-infile inname", "the block stream; standard input when left out"},
                          {"-outfile outname", "output data file; standard output when left out"}}};

const char *inName = nullptr;
const char *outName = nullptr;

class ShiftLengths : public kel::Rewrite {
  bool change(uint32_t *data, std::size_t n, uint64_t at) override { return walk.run(data, n, at); }
  int refuse() override {
    // The walk sets both values just before change() returns false; the index is cast to match %u.
    return kel::fail("length word %u at word %u is below 4\n", walk.badLength,
                     static_cast<unsigned>(walk.bad));
  }
  // Carries the index of the next length word from one run to the next, so a block may span runs.
  // A length of 12 becomes 0x000C0000 and moves the walk 3 words on.
  lenshift::Walk walk;
};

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

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  ShiftLengths shift;
  return kel::rewrite(inName, outName, shift, "error reading input file\n");
}
