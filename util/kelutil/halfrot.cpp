// halfrot: exchange the upper and lower halves of every data word.
//
// Both files are opened while the command line is parsed, in the order the
// options stand.
#include <sys/stat.h>

#include <cstring>

#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-in infile] [-out outfile]\n";
const kel::Help kHelp = {
    "halfrot",
    kUsage,
    "exchange the halves of every data word",
    {{"-in infile", "input data file; standard input when left out"},
     {"-out outfile", "output data file, not the input; standard output when left out"}}};

FILE *fin = nullptr;
FILE *fout = nullptr;
kel::Input inFile;    // opened for fin
kel::Output outFile;  // opened for fout
const char *outName = nullptr;

// The same file as input and output is refused, as it always was: by the
// same name, or as one existing file under two names.
bool sameFile(const char *in, const char *out) {
  if (!std::strcmp(in, out)) return true;
  struct stat a, b;
  return stat(in, &a) == 0 && stat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int parseit(int argc, char **argv) {
  // Compare the first "-in" and "-out" names, the ones the loop below takes,
  // before anything is opened.
  const char *in = nullptr, *out = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-in")) {
      if (!in) in = argv[i + 1];
    } else if (!std::strcmp(argv[i], "-out")) {
      if (!out) out = argv[i + 1];
    } else {
      break;
    }
  }
  if (in && out && sameFile(in, out))
    return kel::fail("input and output are the same file %s\n", out);

  for (int i = 1; i < argc; ++i) {
    const char *option = argv[i];
    if (!std::strcmp(option, "-in")) {
      const char *value = kel::optionValue(argc, argv, i);
      if (fin || !value) return kel::usage(kUsage);
      if (!inFile.open(value)) return kel::readError(value, "Failed to open input file %s\n");
      fin = inFile.get();
    } else if (!std::strcmp(option, "-out")) {
      const char *value = kel::optionValue(argc, argv, i);
      if (fout || !value) return kel::usage(kUsage);
      if (!outFile.open(value)) return kel::writeError(value, "Failed to open output file %s\n");
      fout = outFile.get();
      outName = value;
    } else {
      return kel::usage(kUsage);
    }
  }
  if (!fin) {
    if (!inFile.open(nullptr)) return kel::readError(nullptr);
    fin = inFile.get();
  }
  if (!fout) {
    if (!outFile.open(nullptr)) return kel::writeError(nullptr);
    fout = outFile.get();
  }
  return 0;
}

class HalvesExchanged : public kel::Rewrite {
  bool change(uint32_t *data, std::size_t n, uint64_t) override {
    kelHalfrot(data, static_cast<int>(n));
    return true;
  }
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  // After a failure in parseit, inFile and outFile close at exit, and the
  // output removes its unfinished file.
  if (parseit(argc, argv) != 0) return kel::kFailure;

  HalvesExchanged halves;
  return kel::rewrite(inFile, outFile, halves, "readKelFile failed t read the input file\n");
}
