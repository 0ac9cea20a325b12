// lenshift's block walk on arbitrary word arrays, whole and a run at a time,
// against a reference walk: the same length words are rewritten, each to its
// low half moved up, every other word is left alone, and a length below 4
// stops the walk at the same word.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lenshift.h"
#include "words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::Input in = fuzz::words(data, size);

  std::vector<uint32_t> want = in.words;
  bool wantOk = true;
  std::size_t wantBad = 0;
  for (std::size_t idx = 0; idx < want.size();) {
    const uint32_t v = want[idx];
    if (v < 4) {
      wantOk = false;
      wantBad = idx;
      break;
    }
    want[idx] = (v & 0xFFFF) << 16;
    idx += v / 4;
  }

  const auto words = fuzz::copy(in.words);
  uint32_t bad = 0;
  const bool ok = lenshift::shiftLengths(words.get(), static_cast<uint32_t>(in.words.size()), bad);
  if (ok != wantOk || (!ok && bad != wantBad)) std::abort();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (words[i] != want[i]) std::abort();
  }
  std::vector<uint32_t> runs = in.words;
  lenshift::Walk walk;
  const bool runsOk = fuzz::inRuns(
      runs, in.flags, [&](uint32_t *w, std::size_t k, uint64_t at) { return walk.run(w, k, at); });
  if (runsOk != wantOk || (!runsOk && walk.bad != wantBad)) std::abort();
  if (!runsOk && walk.badLength != in.words[wantBad]) std::abort();
  if (runs != want) std::abort();
  return 0;
}
