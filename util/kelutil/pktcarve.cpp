// pktcarve: split a packet stream into numbered packet files, each holding
// one packet's payload words without its length word.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelcli.h"
#include "pktcarve.h"

namespace {

// Reads the whole stream into memory, checks it from end to end, and only then cuts it up, writing
// each payload straight from the input's buffer. The options reach main through globals that
// parseit sets. Every packet file gets the input's load address, whatever the packet's place in
// the stream.
const char kUsage[] = "usage: %s [-in infile] [-out prefix] [-halfrot]\n";
const kel::Help kHelp = {
    "pktcarve",
    kUsage,
    "split a packet stream into numbered packet files",
    {{"-in infile", "input data file, a packet stream; standard input when left out"},
     {"-out prefix", "packet files are prefix00.kel, prefix01.kel, ...; default pkt"},
     {"-halfrot", "exchange the halves of every payload word"}}};

const char *inname = nullptr;
const char *outname = "pkt";
int halfrot = 0;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-in")) {
      inname = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-out")) {
      // Kept before optionValue moves i on, so that the message names the option. A missing value
      // is refused because main takes the prefix's length.
      const char *option = av[i];
      if (!(outname = kel::optionValue(ac, av, i))) {
        return kel::fail("option %s needs a value\n", option);
      }
    } else if (!std::strcmp(av[i], "-halfrot")) {
      halfrot = 1;
    } else {
      return kel::fail("unrecognized options %s\n", av[i]);
    }
  }
  return 0;
}

int report(const pktcarve::Flaw &f) {
  switch (f.kind) {
    case pktcarve::Flaw::belowFour:
      return kel::fail("length word %u at word %d is below 4\n", f.segLen, f.idx);
    case pktcarve::Flaw::notWhole:
      return kel::fail("length word %u at word %d is not a multiple of 4\n", f.segLen, f.idx);
    default:
      return kel::fail("packet of %u bytes at word %d runs past the end of the input\n", f.segLen,
                       f.idx);
  }
}

// The name of packet i, "%s%02d.kel", into outst: it has room for the
// prefix of any length and 16 more characters, enough for the number, ".kel"
// and the NUL.
void packetName(char *outst, int i) {
  std::sprintf(outst, "%s%02d.kel", outname, i);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int inLen;
  uint32_t addr;
  kel::Words inData = kel::readData(inname, inLen, addr, "Error reading input data\n");
  if (!inData) return kel::kFailure;

  // A malformed stream leaves no packet file behind.
  const pktcarve::Flaw f = pktcarve::checkPackets(inData.get(), inLen);
  if (f.kind != pktcarve::Flaw::none) return report(f);

  char *outst = static_cast<char *>(std::malloc(std::strlen(outname) + 16));
  if (!outst) return kel::fail("out of memory for the names of the packet files\n");
  const bool written = pktcarve::carvePackets(
      inData.get(), inLen, halfrot != 0, [&](int i, const uint32_t *payload, int count) {
        packetName(outst, i);
        return kel::writeData(outst, payload, count, addr) == 0;
      });
  std::free(outst);
  return written ? 0 : kel::kFailure;
}
