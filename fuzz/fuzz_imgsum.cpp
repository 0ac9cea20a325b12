// imgsum's options, and its CRC engine against a CRC computed a bit at a
// time. The input is a command line, its arguments separated by NUL bytes:
// every fault the options give has words, a CRC given by parameters reads
// back the same from its parameters written out, and the CRC the options
// choose, over the input's own bytes given in pieces and runs of fill,
// is the one computed bit by bit over the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "checksum.h"

namespace {

using kel::image::CrcModel;

std::uint64_t reflect(std::uint64_t v, unsigned width) {
  std::uint64_t r = 0;
  for (unsigned k = 0; k < width; ++k, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// The CRC as its parameters define it, a bit at a time; the STM32 unit's
// bytes in the order it feeds them, a last partial word left out.
std::uint64_t bitwise(const CrcModel &m, std::vector<unsigned char> bytes) {
  if (m.words) {
    bytes.resize(bytes.size() / 4 * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 4) {
      std::swap(bytes[k], bytes[k + 3]);
      std::swap(bytes[k + 1], bytes[k + 2]);
    }
  }
  const std::uint64_t top = std::uint64_t{1} << (m.width - 1);
  const std::uint64_t mask = top | (top - 1);
  std::uint64_t reg = m.init;
  for (unsigned char b : bytes) {
    const std::uint64_t in = m.refin ? reflect(b, 8) : b;
    reg ^= in << (m.width - 8);
    for (int k = 0; k < 8; ++k) reg = (reg & top ? (reg << 1) ^ m.poly : reg << 1) & mask;
  }
  if (m.refout) reg = reflect(reg, m.width);
  return (reg ^ m.xorout) & mask;
}

std::string hex(std::uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(v));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  std::vector<std::string> words(1, "imgsum");
  std::string word;
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k]) {
      word += static_cast<char>(data[k]);
    } else {
      words.push_back(word);
      word.clear();
    }
  }
  words.push_back(word);
  std::vector<char *> av;
  for (std::string &w : words) av.push_back(&w[0]);
  const int ac = static_cast<int>(av.size());

  kel::image::SumOptions o;
  for (int i = 1; i < ac; ++i) {
    bool taken;
    if (kel::image::Fault f = kel::image::sumOption(ac, av.data(), i, o, taken)) {
      if (kel::image::describe(f, nullptr).empty()) std::abort();
      return 0;
    }
  }
  const kel::image::Algorithm &a = o.algorithm;
  if (a.kind != kel::image::Algorithm::crc) return 0;
  const CrcModel &m = a.model;
  if (!m.words) {
    const std::string written = "width=" + std::to_string(m.width) + ",poly=" + hex(m.poly) +
                                ",init=" + hex(m.init) + ",refin=" + (m.refin ? "1" : "0") +
                                ",refout=" + (m.refout ? "1" : "0") + ",xorout=" + hex(m.xorout);
    CrcModel back;
    if (kel::image::crcArg(written.c_str(), back) || back.width != m.width || back.poly != m.poly ||
        back.init != m.init || back.xorout != m.xorout || back.refin != m.refin ||
        back.refout != m.refout) {
      std::abort();
    }
  }
  // The input's bytes in pieces whose sizes its bytes choose, and a run of
  // fill where a piece's first byte is 0xff.
  std::vector<unsigned char> fed;
  kel::image::Summer summer(a);
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(size - at, data[at] % 23 + 1);
    if (data[at] == 0xff) {
      const unsigned char b = data[(at + 1) % size];
      summer.fill(b, n * 1000);
      fed.insert(fed.end(), n * 1000, b);
    } else {
      summer.add(data + at, n);
      fed.insert(fed.end(), data + at, data + at + n);
    }
    at += n;
  }
  std::vector<unsigned char> value;
  if (!summer.value(value) || value.size() != m.width / 8) std::abort();
  if (kel::image::numberOf(value) != bitwise(m, fed)) std::abort();
  return 0;
}
