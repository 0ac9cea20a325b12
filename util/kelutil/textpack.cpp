// textpack: turn a string of hexadecimal digits, from the command line or
// the first line of a file, into a data file loaded at 0x10000. Every eight
// characters become one word, the first character its most significant digit.
#include <cstring>
#include <memory>

#include "kelcli.h"
#include "textpack.h"

namespace {

const char kUsage[] = "usage: %s [-le] <-infile infile>|<string> [-outfile outfile]\n";
const kel::Help kHelp = {"textpack",
                         kUsage,
                         "turn a string of hexadecimal digits into data words",
                         {{"-le", "byte-reverse every word"},
                          {"-infile infile", "take the string from the first line of infile"},
                          {"string", "the digits, eight to a word"},
                          {"-outfile outfile", "output data file; standard output when left out"}}};

struct FreeLine {
  void operator()(char *p) const noexcept { std::free(p); }
};

const char *string = nullptr;
const char *outf = nullptr;
int le = 0;
std::unique_ptr<char, FreeLine> iline;  // the first line of the "-infile" file
int dataLen32 = 0;

// Reads the first line of fname into iline, whole however long it is
// (textdump prints its string as one line), and cuts it at its first
// carriage return and then at its first line feed. An empty file leaves
// iline as it was.
int readLine(const char *fname) {
  kel::Input in;
  if (!in.open(fname)) return kel::readError(fname, "Could not open input file %s\n");
  char *line = nullptr;
  std::size_t cap = 0;
  const bool got = getline(&line, &cap, in.get()) >= 0;
  // Short of the end of the file, no line means a read error or no memory.
  const bool bad = !got && !std::feof(in.get());
  if (got)
    iline.reset(line);
  else
    std::free(line);
  if (!in.close() || bad) return kel::readError(fname);
  if (iline) {
    char *l = iline.get();
    l[std::strcspn(l, "\r")] = '\0';
    l[std::strcspn(l, "\n")] = '\0';
  }
  string = iline ? iline.get() : "";
  return 0;
}

int parseit(int ac, char **av) {
  if (ac < 2) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-le")) {
      le = 1;
    } else if (!std::strcmp(av[i], "-infile")) {
      if (++i == ac) return kel::usage(kUsage);
      if (readLine(av[i]) != 0) return kel::kFailure;
    } else if (!std::strcmp(av[i], "-outfile")) {
      outf = kel::optionValue(ac, av, i);  // none: standard output
    } else if (!string) {
      string = av[i];
    } else {
      return kel::fail("Uknown argument %s\n", av[i]);
    }
  }
  if (!string) return kel::fail("Input string not specified\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  // The word count must stay one that a data file can hold.
  std::size_t len = std::strlen(string);
  if ((len + 7) / 8 >= 0x80000000u) {
    return kel::fail("%zu characters make more words than a data file holds\n", len);
  }
  dataLen32 = static_cast<int>((len + 7) / 8);
  kel::Words data = kel::allocWords(static_cast<std::size_t>(dataLen32));
  if (!data) return kel::fail("malloc failed on %d unsigned ints\n", dataLen32);
  textpack::packGroups(string, len, data.get());

  if (le) kelEndianSwap(data.get(), dataLen32);
  return kel::writeData(outf, data.get(), dataLen32, 0x10000, {"Failed to open %s for writing\n"});
}
