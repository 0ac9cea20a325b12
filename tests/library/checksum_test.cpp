// imgsum's values: every catalogue CRC's check value, the faster ways
// (zlib, the crc32 instruction) and the tables against a CRC computed a bit
// at a time over bytes given in pieces, sums and digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum.h"

namespace {

using kel::image::Algorithm;
using kel::image::CrcModel;
using Bytes = std::vector<unsigned char>;

Algorithm crc(const CrcModel &m) {
  Algorithm a;
  a.kind = Algorithm::crc;
  a.model = m;
  return a;
}

std::uint64_t crcOf(const CrcModel &m, const std::string &s) {
  return kel::image::numberOf(
      kel::image::sumOf(crc(m), reinterpret_cast<const unsigned char *>(s.data()), s.size()));
}

std::uint64_t reflect(std::uint64_t v, unsigned width) {
  std::uint64_t r = 0;
  for (unsigned k = 0; k < width; ++k, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// The CRC a bit at a time, as its parameters define it.
std::uint64_t bitwise(const CrcModel &m, const Bytes &bytes) {
  const std::uint64_t top = std::uint64_t{1} << (m.width - 1), mask = top | (top - 1);
  std::uint64_t reg = m.init;
  for (unsigned char b : bytes) {
    reg ^= (m.refin ? reflect(b, 8) : b) << (m.width - 8);
    for (int k = 0; k < 8; ++k) reg = (reg & top ? (reg << 1) ^ m.poly : reg << 1) & mask;
  }
  return ((m.refout ? reflect(reg, m.width) : reg) ^ m.xorout) & mask;
}

TEST(Checksum, CatalogueCheckValues) {
  for (const kel::image::NamedCrc &c : kel::image::crcCatalogue()) {
    SCOPED_TRACE(c.name);
    CrcModel m;
    ASSERT_FALSE(kel::image::crcArg(c.name, m));
    EXPECT_EQ(crcOf(m, c.model.words ? "123456789abc" : "123456789"), c.check);
    if (c.model.words) continue;
    // The parameters themselves, a bit at a time; and no bytes at all.
    const std::string nine = "123456789";
    EXPECT_EQ(bitwise(c.model, Bytes(nine.begin(), nine.end())), c.check);
    EXPECT_EQ(crcOf(m, ""), bitwise(c.model, {}));
  }
}

// Each way (zlib for CRC-32's polynomial, the instruction or the tables for
// CRC-32C's, the tables for the rest, of either reflection and every width)
// is the bitwise CRC, over pieces that split the eight-byte steps anywhere,
// and fill runs are the same bytes given.
TEST(Checksum, EveryWayIsTheBitwiseCrc) {
  std::mt19937_64 gen(35);
  Bytes data(4099);
  for (auto &b : data) b = static_cast<unsigned char>(gen());
  std::vector<CrcModel> models;
  for (const auto &c : kel::image::crcCatalogue()) {
    if (!c.model.words) models.push_back(c.model);
  }
  for (unsigned width : {8u, 16u, 32u, 64u}) {
    for (int k = 0; k < 6; ++k) {
      const std::uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
      models.push_back(
          {width, gen() & mask, gen() & mask, gen() & mask, (k & 1) != 0, (k & 2) != 0, false});
    }
  }
  // CRC-32 and CRC-32C of other init, xorout and refout take zlib and the
  // instruction too.
  models.push_back({32, 0x04C11DB7, 0x12345678, 0x9abcdef0, true, false, false});
  models.push_back({32, 0x1EDC6F41, 0, 0xffff0000, true, false, false});
  for (const CrcModel &m : models) {
    SCOPED_TRACE(testing::Message() << "width " << m.width << " poly " << std::hex << m.poly
                                    << " refin " << m.refin << " refout " << m.refout);
    kel::image::Summer s(crc(m));
    Bytes fed;
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t n = std::min<std::size_t>(data.size() - at, gen() % 21);
      s.add(data.data() + at, n);
      fed.insert(fed.end(), data.begin() + at, data.begin() + at + n);
      at += n;
      if (gen() % 7 == 0) {
        const std::size_t f = gen() % 40000;
        s.fill(0xa5, f);
        fed.insert(fed.end(), f, 0xa5);
      }
    }
    Bytes v;
    ASSERT_TRUE(s.value(v));
    EXPECT_EQ(v.size(), m.width / 8);
    EXPECT_EQ(kel::image::numberOf(v), bitwise(m, fed));
  }
}

// The STM32 unit's words, split between pieces, are the bitwise CRC-32/MPEG-2
// of the words' bytes turned round.
TEST(Checksum, Stm32WordsAcrossPieces) {
  CrcModel m;
  ASSERT_FALSE(kel::image::crcArg("stm32", m));
  Bytes data(1001 * 4);
  std::mt19937 gen(4);
  for (auto &b : data) b = static_cast<unsigned char>(gen());
  Bytes turned = data;
  for (std::size_t k = 0; k < turned.size(); k += 4) std::reverse(&turned[k], &turned[k + 4]);
  CrcModel mpeg2 = m;
  mpeg2.words = false;
  kel::image::Summer s(crc(m));
  for (std::size_t at = 0; at < data.size(); at += 7) {
    s.add(data.data() + at, std::min<std::size_t>(7, data.size() - at));
  }
  Bytes v;
  ASSERT_TRUE(s.value(v));
  EXPECT_EQ(kel::image::numberOf(v), bitwise(mpeg2, turned));
}

TEST(Checksum, SumsAndDigests) {
  const std::string nine = "123456789";
  const auto *p = reinterpret_cast<const unsigned char *>(nine.data());
  const struct {
    Algorithm::Kind kind;
    unsigned bits;
    std::string hex;
  } rows[] = {
      {Algorithm::sum, 8, "dd"},
      {Algorithm::sum, 16, "01dd"},
      {Algorithm::sum, 32, "000001dd"},
      {Algorithm::sha256, 0, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
      {Algorithm::sha512, 0,
       "d9e6762dd1c8eaf6d61b3c6192fc408d4d6d5f1176d0c29169bc24e71c3f274ad27fcd5811b313d681f7e55ec02"
       "d"
       "73d499c95455b6b5bb503acf574fba8ffe85"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.hex);
    Algorithm a;
    a.kind = row.kind;
    a.sumBits = row.bits;
    const Bytes v = kel::image::sumOf(a, p, nine.size());
    std::string hex;
    for (unsigned char b : v) {
      char d[3];
      std::snprintf(d, sizeof d, "%02x", b);
      hex += d;
    }
    EXPECT_EQ(hex, row.hex);
    EXPECT_EQ(v.size(), a.bytes());
  }
  // A sum of fill counts every byte: 0xff a million times, in 32 bits.
  Algorithm sum;
  sum.kind = Algorithm::sum;
  sum.sumBits = 32;
  kel::image::Summer s(sum);
  s.fill(0xff, 1000000);
  Bytes v;
  ASSERT_TRUE(s.value(v));
  EXPECT_EQ(kel::image::numberOf(v), 255000000u);
}

// A CRC by its parameters: any order, hexadecimal or decimal, each once.
TEST(Checksum, ParametersRead) {
  CrcModel m;
  ASSERT_FALSE(kel::image::crcArg("xorout=0,refout=1,refin=1,init=65535,poly=0x8005,width=16", m));
  EXPECT_EQ(crcOf(m, "123456789"), 0x4B37u);
  ASSERT_FALSE(kel::image::crcArg(
      "width=64,poly=0x42F0E1EBA9EA3693,init=0xffffffffffffffff,refin=1,refout=1,"
      "xorout=18446744073709551615",
      m));
  EXPECT_EQ(crcOf(m, "123456789"), 0x995DC9BBDF1939FAull);
  for (const char *bad : {"width=16,poly=0x8005,init=0,refin=1,refout=1", "width=16,,poly=1",
                          "width=32,poly=0x100000000,init=0,refin=0,refout=0,xorout=0",
                          "width=64,poly=0x10000000000000000,init=0,refin=0,refout=0,xorout=0",
                          "width=64,poly=18446744073709551616,init=0,refin=0,refout=0,xorout=0",
                          "width=16,poly=0x,init=0,refin=0,refout=0,xorout=0",
                          "width=16,poly=-1,init=0,refin=0,refout=0,xorout=0",
                          "width=0,poly=0,init=0,refin=0,refout=0,xorout=0", "crc-32"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(kel::image::crcArg(bad, m));
  }
}

}  // namespace
