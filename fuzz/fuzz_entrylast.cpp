// entrylast's section walk on arbitrary word arrays against a reference that
// first cuts the table into sections and then orders them: the walk refuses
// exactly the malformed tables, at the same word, and otherwise writes exactly
// the sections, the one holding the entry last, within the n words it has.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "words.h"

#define main entrylast_main
#include "../util/kelutil/entrylast.cpp"
#undef main

namespace {

// A range of b bytes from a that runs past FFFFFFFF goes on from 0.
bool holds(uint32_t a, uint32_t b, uint32_t e) {
  const uint64_t end = uint64_t{a} + b;
  const uint64_t top = uint64_t{1} << 32;
  return (e >= a && e < end) || (end > top && e < end - top);
}

struct Ref {
  Stream::Fault fault = Stream::none;
  uint32_t at = 0;
  std::vector<uint32_t> out;
  bool exact = false;  // exactly a boot table: one entry section, nothing after the zero
};

Ref reference(const std::vector<uint32_t> &in, bool swapHdr, bool swapData) {
  Ref r;
  if (in.empty()) {
    r.fault = Stream::noEntryWord;
    return r;
  }
  std::vector<std::size_t> sections;
  std::size_t idx = 1;
  for (;;) {
    if (idx >= in.size()) {
      r.fault = Stream::noClosingZero;
      r.at = static_cast<uint32_t>(idx);
      return r;
    }
    if (in[idx] == 0) break;
    const std::size_t words = 2 + in[idx] / 4;
    if (idx + words > in.size()) {
      r.fault = Stream::pastEnd;
      r.at = static_cast<uint32_t>(idx);
      return r;
    }
    sections.push_back(idx);
    idx += words;
  }
  const uint32_t e = in[0];
  std::size_t entry = 0;
  int holding = 0;
  for (std::size_t s : sections) {
    if (holds(in[s + 1], in[s], e)) {
      entry = s;
      ++holding;
    }
  }
  if (!holding) {
    r.fault = Stream::noEntrySection;
    r.at = e;
    return r;
  }
  auto put = [&](std::size_t s) {
    for (std::size_t k = 0; k < 2 + in[s] / 4; ++k) {
      const bool header = k < 2;
      const bool flip = header ? swapHdr : swapData;
      r.out.push_back(flip ? __builtin_bswap32(in[s + k]) : in[s + k]);
    }
  };
  for (std::size_t s : sections) {
    if (!holds(in[s + 1], in[s], e)) put(s);
  }
  put(entry);
  r.out.push_back(0);
  r.out.push_back(0);
  r.exact = holding == 1 && idx + 1 == in.size();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const fuzz::Input in = fuzz::words(data, size);
  const bool swapHdr = in.flags & 1, swapData = in.flags & 2;
  const Ref want = reference(in.words, swapHdr, swapData);

  const auto inData = fuzz::copy(in.words);
  const int n = static_cast<int>(in.words.size());
  // Exactly n words of room: a walk that writes more trips the sanitizer.
  const auto outData = fuzz::copy(std::vector<uint32_t>(in.words.size(), 0xDEADBEEF));
  const Stream got = entryLast(inData.get(), n, outData.get(), {swapHdr, swapData});

  if (got.fault != want.fault || got.at != want.at) std::abort();
  if (got.fault != Stream::none) {
    if (got.filled != 0) std::abort();
    return 0;
  }
  if (static_cast<std::size_t>(got.filled) != want.out.size()) std::abort();
  for (std::size_t i = 0; i < want.out.size(); ++i) {
    if (outData[i] != want.out[i]) std::abort();
  }
  if (want.exact && got.filled != n) std::abort();
  for (std::size_t i = 0; i < in.words.size(); ++i) {
    if (inData[i] != in.words[i]) std::abort();
  }
  return 0;
}
