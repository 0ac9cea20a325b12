// The values a boot loader checks over an image: CRCs of any width of 8,
// 16, 32 or 64 bits by their parameters, the STM32 CRC unit's word-wise
// CRC-32, plain sums of bytes, SHA-256 and SHA-512; and imgsum's options
// that choose one. CRC-32 is zlib's, CRC-32C the processor's crc32
// instruction where it has one, SHA-2 OpenSSL's libcrypto; every other CRC
// runs on tables made from its parameters, eight bytes a step.
#ifndef KELIMAGE_CHECKSUM_H
#define KELIMAGE_CHECKSUM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelimage.h"

namespace kel {
namespace image {

// A CRC as its parameters name it: the polynomial in normal form without
// its top bit; refin, the bytes fed least significant bit first; refout,
// the result reflected before xorout.
struct CrcModel {
  unsigned width = 32;
  std::uint64_t poly = 0, init = 0, xorout = 0;
  bool refin = false, refout = false;
  // The STM32 unit: the bytes fed as 32-bit little-endian words, each most
  // significant byte first.
  bool words = false;
};

// A CRC of the catalogue, by its name in kel.
struct NamedCrc {
  const char *name;
  CrcModel model;
  std::uint64_t check;  // the CRC of the nine bytes "123456789"
};
// The catalogue, stm32 last (its check is of the twelve bytes
// "123456789abc").
const std::vector<NamedCrc> &crcCatalogue();

struct Algorithm {
  enum Kind { none, crc, sum, sha256, sha512 };
  Kind kind = none;
  CrcModel model;
  unsigned sumBits = 0;  // -sum: 8, 16 or 32
  std::string option;    // as given: "-crc crc32", "-sha256"
  // The value's bytes.
  std::size_t bytes() const;
  // A CRC or a sum: a number, stored in either byte order; a digest is
  // stored as its bytes stand.
  bool isNumber() const { return kind == crc || kind == sum; }
};

// The value of -crc: a catalogue name, stm32, or
// width=W,poly=P,init=I,refin=0|1,refout=0|1,xorout=X, each of the six once
// in any order; a number there is 0x and hexadecimal, or decimal, and fits
// the width. badCrcName or badCrcModel otherwise.
Fault crcArg(const char *value, CrcModel &model);

// What -with adds after the value, in order: the range's length and its
// start address, as 32-bit words.
enum class Extra { length, start };

// imgsum's options beyond the input, the output and -be/-le.
struct SumOptions {
  Algorithm algorithm;
  bool fromGiven = false, toGiven = false;
  std::uint32_t from = 0, to = 0;  // -to is exclusive
  unsigned char fill = 0;
  bool print = false;
  bool atGiven = false, atEnd = false;
  std::uint32_t at = 0;
  bool orderGiven = false, valueBigEndian = true;  // -valueorder
  std::vector<Extra> with;
  bool check = false;
};

// When av[i] is one of imgsum's options (-crc, -sum, -sha256, -sha512,
// -from, -to, -fill, -print, -at, -valueorder, -with, -check), takes it:
// sets taken and steps i over the option's value. Returns the fault of a bad
// value, or of a second algorithm.
Fault sumOption(int ac, char **av, int &i, SumOptions &options, bool &taken);

// A value computed over bytes given in order, in pieces of any size.
class Summer {
 public:
  explicit Summer(const Algorithm &algorithm);
  ~Summer();
  Summer(const Summer &) = delete;
  Summer &operator=(const Summer &) = delete;

  void add(const unsigned char *p, std::size_t n);
  // n bytes of b.
  void fill(unsigned char b, std::uint64_t n);
  // The value, most significant byte first (a digest as its bytes stand).
  // False when libcrypto fails.
  bool value(std::vector<unsigned char> &out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The value over n bytes at once; for tests and the fuzz target.
std::vector<unsigned char> sumOf(const Algorithm &algorithm, const unsigned char *p, std::size_t n);

// The value as a number (a CRC or a sum).
inline std::uint64_t numberOf(const std::vector<unsigned char> &value) {
  std::uint64_t v = 0;
  for (unsigned char b : value) v = v << 8 | b;
  return v;
}

}  // namespace image
}  // namespace kel

#endif
