// entryprefix: turn a section stream back into a boot table by putting an
// entry word in front of its words, which are copied unchanged.
#include <cstring>
#include <utility>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-entry entryAddr] infile outfile\n";
const kel::Help kHelp = {"entryprefix",
                         kUsage,
                         "put an entry word in front of a section stream",
                         {{"-entry entryAddr", "the entry word; default the input's load address"},
                          {"infile", "the section stream; standard input when left out"},
                          {"outfile", "the boot table; standard output when left out"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
uint32_t entry = 0xFFFFFFFF;  // FFFFFFFF: not given, take the input's load address

bool parseInt(const char *s, const char *option, uint32_t &value) {
  return kel::numberArg(s, option, value);
}

int parseit(int ac, char **av) {
  if (ac <= 2) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-entry")) {
      const char *option = av[i];
      if (!parseInt(kel::optionValue(ac, av, i), option, entry)) return kel::kFailure;
    } else if (!infile) {
      infile = av[i];
    } else if (!outfile) {
      outfile = av[i];
    } else {
      return kel::fail("uknown command line argument %s\n", av[i]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int size;
  uint32_t addr;
  kel::Words data = kel::readData(infile, size, addr, "Failed to open input file %s\n");
  if (!data) return kel::kFailure;
  if (entry == 0xFFFFFFFF) entry = addr;

  // The reader's counts stay below 80000000; so must the one written.
  if (size >= 0x7FFFFFFF) return kel::fail("%d words and the entry word are too many\n", size);
  kel::Words datab = std::move(data);
  if (!kel::growAround(datab, size, 1, 0)) {
    return kel::fail("Failed on malloc of %d ints\n", size + 1);
  }
  datab[0] = entry;

  return kel::writeData(outfile, datab.get(), size + 1, addr);
}
