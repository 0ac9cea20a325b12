// What a failed comparison of two large outputs prints: where they part and
// how large each is, in a few short lines, not the outputs themselves.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

std::string words(std::size_t n) {
  std::string s = "1651 1 800 1 " + std::to_string(n) + "\n";
  for (std::size_t i = 0; i < n; ++i) s += "0x0000" + std::to_string(1000 + i % 9000) + "\n";
  return s;
}

TEST(SameText, NamesTheFirstDifferenceInAFewLines) {
  const std::string want = words(150000);
  struct {
    const char *name;
    std::string got;
    const char *says;
  } cases[] = {
      {"a word changed", std::string(want).replace(110017, 1, "7"),
       "differ first at byte 110017 (line 10001, column 9)"},
      {"cut short", want.substr(0, 500000), "got 500000 bytes, want "},
      {"a byte past the end", want + "\x01", "(line 150002, column 1)"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       "\\x7fELF\\x02\\x01"},
  };
  for (const auto &c : cases) {
    const testing::AssertionResult r = kt::sameText(c.got, want);
    ASSERT_FALSE(r) << c.name;
    const std::string said = r.message();
    EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ":\n" << said;
    EXPECT_NE(said.find(std::to_string(want.size()) + " bytes"), std::string::npos) << c.name;
    EXPECT_LT(said.size(), 2000u) << c.name;
  }
  EXPECT_TRUE(kt::sameText(want, want));
}

}  // namespace
