// textpack: turn a string of hexadecimal digits, from the command line or
// the first line of a file, into a data file loaded at 10000: every eight
// characters become one word, the first character its most significant digit.
#include <algorithm>
#include <cstring>

#include "kelcli.h"
#include "kelhex.h"
#include "kelutil.h"

namespace {

const char *string = nullptr;
const char *outf = nullptr;
int le = 0;
char iline[132];
int dataLen32 = 0;

const char kUsage[] = "usage: %s [-le] <-infile infile>|<string> [-outfile outfile]\n";

// The first line of fname into iline, at most 131 characters as fgets takes
// them, cut at its first carriage return and then at its first line feed. An
// empty file leaves iline as it was.
int readLine(const char *fname) {
  FILE *f = std::fopen(fname, "r");
  if (!f) return kel::fail("Could not open input file %s\n", fname);
  bool bad = !std::fgets(iline, sizeof iline, f) && std::ferror(f);
  std::fclose(f);
  if (bad) return kel::readError(fname);
  iline[std::strcspn(iline, "\r")] = '\0';
  iline[std::strcspn(iline, "\n")] = '\0';
  string = iline;
  return 0;
}

int parseit(int ac, char **av) {
  if (ac < 2) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-le")) {
      le = 1;
    } else if (!std::strcmp(av[i], "-infile")) {
      if (++i == ac) return kel::usage(kUsage);
      if (readLine(av[i]) != 0) return -1;
    } else if (!std::strcmp(av[i], "-outfile")) {
      outf = av[++i];  // av[ac] is null: a last "-outfile" means standard output
    } else if (!string) {
      string = av[i];
    } else {
      return kel::fail("Uknown argument %s\n", av[i]);
    }
  }
  if (!string) return kel::fail("Input string not specified\n");
  return 0;
}

// Scans text[0, len) in groups of eight characters as "%x" reads each, into
// (len + 7) / 8 words; a short last group fills the low end of its word, and
// a group with no number gives 0.
void packGroups(const char *text, std::size_t len, uint32_t *data) {
  for (std::size_t j = 0, i = 0; j < len; j += 8, ++i) {
    const char *p = text + j;
    uint32_t w;
    data[i] = kel::scanHex(p, text + std::min(j + 8, len), w) == kel::Scan::ok ? w : 0;
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argv[0]);
  if (parseit(argc, argv) != 0) return -1;

  // The string is a single argument or a 131-character line, so its word
  // count fits easily.
  std::size_t len = std::strlen(string);
  dataLen32 = static_cast<int>((len + 7) / 8);
  kel::Words data = kel::allocWords(static_cast<std::size_t>(dataLen32));
  if (!data) return kel::fail("malloc failed on %d unsigned ints\n", dataLen32);
  packGroups(string, len, data.get());

  FILE *str = outf ? std::fopen(outf, "w") : stdout;
  if (!str) return kel::fail("Failed to open %s for writing\n", outf);
  if (le) kelEndianSwap(data.get(), dataLen32);
  return kel::closeOutput(str, outf, writeKelFile(str, data.get(), dataLen32, 0x10000));
}
