// The S-record reader against a plain reference, as fuzz_ihex does for Intel
// HEX: record by record into a memory of one byte per address, counts checked,
// the termination record's address as the entry, a count as the last record
// ending a file without one, and after the termination record only a whole
// data record with bytes refused; then both writers and back, the file
// given twice refused, and the reader in parts at once against one reading.
// An odd first byte mends each record's count and checksum.
#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace {

using fuzz::Ref;
using kel::image::Fault;

// Address bytes by type; S4 reserved.
const std::string kAddress = "2234023432";

// A whole data record that holds bytes: every check passed, S1, S2 or S3,
// bytes after the address.
bool holdsData(const std::string &line) {
  std::vector<unsigned> b;
  if (line.size() < 2 || line[0] != 'S' || line[1] < '1' || line[1] > '3') return false;
  if (!fuzz::bytesOf(line, 2, b)) return false;
  unsigned sum = 0;
  for (unsigned v : b) sum += v;
  const std::size_t an = static_cast<std::size_t>(kAddress[line[1] - '0'] - '0');
  return b.size() > 2 + an && b[0] + 1 == b.size() && sum % 256 == 0xFF;
}

Ref reference(const std::string &in) {
  Ref r;
  const std::vector<std::string> all = fuzz::lines(in);
  unsigned long dataRecords = 0;
  bool counted = false;  // the last record is a count
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string &line = all[i];
    const unsigned long at = i + 1;
    if (line.empty()) continue;
    if (line[0] != 'S' || line.size() < 2) return r.fail(Fault::notRecord, at);
    if (line[1] < '0' || line[1] > '9' || line[1] == '4') return r.fail(Fault::badType, at);
    const int type = line[1] - '0';
    counted = type == 5 || type == 6;
    const std::size_t an = static_cast<std::size_t>(kAddress[type] - '0');
    for (std::size_t k = 2; k < line.size(); ++k) {
      if (fuzz::digit(line[k]) < 0) return r.fail(Fault::badDigit, at);
    }
    std::vector<unsigned> b;
    if (!fuzz::bytesOf(line, 2, b)) return r.fail(Fault::oddDigits, at);
    if (b.size() < 2 + an) return r.fail(Fault::tooShort, at);
    if (b[0] + 1 != b.size()) return r.fail(Fault::badLength, at);
    unsigned sum = 0;
    for (unsigned v : b) sum += v;
    if (sum % 256 != 0xFF) return r.fail(Fault::badChecksum, at);
    std::uint32_t addr = 0;
    for (std::size_t k = 0; k < an; ++k) addr = addr << 8 | b[1 + k];
    const std::vector<unsigned> d(b.begin() + 1 + static_cast<std::ptrdiff_t>(an), b.end() - 1);
    if (type >= 1 && type <= 3) {
      ++dataRecords;
      if (!r.data(at, addr, d)) return r.fail(Fault::pastAddress, at);
    } else if (type == 5 || type == 6) {
      if (addr != dataRecords) return r.fail(Fault::badCount, at);
    } else if (type >= 7) {
      r.hasEntry = true;
      r.entry = addr;
      return r.finish(at, all, holdsData);
    }
  }
  // A count that agrees ends a file without a start address.
  return counted ? r.finish(0, {}, holdsData) : r.fail(Fault::noEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::run(
      data, size, kel::image::Format::srec, 'S', 2,
      [](std::vector<unsigned> &b) {
        if (b.size() - 1 <= 255) b[0] = static_cast<unsigned>(b.size() - 1);
        b.back() = 0xFF - fuzz::sumBeforeChecksum(b);
      },
      reference);
  return 0;
}
