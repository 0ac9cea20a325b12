// textdump: print the words of a data file as one unbroken string of
// hexadecimal digits, two per byte, in the byte order chosen, with no line
// end. textpack reads the string back.
#include <algorithm>
#include <array>
#include <cstring>

#include "kelcli.h"
#include "kelhex.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [kelfile] [-le | -be]\n";
const kel::Help kHelp = {"textdump",
                         kUsage,
                         "print the words of a data file as a string of hexadecimal digits",
                         {{"kelfile", "input data file; standard input when left out"},
                          {"-le", "least significant byte of each word first, the default"},
                          {"-be", "most significant byte first"}}};

int endian = 1;  // 1: least significant byte first
const char *fname = nullptr;

int parseit(int ac, char **av) {
  if (ac == 0) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-le")) {
      endian = 1;
    } else if (!std::strcmp(av[i], "-be")) {
      endian = 0;
    } else if (!fname) {
      fname = av[i];
    } else {
      return kel::fail("unknown argument %s\n", av[i]);
    }
  }
  return 0;
}

// Eight digits per word, most significant first; returns the end.
char *putWords(char *out, const uint32_t *data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out = kel::putHex32(out, data[i]);
  return out;
}

// Writes the digits of the words to str, byte-reversing the words in place
// first for -le (the default). Returns 0, or -1 when a write fails.
int writeDigits(FILE *str, uint32_t *data, int dataLenWords) {
  if (endian) kelEndianSwap(data, dataLenWords);
  std::array<char, 64 * 1024> buf;
  constexpr std::size_t perChunk = sizeof buf / 8;
  const auto total = static_cast<std::size_t>(dataLenWords);
  for (std::size_t i = 0; i < total; i += perChunk) {
    std::size_t count = std::min(perChunk, total - i);
    std::size_t len = static_cast<std::size_t>(putWords(buf.data(), data + i, count) - buf.data());
    if (std::fwrite(buf.data(), 1, len, str) != len) return kel::kFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // With argc 0 there is no program name: start() takes kHelp's, which the
  // usage line then prints.
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int dataLenWords;
  uint32_t addr;
  kel::Words data = kel::readData(fname, dataLenWords, addr, "Failed to read input data\n");
  if (!data) return kel::kFailure;
  return kel::writeOutput(nullptr, {},
                          [&](FILE *str) { return writeDigits(str, data.get(), dataLenWords); });
}
