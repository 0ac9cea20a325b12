// bodyflip: reverse the byte order of every payload word of every section of
// a boot table; the entry word, the section headers, the closing zero word
// and whatever follows it are written back unchanged.
#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s infile outfile\n";
const kel::Help kHelp = {
    "bodyflip",
    kUsage,
    "byte-reverse the payload words of a boot table's sections",
    {{"infile", "input data file, a boot table"}, {"outfile", "output data file"}}};

const char *inname = nullptr;
const char *outname = nullptr;

int parseit(int ac, char **av) {
  if (ac != 3) return kel::usage(kUsage);
  inname = av[1];
  outname = av[2];
  return 0;
}

// Walks the sections of data[0..n) from the word after the entry word and
// byte-reverses their payload, a byte count b covering (b + 3) / 4 words. The
// walk follows the byte counts as found and stops at the first zero byte
// count or at the end of the array; a payload cut short by the end has only
// the words inside reversed. Returns the number of sections walked.
int bodyFlip(uint32_t *data, int n) {
  const uint64_t end = n < 0 ? 0 : static_cast<uint64_t>(n);
  int sections = 0;
  uint64_t p = 1;
  while (p < end && data[p] != 0) {
    // Counted wide: FFFFFFFD and above must not wrap to 0 words.
    const uint64_t secSizeWords = (static_cast<uint64_t>(data[p]) + 3) >> 2;
    const uint64_t first = p + 2;
    const uint64_t last = first + secSizeWords < end ? first + secSizeWords : end;
    if (first < last) kelEndianSwap(data + first, static_cast<int>(last - first));
    p = first + secSizeWords;
    ++sections;
  }
  return sections;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;
  return kel::rewriteWords(inname, outname, [](uint32_t *data, int n) { bodyFlip(data, n); });
}
