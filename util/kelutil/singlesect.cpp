// singlesect: wrap an image's words into a boot table of one section:
// entry word, byte count, load address, the words, and the closing zero.
#include <cstring>
#include <utility>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char *infile = nullptr;
const char *outfile = nullptr;
uint32_t blobAddr = 0xFFFFFFFF;  // FFFFFFFF: not given, take the input's load address
uint32_t entryAddr = 0xFFFFFFFF;

bool pword(const char *c, const char *option, uint32_t &value) {
  return kel::numberArg(c, option, value);
}

int parseit(int ac, char **av) {
  if (ac == 1) {
    return kel::usage(
        "usage: %s [-blobAddr blobAddr] [-entryAddr entryAddr] [-infile inputfile] "
        "[-outfile outputfile]\n");
  }
  for (int i = 1; i < ac; i += 2) {
    const char *value = av[i + 1];  // av[ac] is null: a last option gets none
    if (!std::strcmp(av[i], "-blobAddr")) {
      if (!pword(value, av[i], blobAddr)) return -1;
    } else if (!std::strcmp(av[i], "-entryAddr")) {
      if (!pword(value, av[i], entryAddr)) return -1;
    } else if (!std::strcmp(av[i], "-infile")) {
      infile = value;
    } else if (!std::strcmp(av[i], "-outfile")) {
      outfile = value;
    } else {
      return kel::fail("unknown option: %s\n", av[i]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argv[0]);
  if (parseit(argc, argv) != 0) return -1;

  kel::File in(infile, "r");
  FILE *str = infile ? in.get() : stdin;
  if (!str) return kel::fail("Failed to open input file %s\n", infile);
  int n1;
  uint32_t addr;
  kel::Words d1(readKelFile(str, &n1, &addr));
  in.close();
  if (!d1) return kel::readError(infile);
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

  kel::File out(outfile, "w");
  str = outfile ? out.get() : stdout;
  if (!str) return kel::fail("Failed to open output file %s\n", outfile);
  return kel::closeOutput(out, outfile, writeKelFile(str, d2.get(), n2, blobAddr));
}
