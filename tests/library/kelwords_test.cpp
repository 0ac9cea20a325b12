// The reader's and writers' inner loops, in every version this processor
// runs, against the full scan of each line and against printf.
#include "kelwords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../fuzz/regular.h"

namespace {

using Words = std::vector<uint32_t>;

// 96 lines. Each byte of the first 33 lines (the first block of 32 and the
// line after it) is set in turn to values that keep the line's form or break
// it in each way.
TEST(Kernels, TakeExactlyTheRegularLines) {
  std::mt19937 rng(21);
  Words w(96);
  for (auto &x : w) x = rng();
  const std::string good =
      fuzz::printedLines(w, false) + fuzz::printedLines(w, true).substr(0, 5 * kel::kWordLine);
  const char values[] = {'\n', '\r', ' ', 'g', 'G', '/', ':',  '@',    '`',    'F',    'f',   'a',
                         'A',  '0',  '9', 'x', '-', '+', '\0', '\x80', '\xff', '\x10', '\x19'};
  for (kel::Simd simd : fuzz::versions()) {
    for (std::size_t pos = 0; pos < 33 * kel::kWordLine; ++pos) {
      for (char c : values) {
        std::string text = good;
        text[pos] = c;
        Words want;
        const std::size_t k = fuzz::regularLines(text, want);
        for (std::size_t max : {std::size_t{96}, std::size_t{31}, std::size_t{64}}) {
          Words got(max, 0xDEADBEEF);
          const std::size_t took =
              kel::takeWordLines(text.data(), text.size(), got.data(), max, simd);
          ASSERT_EQ(took, std::min(k, max))
              << "version " << static_cast<int>(simd) << ", byte " << int(c) << " at " << pos;
          got.resize(took);
          EXPECT_EQ(got, Words(want.begin(), want.begin() + static_cast<long>(took)));
        }
        // Cut short: only whole lines within the bytes given are taken.
        const std::size_t cut = pos + 1;
        Words got(96);
        const std::size_t took = kel::takeWordLines(text.data(), cut, got.data(), 96, simd);
        ASSERT_EQ(took, std::min(k, cut / kel::kWordLine)) << "cut at " << cut;
      }
    }
  }
}

TEST(Kernels, PutTheLinesPrintfPrints) {
  std::mt19937 rng(22);
  Words w(300);
  for (auto &x : w) x = rng() % 4 ? rng() : (rng() % 2 ? 0u : 0xFFFFFFFFu);
  for (kel::Simd simd : fuzz::versions()) {
    for (bool upper : {false, true}) {
      for (std::size_t k = 0; k <= w.size(); k += k < 40 ? 1 : 37) {
        const Words part(w.begin(), w.begin() + static_cast<long>(k));
        // Every byte past the lines stays untouched.
        std::string buf(k * kel::kWordLine + 64, '#');
        char *end = kel::putWordLines(&buf[0], part.data(), k, upper, simd);
        ASSERT_EQ(end, &buf[0] + k * kel::kWordLine);
        EXPECT_EQ(buf.substr(0, k * kel::kWordLine), fuzz::printedLines(part, upper))
            << "version " << static_cast<int>(simd) << ", " << k << " words";
        EXPECT_EQ(buf.substr(k * kel::kWordLine), std::string(64, '#'));
      }
    }
  }
}

}  // namespace
