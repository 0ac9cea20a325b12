// entrylast: turn a boot table into a section stream: the entry word dropped,
// the section that holds the entry address moved to the end, two zero words
// closing the stream; optionally byte-reversing headers or payload on the way.
#include <cstring>

#include "entrylast.h"
#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s [-swapData] [-swapHdr] -infile <input file> -outfile <output file>\n";
const kel::Help kHelp = {
    "entrylast",
    kUsage,
    "turn a boot table into a section stream with the entry section last",
    {{"-swapData", "byte-reverse every payload word"},
     {"-swapHdr", "byte-reverse every section's byte count and address"},
     {"-infile <input file>", "input data file, a boot table; required"},
     {"-outfile <output file>", "output data file, a section stream; required"}}};

const char *inFile = nullptr;
const char *outFile = nullptr;
int swapData = 0;
int swapHdr = 0;

int parseit(int ac, char **av) {
  if (ac <= 4) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-infile")) {
      inFile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outFile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-swapData")) {
      swapData = 1;
    } else if (!std::strcmp(av[i], "-swapHdr")) {
      swapHdr = 1;
    } else {
      return kel::fail("arg parse error at %s\n", av[i]);
    }
  }
  if (!inFile) return kel::fail("input file not specified\n");
  if (!outFile) return kel::fail("output file not specified\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int n;
  uint32_t addr;
  kel::Words inData = kel::readData(inFile, n, addr);
  if (!inData) return kel::kFailure;

  // The stream is written straight from the table's words, reordered as it
  // goes out, so no second array is needed.
  using entrylast::Stream;
  const Stream s = entrylast::entryLast(inData.get(), n, {swapHdr == 1, swapData == 1});
  switch (s.flaw) {
    case Stream::none:
      break;
    case Stream::noEntryWord:
      return kel::fail("input holds no entry word\n");
    case Stream::pastEnd:
      return kel::fail("section at word %u runs past the last word\n", s.at);
    case Stream::noClosingZero:
      return kel::fail("no closing zero word at word %u\n", s.at);
    case Stream::noEntrySection:
      return kel::fail("no section holds the entry address 0x%08x\n", s.at);
    case Stream::entryTwice:
      return kel::fail("sections at words %u and %u both hold the entry address 0x%08x\n", s.before,
                       s.at, inData[0]);
    case Stream::afterClosingZero:
      return kel::fail("word %u after the closing zero word at word %u is not 0\n", s.at, s.before);
  }
  kel::Piece parts[4];
  entrylast::streamParts(inData.get(), s, parts);
  return kel::writeData(outFile, parts, 4, addr);
}
