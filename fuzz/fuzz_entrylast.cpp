// entrylast's section walk on arbitrary word arrays against a reference that
// first cuts the table into sections and then orders them: the walk refuses
// exactly the malformed tables (a walk that breaks, no entry section, a second
// section holding the entry, a word other than 0 after the closing zero, in
// that order), at the same words, and otherwise writes exactly the sections,
// the one holding the entry last, within the n words it has. The walk of the
// words as they arrive, in runs of any length, gives the same verdict and,
// for a table whose closing zero is its last word, the same stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "entrylast.h"
#include "words.h"

namespace {

using entrylast::Stream;

// Whether the range of b bytes from a holds e; a range that runs past
// FFFFFFFF goes on from 0.
bool holds(uint32_t a, uint32_t b, uint32_t e) {
  const uint64_t end = uint64_t{a} + b;
  const uint64_t top = uint64_t{1} << 32;
  return (e >= a && e < end) || (end > top && e < end - top);
}

struct Ref {
  Stream::Flaw flaw = Stream::none;
  uint32_t at = 0;
  uint32_t before = 0;
  std::vector<uint32_t> out;
  bool exact = false;  // exactly a boot table: nothing after the closing zero
};

Ref reference(const std::vector<uint32_t> &in, bool swapHdr, bool swapData) {
  Ref r;
  if (in.empty()) {
    r.flaw = Stream::noEntryWord;
    return r;
  }
  // The sections up to the closing zero, or up to where the walk breaks.
  std::vector<std::size_t> sections;
  Stream::Flaw broken = Stream::none;
  std::size_t idx = 1;
  for (;;) {
    if (idx >= in.size()) {
      broken = Stream::noClosingZero;
      break;
    }
    if (in[idx] == 0) break;
    const std::size_t words = 2 + in[idx] / 4;
    if (idx + words > in.size()) {
      broken = Stream::pastEnd;
      break;
    }
    sections.push_back(idx);
    idx += words;
  }
  if (broken != Stream::none) {
    r.flaw = broken;
    r.at = static_cast<uint32_t>(idx);
    return r;
  }
  const uint32_t e = in[0];
  std::vector<std::size_t> holding;
  for (std::size_t s : sections) {
    if (holds(in[s + 1], in[s], e)) holding.push_back(s);
  }
  if (holding.empty()) {
    r.flaw = Stream::noEntrySection;
    r.at = e;
    return r;
  }
  if (holding.size() >= 2) {
    r.flaw = Stream::entryTwice;
    r.at = static_cast<uint32_t>(holding[1]);
    r.before = static_cast<uint32_t>(holding[0]);
    return r;
  }
  for (std::size_t k = idx + 1; k < in.size(); ++k) {
    if (in[k] != 0) {
      r.flaw = Stream::afterClosingZero;
      r.at = static_cast<uint32_t>(k);
      r.before = static_cast<uint32_t>(idx);
      return r;
    }
  }
  auto put = [&](std::size_t s) {
    for (std::size_t k = 0; k < 2 + in[s] / 4; ++k) {
      const bool header = k < 2;
      const bool flip = header ? swapHdr : swapData;
      r.out.push_back(flip ? __builtin_bswap32(in[s + k]) : in[s + k]);
    }
  };
  for (std::size_t s : sections) {
    if (s != holding[0]) put(s);
  }
  put(holding[0]);
  r.out.push_back(0);
  r.out.push_back(0);
  r.exact = idx + 1 == in.size();
  return r;
}

// The words put out as they come: the sink's in order, the entry sink's at
// the index start() gives.
struct Collect {
  std::vector<uint32_t> words;
  void put(const uint32_t *w, std::size_t n) { words.insert(words.end(), w, w + n); }
};
struct CollectAt : Collect {
  std::size_t at = 0;
  bool started = false;
  void start(uint64_t index) {
    if (started) std::abort();
    started = true;
    at = static_cast<std::size_t>(index);
  }
};

void checkAhead(const std::vector<uint32_t> &words, bool swapHdr, bool swapData, std::size_t run,
                const Stream &whole, const std::vector<uint32_t> &stream) {
  entrylast::Ahead ahead(words.size(), {swapHdr, swapData});
  Collect sink;
  CollectAt entry;
  std::vector<uint32_t> buf;
  for (std::size_t at = 0; at < words.size(); at += run) {
    const std::size_t k = std::min(run, words.size() - at);
    buf.assign(words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + k));
    ahead.take(buf.data(), k, at, sink, entry);
  }
  const Stream got = ahead.verdict();
  if (got.flaw != whole.flaw || got.at != whole.at || got.before != whole.before) std::abort();
  if (got.flaw != Stream::none) return;
  if (got.entry != whole.entry || got.entryEnd != whole.entryEnd || got.closing != whole.closing) {
    std::abort();
  }
  if (!ahead.streamed()) {
    if (whole.closing + 1u == words.size()) std::abort();
    return;
  }
  // The stream as the file would hold it: the sink's words from the start,
  // the entry section's at its place, the closing zeros after it.
  std::vector<uint32_t> out(words.size(), 0xdeadbeef);
  if (sink.words.size() > out.size() || !entry.started) std::abort();
  std::copy(sink.words.begin(), sink.words.end(), out.begin());
  entry.put(entrylast::kClosingZeros, 2);
  if (entry.at + entry.words.size() != out.size()) std::abort();
  std::copy(entry.words.begin(), entry.words.end(), out.begin() + static_cast<long>(entry.at));
  if (out != stream) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::Input in = fuzz::words(data, size);
  const bool swapHdr = in.flags & 1, swapData = in.flags & 2;
  const Ref want = reference(in.words, swapHdr, swapData);

  const auto inData = fuzz::copy(in.words);
  const int n = static_cast<int>(in.words.size());
  const Stream got = entrylast::entryLast(inData.get(), n, {swapHdr, swapData});
  const std::size_t run = 1 + (in.flags >> 2) % 13;

  if (got.flaw != want.flaw || got.at != want.at || got.before != want.before) std::abort();
  if (got.flaw != Stream::none) {
    checkAhead(in.words, swapHdr, swapData, run, got, {});
    return 0;
  }
  // The parts lie in the input's own words: a part outside them trips the
  // sanitizer as it is read here.
  kel::Piece parts[4];
  entrylast::streamParts(inData.get(), got, parts);
  std::vector<uint32_t> out;
  for (const kel::Piece &p : parts) out.insert(out.end(), p.words, p.words + p.count);
  if (out != want.out) std::abort();
  if (want.exact && out.size() != in.words.size()) std::abort();
  checkAhead(in.words, swapHdr, swapData, run, got, out);
  return 0;
}
