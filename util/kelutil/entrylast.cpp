// entrylast: turn a boot table into a section stream: the entry word dropped,
// the section that holds the entry address moved to the end, two zero words
// closing the stream; optionally byte-reversing headers or payload on the way.
#include <cstring>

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

uint32_t swap(uint32_t x) {
  return x >> 24 | (x >> 8 & 0xFF00) | (x << 8 & 0xFF0000) | x << 24;
}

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

struct Stream {
  enum Fault {
    none,
    noEntryWord,
    pastEnd,
    noClosingZero,
    noEntrySection,
    entryTwice,
    afterClosingZero,
  } fault;
  uint32_t at;      // word index of the fault
  uint32_t before;  // the first section holding the entry, or the closing zero word
  // Without a fault, as word indexes: the entry section, the word after it,
  // and the closing zero.
  uint32_t entry, entryEnd, closing;
};

struct Flags {
  bool hdr, data;
};

// Byte-reverses in place what the options ask of the section whose byte
// count is w[s]; the caller has checked that all of it lies inside the input.
void swapSection(uint32_t *w, uint64_t s, Flags swaps) {
  const uint32_t payload = w[s] >> 2;
  if (swaps.hdr) {
    w[s] = swap(w[s]);
    w[s + 1] = swap(w[s + 1]);
  }
  if (swaps.data) {
    for (uint32_t i = 0; i < payload; ++i) w[s + 2 + i] = swap(w[s + 2 + i]);
  }
}

// Walks the boot table inData[0..n), byte-reversing its sections in place as
// the options ask, and finds where the section stream's parts stand in it:
// the sections in order, but the one that holds the entry address, which is
// held back to go at the end. Refused, after every fault the walk itself
// finds: a second section holding the entry address, which would have to be
// left out, and a word other than 0 after the closing zero, which would be
// lost; the zero words that entryprefix leaves there are dropped.
Stream entryLast(uint32_t *inData, int n, Flags swaps) {
  if (n < 1) return {Stream::noEntryWord, 0, 0, 0, 0, 0};
  Stream r{Stream::none, 0, 0, 0, 0, 0};
  const uint32_t entry = inData[0];
  const uint64_t end = static_cast<uint64_t>(n);
  uint64_t idx = 1;
  bool found = false;
  Stream twice = r;
  for (;;) {
    if (idx >= end) return {Stream::noClosingZero, static_cast<uint32_t>(idx), 0, 0, 0, 0};
    const uint32_t b = inData[idx];
    if (b == 0) break;
    const uint64_t next = idx + 2 + (b >> 2);
    if (next > end) return {Stream::pastEnd, static_cast<uint32_t>(idx), 0, 0, 0, 0};
    const uint32_t a = inData[idx + 1];
    // E - A < B rather than A <= E < A + B: the sum wraps to 0 for a section
    // that ends at FFFFFFFF, which could then never hold the entry. A range
    // past FFFFFFFF goes on from 0.
    if (entry - a < b) {
      if (!found) {
        found = true;
        r.entry = static_cast<uint32_t>(idx);
        r.entryEnd = static_cast<uint32_t>(next);
      } else if (twice.fault == Stream::none) {
        twice = {Stream::entryTwice, static_cast<uint32_t>(idx), r.entry, 0, 0, 0};
      }
    }
    swapSection(inData, idx, swaps);
    idx = next;
  }
  if (!found) return {Stream::noEntrySection, entry, 0, 0, 0, 0};
  if (twice.fault != Stream::none) return twice;
  r.closing = static_cast<uint32_t>(idx);
  for (uint64_t k = idx + 1; k < end; ++k) {
    if (inData[k] != 0)
      return {Stream::afterClosingZero, static_cast<uint32_t>(k), r.closing, 0, 0, 0};
  }
  return r;
}

const uint32_t kClosingZeros[2] = {0, 0};

// The section stream of a walk without a fault, as parts of the table's own
// words: the sections before the entry section, those after it, the entry
// section, the two closing zeros.
void streamParts(const uint32_t *inData, const Stream &s, kel::Piece parts[4]) {
  parts[0] = {inData + 1, s.entry - 1u};
  parts[1] = {inData + s.entryEnd, s.closing - s.entryEnd};
  parts[2] = {inData + s.entry, s.entryEnd - s.entry};
  parts[3] = {kClosingZeros, 2};
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int n;
  uint32_t addr;
  kel::Words inData(openReadCloseKelFile(inFile, &n, &addr));
  if (!inData) return kel::readError(inFile);

  // The stream is written straight from the table's words, reordered as it
  // goes out, so no second array is needed.
  Stream s = entryLast(inData.get(), n, {swapHdr == 1, swapData == 1});
  switch (s.fault) {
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
  streamParts(inData.get(), s, parts);
  kel::Output out;
  if (!out.open(outFile)) return kel::writeError(outFile);
  return kel::finishOutput(out, outFile, kel::writeKelPieces(out.get(), parts, 4, addr));
}
