// pktcarve: split a packet stream into numbered packet files, each holding
// one packet's payload words without its length word.
#include <cstdint>
#include <cstring>
#include <string>

#include "kelcli.h"
#include "kelutil.h"

namespace {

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

void doHalfrot(uint32_t *data, int nwords) {
  kelHalfrot(data, nwords);
}

// Where a packet stream goes wrong, at the length word with index idx.
struct Fault {
  enum Kind { none, belowFour, notWhole, pastEnd } kind = none;
  int idx = 0;
  uint32_t len = 0;
};

// Checks that the packets, each a whole number of words and at least its
// length word, tile the words exactly; the first fault found, or none.
Fault checkPackets(const uint32_t *data, int nwords) {
  for (int64_t idx = 0; idx < nwords;) {
    const uint32_t segLen = data[idx];
    Fault f{Fault::none, static_cast<int>(idx), segLen};
    if (segLen < 4)
      f.kind = Fault::belowFour;
    else if (segLen % 4 != 0)
      f.kind = Fault::notWhole;
    else if (idx + (segLen >> 2) > nwords)
      f.kind = Fault::pastEnd;
    if (f.kind != Fault::none) return f;
    idx += segLen >> 2;
  }
  return Fault{};
}

int report(const Fault &f) {
  switch (f.kind) {
    case Fault::belowFour:
      return kel::fail("length word %u at word %d is below 4\n", f.len, f.idx);
    case Fault::notWhole:
      return kel::fail("length word %u at word %d is not a multiple of 4\n", f.len, f.idx);
    default:
      return kel::fail("packet of %u bytes at word %d runs past the end of the input\n", f.len,
                       f.idx);
  }
}

// "%s%02d.kel" with no limit on the prefix's length.
void packetName(std::string &name, int i) {
  name.assign(outname);
  if (i < 10) name += '0';
  name += std::to_string(i);
  name += ".kel";
}

// Cuts a checked stream into its packets in stream order, the payload's halves
// exchanged first with "-halfrot"; put(i, payload, count) writes packet i and
// returns false to end the walk there.
template <typename Put>
bool carvePackets(uint32_t *data, int nwords, Put put) {
  for (int idx = 0, i = 0; idx < nwords; ++i) {
    const uint32_t segLen = data[idx];
    const int count = static_cast<int>((segLen - 1) >> 2);
    uint32_t *payload = data + idx + 1;
    if (halfrot) doHalfrot(payload, count);
    if (!put(i, payload, count)) return false;
    idx += static_cast<int>(segLen >> 2);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int inLen;
  uint32_t addr;
  kel::Words inData(openReadCloseKelFile(inname, &inLen, &addr));
  if (!inData) return kel::fail("Error reading input data\n");

  // A malformed stream leaves no packet file behind.
  const Fault f = checkPackets(inData.get(), inLen);
  if (f.kind != Fault::none) return report(f);

  std::string outst;
  const bool written =
      carvePackets(inData.get(), inLen, [&](int i, const uint32_t *payload, int count) {
        packetName(outst, i);
        return openWriteCloseKelFile(outst.c_str(), payload, count, addr) == 0;
      });
  return written ? 0 : kel::writeError(outst.c_str());
}
