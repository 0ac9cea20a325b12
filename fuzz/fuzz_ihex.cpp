// The Intel HEX reader against a plain reference: a memory of one byte per
// address filled record by record, with every check in the order the reader
// makes it, one start address however often given, and after the end record
// only a whole data record with bytes refused; what it reads goes through
// both writers and reads back the same, given twice it is refused, and read
// in two to four parts at once it gives what one reading gives.
// The first byte of the input, when odd, mends each record's length and
// checksum so that the fuzzer gets past them; the rest of it says how many
// parts.
#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace {

using fuzz::Ref;
using kel::image::Fault;

// A whole data record that holds bytes: every check passed, type 00, a
// length above 0.
bool holdsData(const std::string &line) {
  std::vector<unsigned> b;
  if (line.empty() || line[0] != ':' || !fuzz::bytesOf(line, 1, b)) return false;
  unsigned sum = 0;
  for (unsigned v : b) sum += v;
  return b.size() >= 5 && b[0] + 5 == b.size() && sum % 256 == 0 && b[3] == 0 && b[0] > 0;
}

Ref reference(const std::string &in) {
  Ref r;
  const std::vector<std::string> all = fuzz::lines(in);
  std::uint64_t base = 0;
  unsigned long startLine = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string &line = all[i];
    const unsigned long at = i + 1;
    if (line.empty()) continue;
    if (line[0] != ':') return r.fail(Fault::notRecord, at);
    std::vector<unsigned> b;
    for (std::size_t k = 1; k < line.size(); ++k) {
      if (fuzz::digit(line[k]) < 0) return r.fail(Fault::badDigit, at);
    }
    if (!fuzz::bytesOf(line, 1, b)) return r.fail(Fault::oddDigits, at);
    if (b.size() < 5) return r.fail(Fault::tooShort, at);
    if (b[0] + 5 != b.size()) return r.fail(Fault::badLength, at);
    unsigned sum = 0;
    for (unsigned v : b) sum += v;
    if (sum % 256) return r.fail(Fault::badChecksum, at);
    const unsigned type = b[3];
    if (type > 5) return r.fail(Fault::badType, at);
    const std::vector<unsigned> d(b.begin() + 4, b.end() - 1);
    const unsigned need[] = {0, 0, 2, 4, 2, 4};
    if (type >= 1 && d.size() != need[type]) return r.fail(Fault::badAddressRecord, at);
    const std::uint32_t offset = b[1] << 8 | b[2];
    if (type >= 2 && offset != 0) return r.fail(Fault::addressNotZero, at);
    std::uint32_t entry = 0;
    switch (type) {
      case 0:
        if (!r.data(at, base + offset, d)) return r.fail(Fault::pastAddress, at);
        break;
      case 1:
        return r.finish(at, all, holdsData);
      case 2:
        base = std::uint64_t{d[0] << 8 | d[1]} * 16;
        break;
      case 4:
        base = std::uint64_t{d[0] << 8 | d[1]} << 16;
        break;
      case 3:
      case 5:
        entry = type == 3 ? (d[0] << 8 | d[1]) * 16 + (d[2] << 8 | d[3])
                          : d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3];
        if (startLine && entry != r.entry) return r.fail(Fault::twoStarts, at, startLine);
        if (!startLine) startLine = at;
        r.hasEntry = true;
        r.entry = entry;
        break;
    }
  }
  return r.fail(Fault::noEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::run(
      data, size, kel::image::Format::ihex, ':', 1,
      [](std::vector<unsigned> &b) {
        if (b.size() >= 5 && b.size() - 5 <= 255) b[0] = static_cast<unsigned>(b.size() - 5);
        b.back() = (0x100 - fuzz::sumBeforeChecksum(b)) & 0xFF;
      },
      reference);
  return 0;
}
