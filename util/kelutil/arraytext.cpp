// arraytext: write the words of a data file as the text of a C array
// definition, one word per line, so that an image can be compiled into a
// program.
#include <algorithm>
#include <array>
#include <cstring>

#include "kelcli.h"
#include "kelhex.h"
#include "kelutil.h"

namespace {

const char kUsage[] = "usage: %s [-h] [-varName varName] [-infile infile] [-outfile outfile]\n";
const kel::Help kHelp = {"arraytext",
                         kUsage,
                         "write the words of a data file as a C array",
                         {{"-h", "print the usage line on standard error and fail"},
                          {"-varName varName", "name of the array; default kelData"},
                          {"-infile infile", "input data file; standard input when left out"},
                          {"-outfile outfile", "output text file; standard output when left out"},
                          {"-const", "declare the array const"}}};

const char *inName = nullptr;
const char *outName = nullptr;
const char *varName = nullptr;
int iconst = 0;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-h")) {
      return kel::usage(kUsage);
    } else if (!std::strcmp(av[i], "-varName")) {
      varName = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-infile")) {
      inName = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outName = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-const")) {
      iconst = 1;
    } else {
      return kel::fail("Unknown argument- %s\n", av[i]);
    }
  }
  return 0;
}

constexpr std::size_t kElementLine = 16;  // "    0x%08x,\n"

// The element lines of count words, each with its comma; returns the end.
char *putElements(char *out, const uint32_t *data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out, "    0x", 6);
    out = kel::putHex32(out + 6, data[i]);
    std::memcpy(out, ",\n", 2);
    out += 2;
  }
  return out;
}

// Writes the array text of nwords words (1 or more) to str; false when a
// write fails.
bool writeArray(FILE *str, const uint32_t *data, int nwords) {
  const char *decl = iconst ? "const unsigned int %s[] = { \n" : "unsigned int %s[] = { \n";
  if (std::fprintf(str, decl, varName) < 0) return false;
  std::array<char, 64 * 1024> buf;
  constexpr std::size_t perChunk = sizeof buf / kElementLine;
  const std::size_t body = static_cast<std::size_t>(nwords) - 1;
  for (std::size_t i = 0; i < body; i += perChunk) {
    std::size_t count = std::min(perChunk, body - i);
    std::size_t len =
        static_cast<std::size_t>(putElements(buf.data(), data + i, count) - buf.data());
    if (std::fwrite(buf.data(), 1, len, str) != len) return false;
  }
  char last[] = "    0x00000000 };\n";
  kel::putHex32(last + 6, data[body]);
  return std::fputs(last, str) >= 0 && !std::ferror(str);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int nwords;
  uint32_t addr;
  kel::Words data = kel::readData(inName, nwords, addr, "Error reading input data\n");
  if (!data) return kel::kFailure;
  // C has no empty initializer list, and the last line needs a word.
  if (nwords == 0) return kel::fail("no data words in input\n");

  if (!varName) varName = "kelData";
  return kel::writeOutput(outName, {"Error opening output file %s\n"}, [&](FILE *str) {
    return writeArray(str, data.get(), nwords) ? 0 : kel::kFailure;
  });
}
