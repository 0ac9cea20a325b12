// chunksum: cut an image's words into blocks of one size in bytes, each
// opened by a header word with the size in its upper half and a 16-bit ones'
// complement checksum over the whole block in its lower half.
#include <algorithm>
#include <cstring>
#include <utility>

#include "kelcli.h"
#include "kelutil.h"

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

// Text that holds no number, or one that does not fit, reads as 0: not given.
uint32_t readArg(const char *c) {
  uint32_t v;
  return kel::scanNumber(c, v) ? v : 0;
}

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    // An option given last names no file: the standard stream is used.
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

// 16-bit ones' complement addition with end-around carry.
uint32_t onesComplementAdd(uint32_t value1, uint32_t value2) {
  uint32_t result = value1 + value2;
  result = (result >> 16) + (result & 0xFFFF);
  result = result + (result >> 16);
  return result & 0xFFFF;
}

// Fills the low half (still 0) of the header word at block with the
// checksum over the block, whose size in bytes the header's upper half holds.
// The halfwords are summed plainly and the carries folded in once at the end:
// end-around carry keeps the sum's value modulo FFFF, and only an all-zero
// block sums to 0. At most 32766 halfwords of FFFF fit 32 bits.
void addChkSum(uint32_t *block) {
  uint32_t lb = block[0] >> 16;
  uint32_t lw = lb / 4;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < lw; ++i) sum += (block[i] >> 16) + (block[i] & 0xFFFF);
  uint32_t chksum = onesComplementAdd(sum >> 16, sum & 0xFFFF);
  block[0] |= ~chksum & 0xFFFF;
}

// Cuts the n input words at the front of data, which holds outWords words,
// into blocks of blockBytes in place: as many whole blocks as outWords holds,
// payload slots past the last input word 0. The blocks are made from the last
// to the first, since each block's words lie at or above its input words and
// so above the input of the blocks before it. Stays inside the array whatever
// the counts; a size outside 8 .. 65532 or not a multiple of 4, or more input
// than the blocks hold, cuts nothing.
void cutBlocks(uint32_t *data, int n, int outWords, int blockBytes) {
  if (blockBytes < 8 || blockBytes >= 65536 || blockBytes % 4) return;
  const std::size_t payload = static_cast<std::size_t>(blockBytes / 4 - 1);
  const std::size_t inWords = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t nblocks =
      outWords > 0 ? static_cast<std::size_t>(outWords / (blockBytes / 4)) : 0;
  if (inWords > nblocks * payload) return;
  for (std::size_t i = nblocks; i-- > 0;) {
    const std::size_t sp = i * payload, bp = i * (payload + 1);
    const std::size_t take = sp < inWords ? std::min(inWords - sp, payload) : 0;
    if (take) std::memmove(&data[bp + 1], &data[sp], take * sizeof *data);
    std::memset(&data[bp + 1 + take], 0, (payload - take) * sizeof *data);
    data[bp] = static_cast<uint32_t>(blockBytes) << 16;
    addChkSum(&data[bp]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int inLengthWords;
  uint32_t addr;
  kel::Words inData(openReadCloseKelFile(infile, &inLengthWords, &addr));
  if (!inData) return kel::fail("Failed to read input data\n");

  // As many blocks as the payloads need; the output's word count must still
  // be a word count a data file can hold.
  const int64_t payload = blockSizeBytes / 4 - 1;
  const int64_t nblocks = (inLengthWords + payload - 1) / payload;
  const int64_t words = nblocks * (blockSizeBytes / 4);
  if (words > 0x7FFFFFFF) {
    return kel::fail("%d words in blocks of %d bytes make more words than a data file holds\n",
                     inLengthWords, blockSizeBytes);
  }
  // The blocks are cut in the input's own array, grown to the output's size.
  const int outLengthWords = static_cast<int>(words);
  if (!kel::growAround(inData, static_cast<std::size_t>(inLengthWords), 0,
                       static_cast<std::size_t>(outLengthWords - inLengthWords))) {
    return kel::fail("malloc failed on %d unsigned ints\n", outLengthWords);
  }
  kel::Words outData = std::move(inData);
  cutBlocks(outData.get(), inLengthWords, outLengthWords, blockSizeBytes);

  if (openWriteCloseKelFile(outfile, outData.get(), outLengthWords, addr) != 0) {
    return kel::writeError(outfile);
  }
  return 0;
}
