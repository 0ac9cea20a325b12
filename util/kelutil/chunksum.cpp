// chunksum: cut an image's words into blocks of one size in bytes, each
// opened by a header word with the size in its upper half and a 16-bit ones'
// complement checksum over the whole block in its lower half.
#include <cstring>

#include "chunksum.h"
#include "kelcli.h"

namespace {

const char kUsage[] = "usage: %s blockSizeBytes [-infile infile] [-outfile outfile]\n";
const kel::Help kHelp = {"chunksum",
                         kUsage,
                         "cut an image into blocks that each carry a checksum",
                         {{"blockSizeBytes", "block size, header word included: 8 to 65532, by 4"},
                          {"-infile infile", "input data file; standard input when left out"},
                          {"-outfile outfile", "output data file; standard output when left out"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
int32_t blockSizeBytes = 0;  // 0: not given

// Text that holds no number, or a number that does not fit, reads as 0,
// which means not given.
uint32_t readArg(const char *c) {
  uint32_t v;
  return kel::scanNumber(c, v) ? v : 0;
}

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-infile")) {
      infile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outfile = kel::optionValue(ac, av, i);
    } else {
      blockSizeBytes = static_cast<int32_t>(readArg(av[i]));
    }
  }
  if (blockSizeBytes == 0) return kel::usage(kUsage);
  if (blockSizeBytes & 3) return kel::fail("blocSizeBytes must be a multiple of 4 bytes\n");
  // Room for the header word and one payload word, and a size that fits the
  // header's 16-bit field.
  if (blockSizeBytes < 8) return kel::fail("blockSizeBytes must be at least 8\n");
  if (blockSizeBytes >= 65536) return kel::fail("blockSizeBytes must be below 65536\n");
  return 0;
}

// The input's words cut into blocks as they come: as many blocks as the
// words need. Their word count must still be one a data file can hold.
class Cut : public kel::Rewrite {
  bool plan(uint32_t &, uint32_t &count) override {
    inLengthWords = static_cast<int>(count);
    const int64_t payload = blockSizeBytes / 4 - 1;
    const int64_t nblocks = (inLengthWords + payload - 1) / payload;
    const int64_t words = nblocks * (blockSizeBytes / 4);
    if (words > 0x7FFFFFFF) return false;
    count = static_cast<uint32_t>(words);
    return true;
  }
  void put(kel::WordSink &out, const uint32_t *w, std::size_t n) override { blocks.add(w, n, out); }
  void end(kel::WordSink &out) override { blocks.finish(out); }
  int refuse() override {
    return kel::fail("%d words in blocks of %d bytes make more words than a data file holds\n",
                     inLengthWords, blockSizeBytes);
  }

  int inLengthWords = 0;
  chunksum::Blocks blocks{blockSizeBytes};
};

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  Cut cut;
  return kel::rewrite(infile, outfile, cut, "Failed to read input data\n");
}
