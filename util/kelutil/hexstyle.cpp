// hexstyle: write a data file out again unchanged in value, its hexadecimal
// digits all lower case (the default) or all upper case.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

int ccase = 1;  // 1: lower case, 0: upper case
const char *inName = nullptr;
const char *outName = nullptr;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    // av[ac] is null: "-in" or "-out" given last names no file, so the
    // standard stream is used.
    if (!std::strcmp(av[i], "-h")) {
      return kel::usage("usage: %s [-h] [-upper | -lower] [-in kelInFile] [-out kelOutFile]\n");
    } else if (!std::strcmp(av[i], "-upper")) {
      ccase = 0;
    } else if (!std::strcmp(av[i], "-lower")) {
      ccase = 1;
    } else if (!std::strcmp(av[i], "-in")) {
      inName = av[++i];
    } else if (!std::strcmp(av[i], "-out")) {
      outName = av[++i];
    } else {
      return kel::fail("%s not expected on command line\n", av[i]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argv[0]);
  if (parseit(argc, argv) != 0) return -1;

  FILE *str = inName ? std::fopen(inName, "r") : stdin;
  if (!str) return kel::fail("Error - failed to open input file %s\n", inName);
  int n;
  uint32_t addr;
  kel::Words d(readKelFile(str, &n, &addr));
  if (inName) std::fclose(str);
  if (!d) return kel::fail("Error reading KEL input data file\n");

  str = outName ? std::fopen(outName, "w") : stdout;
  if (!str) return kel::fail("Error - failed to open output file %s\n", outName);
  auto write = ccase == 1 ? writeKelFile : writeKelFileUp;
  return kel::closeOutput(str, outName, write(str, d.get(), n, addr));
}
