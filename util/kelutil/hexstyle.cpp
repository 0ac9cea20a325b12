// hexstyle: write a data file out again unchanged in value, its hexadecimal
// digits all lower case (the default) or all upper case.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-h] [-upper | -lower] [-in kelInFile] [-out kelOutFile]\n";
const kel::Help kHelp = {"hexstyle",
                         kUsage,
                         "rewrite a data file in lower- or upper-case hexadecimal",
                         {{"-h", "print the usage line on standard error and fail"},
                          {"-upper", "write upper-case digits"},
                          {"-lower", "write lower-case digits, the default"},
                          {"-in kelInFile", "input data file; standard input when left out"},
                          {"-out kelOutFile", "output data file; standard output when left out"}}};

int ccase = 1;  // 1: lower case, 0: upper case
const char *inName = nullptr;
const char *outName = nullptr;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-h")) {
      return kel::usage(kUsage);
    } else if (!std::strcmp(av[i], "-upper")) {
      ccase = 0;
    } else if (!std::strcmp(av[i], "-lower")) {
      ccase = 1;
    } else if (!std::strcmp(av[i], "-in")) {
      inName = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-out")) {
      outName = kel::optionValue(ac, av, i);
    } else {
      return kel::fail("%s not expected on command line\n", av[i]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  // The words stay as they are; only the case of their digits changes.
  kel::Rewrite same;
  same.upper = ccase == 0;
  return kel::rewrite(
      inName, outName, same,
      {"Error - failed to open input file %s\n", "Error reading KEL input data file\n"},
      {"Error - failed to open output file %s\n"});
}
