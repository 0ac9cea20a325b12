// Inputs shared by kelinfo's tests: the text report, -like, and the JSON and
// SVG.
#ifndef KEL_TESTS_KELINFO_INPUTS_H
#define KEL_TESTS_KELINFO_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace kelinfo_test {

// Two sections, the entry address in the second, and a second zero behind
// the closing one, as entryprefix leaves it.
inline const std::vector<uint32_t> kTwoSectionWords = {0x2004, 4,   0x1000, 0xa, 8,
                                                       0x2000, 0xb, 0xc,    0,   0};
inline const std::string kTwoSections = kt::kel(0x1000, kTwoSectionWords);

// A keyed boot image as keyimage lays it out: the blob section at start; the
// key section, which holds 130 key words, then the blob's start address
// (trailerStart) and byte count; then a zero.
inline std::vector<uint32_t> keyed(uint32_t start, uint32_t trailerStart) {
  std::vector<uint32_t> w = {start, 8, start, 0xa, 0xb, 528, 0x108efd80};
  for (uint32_t k = 1; k <= 130; ++k) w.push_back(k);
  w.insert(w.end(), {trailerStart, 8, 0});
  return w;
}

inline std::vector<uint32_t> with(std::vector<uint32_t> w, std::size_t at, uint32_t value) {
  w[at] = value;
  return w;
}

// Eight bytes at 1000 and five at 2000, entered at 1004; and the table that
// imgload makes of it, the last word padded.
inline const std::string kImage =
    ":08100000112233445566778884\n"
    ":05200000AABBCCDDEEDF\n"
    ":0400000500001004E3\n"
    ":00000001FF\n";
inline const std::vector<uint32_t> kImageTable = {
    0x1004, 8, 0x1000, 0x11223344, 0x55667788, 8, 0x2000, 0xaabbccdd, 0xee000000, 0};

// A table's words: the entry word, then a section of each (address, byte
// count), its payload words all 5a5a5a5a, then the closing zero.
inline std::vector<uint32_t> sectionWords(uint32_t entry,
                                          const std::vector<std::pair<uint32_t, uint32_t>> &s) {
  std::vector<uint32_t> w = {entry};
  for (const auto &[addr, bytes] : s) {
    w.insert(w.end(), {bytes, addr});
    w.insert(w.end(), bytes / 4, 0x5a5a5a5a);
  }
  w.push_back(0);
  return w;
}

}  // namespace kelinfo_test
#endif
