// The number scans behind the data-file reader and the programs' arguments.
#include "kelcli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "kelhex.h"

namespace {

// Gives the scan the text's exact end instead of relying on a terminator. The value is read only
// after Scan::ok; any other result becomes nullopt.
std::optional<uint32_t> hexOf(const std::string &text) {
  const char *p = text.data();
  uint32_t v;
  if (kel::scanHex(p, text.data() + text.size(), v) != kel::Scan::ok) return std::nullopt;
  return v;
}

// The counterpart of hexOf for scanNumber, which takes a terminated string and reports success as
// a bool.
std::optional<uint32_t> argOf(const char *text) {
  uint32_t v;
  if (!kel::scanNumber(text, v)) return std::nullopt;
  return v;
}

// One row of a case table: nullopt means that the scan must refuse the text.
struct Scanned {
  const char *text;
  std::optional<uint32_t> value;
};

// A minus sign wraps modulo 2^32, so -ffffffff is 1. The limit is on the value, not the digit
// count: twelve digits with leading zeros pass, while 123456789 needs more than 32 bits and is
// refused.
TEST(Scan, HexAsPercentX) {
  const Scanned cases[] = {
      {" 1f zz", 0x1F},
      {"+ff", 0xFF},
      {"-1", 0xFFFFFFFF},
      {"-0x10", 0xFFFFFFF0},
      {"0X1f", 0x1F},
      {"0x", 0},
      {"0xg", 0},
      {"00x5", 0},
      {"\t\n 7", 7},
      {"ffffffff", 0xFFFFFFFF},
      {"000000000001", 1},
      {"-ffffffff", 1},
      {"g", std::nullopt},
      {"- 1", std::nullopt},
      {"", std::nullopt},
      {"x1", std::nullopt},
      {"123456789", std::nullopt},
      {"-123456789", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(hexOf(c.text), c.value) << '"' << c.text << '"';
}

// scanHex moves the caller's pointer, so a reader can go on from the first character that is not
// part of the number.
TEST(Scan, StopsAfterTheNumber) {
  const std::string text = "0x1fq";
  const char *p = text.data();
  uint32_t v;
  ASSERT_EQ(kel::scanHex(p, text.data() + text.size(), v), kel::Scan::ok);
  EXPECT_EQ(*p, 'q');
}

// Decimal must fit a signed 32-bit int, so 2147483648 is refused, yet 0xFFFFFFFF is accepted after
// 0x. Only a lower-case 0x switches to hexadecimal: 0X100 stops at the X and gives 0. What follows
// 0x may carry its own sign or prefix, as in 0x-1 and 0x0x10.
TEST(Scan, Arguments) {
  const Scanned cases[] = {
      {"12abc", 12},
      {" 5", 5},
      {"+7", 7},
      {"0X100", 0},
      {"010", 10},
      {"-1", 0xFFFFFFFF},
      {"2147483647", 0x7FFFFFFF},
      {"-2147483648", 0x80000000},
      {"0x1f", 0x1F},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0x-1", 0xFFFFFFFF},
      {"0x0x10", 0x10},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"2147483648", std::nullopt},
      {"4294967295", std::nullopt},
      {"99999999999", std::nullopt},
      {"-2147483649", std::nullopt},
      {"0x", std::nullopt},
      {"0xg", std::nullopt},
      {"0x100000000", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(argOf(c.text), c.value) << '"' << c.text << '"';
}

TEST(Messages, NameTheProgram) {
  kel::start("tool");
  // A value that neither failing numberArg call may overwrite; it is checked at the end.
  uint32_t v = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(kel::fail("bad %d\n", 4), -1);
  EXPECT_FALSE(kel::numberArg("zz", "-addr", v));
  EXPECT_FALSE(kel::numberArg(nullptr, "-addr", v));
  EXPECT_EQ(kel::readError(nullptr), -1);
  EXPECT_EQ(kel::readError("a.kel"), -1);
  EXPECT_EQ(kel::writeError(nullptr), -1);
  EXPECT_EQ(kel::usage("usage: %s -x\n"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: bad 4\n"
            "tool: invalid number zz for -addr\n"
            "tool: invalid number  for -addr\n"
            "tool: error reading input data file standard input\n"
            "tool: error reading input data file a.kel\n"
            "tool: error writing standard output\n"
            "usage: tool -x\n");
  EXPECT_EQ(v, 3u);
}

// An odd count gains one zero word at the end; an even one stays. A count
// that cannot grow is refused with its message.
TEST(Pairs, PadsOddCountsOnly) {
  kel::start("tool");
  kel::Pairs pairs([](uint32_t *, int) {});
  uint32_t addr = 0x800, count = 3;
  ASSERT_TRUE(pairs.plan(addr, count));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(pairs.pad, 1u);
  EXPECT_EQ(addr, 0x800u);
  kel::Pairs even([](uint32_t *, int) {});
  count = 4;
  ASSERT_TRUE(even.plan(addr, count));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(even.pad, 0u);

  kel::Pairs most([](uint32_t *, int) {});
  // The largest int is odd, so padding it would need 2147483648 words, more than the callback's
  // int count can hold.
  count = 2147483647;
  EXPECT_FALSE(most.plan(addr, count));
  // Capturing starts after plan, so the text compared is what refuse alone prints.
  testing::internal::CaptureStderr();
  EXPECT_EQ(most.refuse(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: 2147483647 words are too many to add a word\n");
}

}  // namespace
