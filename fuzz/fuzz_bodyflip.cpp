// bodyflip's section walk on arbitrary word arrays, whole and a run at a
// time: exactly the payload words a reference walk finds are byte-reversed
// (never the entry word, a byte count, a load address or anything after the
// closing zero), the walk stays inside each run, and a second walk restores
// the words.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bodyflip.h"
#include "words.h"

namespace {

// Which words are payload, walking from the word after the entry word; the
// number of sections walked in sections.
std::vector<bool> payloadWords(const std::vector<uint32_t> &w, int &sections) {
  std::vector<bool> payload(w.size(), false);
  sections = 0;
  uint64_t p = 1;
  while (p < w.size() && w[p] != 0) {
    const uint64_t words = w[p] / 4 + (w[p] % 4 != 0);
    for (uint64_t k = p + 2; k < p + 2 + words && k < w.size(); ++k) payload[k] = true;
    p += 2 + words;
    ++sections;
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::Input in = fuzz::words(data, size);
  int wantSections;
  const std::vector<bool> payload = payloadWords(in.words, wantSections);

  const auto words = fuzz::copy(in.words);
  const int n = static_cast<int>(in.words.size());
  if (bodyflip::bodyFlip(words.get(), n) != wantSections) std::abort();
  for (std::size_t i = 0; i < in.words.size(); ++i) {
    const uint32_t want = payload[i] ? __builtin_bswap32(in.words[i]) : in.words[i];
    if (words[i] != want) std::abort();
  }
  if (bodyflip::bodyFlip(words.get(), n) != wantSections) std::abort();
  for (std::size_t i = 0; i < in.words.size(); ++i) {
    if (words[i] != in.words[i]) std::abort();
  }
  std::vector<uint32_t> runs = in.words;
  bodyflip::Walk walk;
  fuzz::inRuns(runs, in.flags, [&](uint32_t *w, std::size_t k, uint64_t at) {
    walk.run(w, k, at);
    return true;
  });
  if (walk.sections() != wantSections) std::abort();
  for (std::size_t i = 0; i < in.words.size(); ++i) {
    const uint32_t want = payload[i] ? __builtin_bswap32(in.words[i]) : in.words[i];
    if (runs[i] != want) std::abort();
  }
  return 0;
}
