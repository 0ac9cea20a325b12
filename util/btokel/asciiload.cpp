// asciiload: turn an ASCII-hex byte file (a line skipped, an address line,
// then bytes as pairs of hexadecimal digits) into a data file holding a boot
// table of one section for those bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asciiload.h"
#include "kelhelp.h"
#include "kelio.h"

namespace {

using asciiload::kMaxBytes;

const char kUsage[] = "usage: %s [-swap] infile outfile\n";
const kel::Help kHelp = {
    "asciiload",
    kUsage,
    "turn an ASCII-hex byte file into a boot table of one section",
    {{"-swap", "pack the bytes little-endian, the first of four least significant"},
     {"infile", "the ASCII-hex byte file: a title line, an address line, digit pairs"},
     {"outfile", "output data file"}}};

// parseit sets the names and swap, and readBFile sets sectAddress, before main uses them for the
// output.
const char *infile = nullptr;
const char *outfile = nullptr;
int swap = 0;
uint32_t sectAddress = 0;

// The first word that is not -swap becomes infile, the second outfile, and a third is refused;
// -swap may stand anywhere among them. Returns 0 only when both names are set.
int parseit(int ac, char **av) {
  if (ac == 1) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-swap")) {
      swap = 1;
    } else if (!infile) {
      infile = av[i];
    } else if (!outfile) {
      outfile = av[i];
    } else {
      return kel::fail("unknown arg %s\n", av[i]);
    }
  }
  if (!infile) return kel::fail("input file not specified\n");
  if (!outfile) return kel::fail("output file not specified\n");
  return 0;
}

// Runs readBytes, the address going to sectAddress, and gives each failure
// its message. Returns the number of bytes stored, or -1.
int readBFile(asciiload::ByteReader &s, unsigned char *data, uint32_t maxSize) {
  using asciiload::Read;
  uint32_t byteCount = 0;
  switch (asciiload::readBytes(s, data, maxSize, sectAddress, byteCount)) {
    case Read::ok:
      break;
    case Read::cannotRead:
      return kel::readError(infile);
    case Read::noAddress:
      return kel::fail("no address on line 2 of %s\n", infile);
    case Read::addressTooWide:
      return kel::fail("address on line 2 of %s does not fit 32 bits\n", infile);
    case Read::tooManyBytes:
      // byteCount equals maxSize here, so adding 1 counts the byte that did not fit: 6291457 for a
      // full buffer of 6291456.
      std::fprintf(stderr, "Max input array size exceeded, byteCount %d\n",
                   static_cast<int>(byteCount) + 1);
      return kel::kFailure;
  }
  return static_cast<int>(byteCount);
}

}  // namespace

int main(int argc, char **argv) {
  kel::startIo(argv[0]);
  // Comes before parseit, which would take any word but -swap as a file name.
  kel::answerHelp(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  kel::Input in;
  if (!in.open(infile)) return kel::readError(infile, "Could not open file %s for reading\n");
  auto *dataSet1 = static_cast<unsigned char *>(std::malloc(kMaxBytes));
  if (!dataSet1) return kel::fail("Malloc failure\n");
  // Static, so that its 65536-byte block buffer stays off the stack.
  static asciiload::ByteReader input;
  input.s = in.get();
  const int inSize = readBFile(input, dataSet1, kMaxBytes);
  in.close();
  // Bad input ends the run here, before outfile is opened, so an existing output file is left as
  // it was.
  if (inSize < 0) {
    std::free(dataSet1);
    return kel::kFailure;
  }

  kel::Output out;
  if (!out.open(outfile)) {
    std::free(dataSet1);
    if (kel::closedAtStart(1, outfile)) return kel::writeError(outfile);
    std::fprintf(stderr, "%s error: Could not open output file %s\n", kel::name(), outfile);
    return kel::kFailure;
  }
  // writeTable reads dataSet1 directly, so the buffer is freed only afterwards. A failed write
  // goes to finish as kFailure, and what finish returns is the exit status.
  const bool written = asciiload::writeTable(out.get(), dataSet1, inSize, sectAddress, swap != 0);
  std::free(dataSet1);
  return out.finish(written ? 0 : kel::kFailure);
}
