// chunksum's cut into blocks on arbitrary words and block sizes, the words
// coming a run at a time, against a reference that builds each block afresh
// and sums it serially, halfword by halfword with end-around carry.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chunksum.h"
#include "words.h"

using chunksum::onesComplementAdd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::Input in = fuzz::words(data, size);
  // Sizes from 8 to 65532 bytes, the small ones most often.
  const int blockBytes = 8 + 4 * static_cast<int>(in.flags % 2 ? in.flags / 2 : in.flags * 129);
  if (blockBytes >= 65536) return 0;
  const std::size_t payload = static_cast<std::size_t>(blockBytes / 4 - 1);
  const std::size_t n = in.words.size();
  const std::size_t nblocks = (n + payload - 1) / payload;

  std::vector<uint32_t> want;
  for (std::size_t b = 0; b < nblocks; ++b) {
    std::vector<uint32_t> block(payload + 1, 0);
    block[0] = static_cast<uint32_t>(blockBytes) << 16;
    for (std::size_t i = 0; i < payload && b * payload + i < n; ++i) {
      block[i + 1] = in.words[b * payload + i];
    }
    uint32_t chksum = 0;
    for (uint32_t w : block) {
      chksum = onesComplementAdd(chksum, w >> 16);
      chksum = onesComplementAdd(chksum, w & 0xFFFF);
    }
    block[0] |= ~chksum & 0xFFFF;
    want.insert(want.end(), block.begin(), block.end());
  }

  struct Collect {
    std::vector<uint32_t> words;
    void put(const uint32_t *w, std::size_t k) { words.insert(words.end(), w, w + k); }
  } got;
  chunksum::Blocks blocks(blockBytes);
  std::vector<uint32_t> runs = in.words;
  if (!runs.empty()) {
    fuzz::inRuns(runs, in.flags, [&](uint32_t *w, std::size_t k, uint64_t) {
      blocks.add(w, k, got);
      return true;
    });
  }
  blocks.finish(got);
  if (got.words != want) std::abort();
  return 0;
}
