// pktcarve's packet walk on arbitrary word arrays. The check accepts a stream
// exactly when a reference walk does and names the same first fault; on an
// accepted stream the packets handed out for writing follow one another and
// cover the words exactly, each its length word's payload, with the halves
// exchanged on request and the length words untouched; a failed write ends
// the walk at once.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pktcarve.h"
#include "words.h"

namespace {

using pktcarve::Flaw;

Flaw reference(const std::vector<uint32_t> &w) {
  std::size_t idx = 0;
  while (idx < w.size()) {
    const uint32_t len = w[idx];
    Flaw f{Flaw::none, static_cast<int>(idx), len};
    if (len < 4) {
      f.kind = Flaw::belowFour;
    } else if (len % 4) {
      f.kind = Flaw::notWhole;
    } else if (len / 4 > w.size() - idx) {
      f.kind = Flaw::pastEnd;
    }
    if (f.kind != Flaw::none) return f;
    idx += len / 4;
  }
  return Flaw{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::Input in = fuzz::words(data, size);
  const auto words = fuzz::copy(in.words);
  const int n = static_cast<int>(in.words.size());

  const Flaw want = reference(in.words);
  const Flaw got = pktcarve::checkPackets(words.get(), n);
  if (got.kind != want.kind) std::abort();
  if (got.kind != Flaw::none) {
    if (got.idx != want.idx || got.segLen != want.segLen) std::abort();
    return 0;
  }

  const bool halfrot = in.flags & 1;
  const int stopAt = static_cast<int>(in.flags >> 1);  // the packet whose write fails
  int next = 0;                                        // the packet number expected next
  std::size_t at = 0;                                  // its length word
  const bool done = pktcarve::carvePackets(
      words.get(), n, halfrot, [&](int i, const uint32_t *payload, int count) {
        if (i != next++ || i > stopAt || at >= in.words.size()) std::abort();
        if (payload != words.get() + at + 1 || count != static_cast<int>(in.words[at] / 4 - 1)) {
          std::abort();
        }
        for (int k = 0; k < count; ++k) {
          const uint32_t w = in.words[at + 1 + k];
          if (payload[k] != (halfrot ? (w << 16 | w >> 16) : w)) std::abort();
        }
        if (words[at] != in.words[at]) std::abort();
        at += 1 + count;
        return i != stopAt;
      });
  const bool stopped = stopAt < next;
  if (done == stopped) std::abort();
  if (!stopped && at != in.words.size()) std::abort();
  // Nothing past the last packet handed out has been touched.
  for (std::size_t i = at; i < in.words.size(); ++i) {
    if (words[i] != in.words[i]) std::abort();
  }
  return 0;
}
