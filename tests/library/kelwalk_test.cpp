// The walks of sections and packets, and the ones' complement sum, on small
// word arrays whose every step is worked out by hand.
#include "kelwalk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kel::Rounding;
using Words = std::vector<uint32_t>;

// One section as the walk should report it, in plain values, so that a whole walk is compared as
// one vector. bytes is the count as read from the words, while payload is a number of words after
// rounding. headerCut means the address word is past the end, and addr is then 0.
struct Section {
  uint64_t word;
  uint32_t bytes, addr;
  uint64_t payload;
  bool headerCut, cut;
  bool operator==(const Section &o) const {
    return word == o.word && bytes == o.bytes && addr == o.addr && payload == o.payload &&
           headerCut == o.headerCut && cut == o.cut;
  }
};

std::ostream &operator<<(std::ostream &os, const Section &s) {
  return os << "{" << s.word << ", " << s.bytes << ", " << s.addr << ", " << s.payload
            << (s.headerCut ? ", header cut" : "") << (s.cut ? ", cut" : "") << "}";
}

// One walk and the state it must end in. first is the index the walk starts from. at is where the
// cursor stands once it stops: on the closing zero, or where the next section would begin, which
// can lie past the last word.
struct SectionCase {
  std::string name;
  Words words;
  uint64_t first;
  Rounding rounding;
  std::vector<Section> sections;
  bool closed;
  uint64_t at;
};

// In one_section the count is at index 1, the address at 2 and the payload at 3 and 4, so the
// closing zero is met at 5. When words run out, the payload keeps its full size: payload_cut_short
// has 16 bytes, or 4 words, and ends at 1 + 2 + 4 = 7 though only 4 words exist. In
// largest_count_up, 0xFFFFFFFD + 3 is 0x100000000, which would be 0 in 32 bits; the expected
// payload is 0x40000000 words and the end 0x40000003.
const SectionCase kSectionCases[] = {
    {"no_words", {}, 1, Rounding::down, {}, false, 1},
    {"entry_word_alone", {0x800}, 1, Rounding::down, {}, false, 1},
    {"closing_zero_alone", {0x800, 0}, 1, Rounding::down, {}, true, 1},
    {"one_section",
     {0x800, 8, 0x800, 1, 2, 0},
     1,
     Rounding::down,
     {{1, 8, 0x800, 2, false, false}},
     true,
     5},
    {"two_sections_then_more_words",
     {0x800, 4, 0x800, 1, 8, 0x900, 2, 3, 0, 7},
     1,
     Rounding::down,
     {{1, 4, 0x800, 1, false, false}, {4, 8, 0x900, 2, false, false}},
     true,
     8},
    // A byte count of 5 covers one whole word, or two words touched.
    {"odd_count_rounds_down",
     {0, 5, 0x10, 1, 0},
     1,
     Rounding::down,
     {{1, 5, 0x10, 1, false, false}},
     true,
     4},
    {"odd_count_rounds_up",
     {0, 5, 0x10, 1, 2, 0},
     1,
     Rounding::up,
     {{1, 5, 0x10, 2, false, false}},
     true,
     5},
    {"ends_after_a_whole_section",
     {0, 4, 0x10, 1},
     1,
     Rounding::down,
     {{1, 4, 0x10, 1, false, false}},
     false,
     4},
    {"payload_cut_short",
     {0, 16, 0x10, 1},
     1,
     Rounding::down,
     {{1, 16, 0x10, 4, false, true}},
     false,
     7},
    {"address_cut_off", {0, 8}, 1, Rounding::up, {{1, 8, 0, 2, true, true}}, false, 5},
    // The largest byte counts neither wrap the payload to 0 nor the index.
    {"largest_count_down",
     {0, 0xFFFFFFFF, 0x10, 1},
     1,
     Rounding::down,
     {{1, 0xFFFFFFFF, 0x10, 0x3FFFFFFF, false, true}},
     false,
     0x40000002},
    {"largest_count_up",
     {0, 0xFFFFFFFD, 0x10, 1},
     1,
     Rounding::up,
     {{1, 0xFFFFFFFD, 0x10, 0x40000000, false, true}},
     false,
     0x40000003},
    // A section stream has no entry word.
    {"section_stream",
     {8, 0x20, 1, 2, 0, 0},
     0,
     Rounding::down,
     {{0, 8, 0x20, 2, false, false}},
     true,
     4},
};

class Sections : public testing::TestWithParam<SectionCase> {};

// Collects each section into got and compares the list in one go, so a missing or extra section
// fails as clearly as a wrong one.
TEST_P(Sections, Walk) {
  const SectionCase &c = GetParam();
  kel::SectionCursor cursor(c.words.data(), c.words.size(), c.first, c.rounding);
  std::vector<Section> got;
  for (kel::SectionAt s; cursor.next(s);) {
    got.push_back({s.word, s.bytes, s.addr, s.payload, s.headerCut, s.cut});
    // The count and the address take two words, so the payload begins at word + 2. Both sums must
    // hold for cut sections too, where they point past the array and may not be used as an index.
    EXPECT_EQ(s.first(), s.word + 2);
    EXPECT_EQ(s.next(), s.word + 2 + s.payload);
  }
  EXPECT_EQ(got, c.sections);
  EXPECT_EQ(cursor.closed(), c.closed);
  EXPECT_EQ(cursor.at(), c.at);
  // Once stopped, it stays stopped where it stands.
  kel::SectionAt s;
  // The loop has already had one false from next(). Asking again must neither read on after the
  // closing zero nor move at().
  EXPECT_FALSE(cursor.next(s));
  EXPECT_EQ(cursor.closed(), c.closed);
  EXPECT_EQ(cursor.at(), c.at);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sections, testing::ValuesIn(kSectionCases),
                         [](const testing::TestParamInfo<SectionCase> &i) { return i.param.name; });

// A program may rewrite each section once it has it: the walk goes on by
// what it read.
TEST(Sections, WordsRewrittenBehindTheWalk) {
  // The sections start at 1, with one payload word, and at 4, with two; the closing zero is at 8.
  Words w = {0, 4, 0x10, 1, 8, 0x20, 2, 3, 0};
  kel::SectionCursor cursor(w.data(), w.size(), 1, Rounding::down);
  std::vector<uint64_t> at;
  for (kel::SectionAt s; cursor.next(s);) {
    at.push_back(s.word);
    // Clears the count, the address and the payload of the section just read. A cursor that read
    // w[1] again to find its next step would see 0 there and take it for the closing zero. Both
    // sections are whole, so k stays inside w.
    for (uint64_t k = s.word; k < s.next(); ++k) w[k] = 0;
  }
  EXPECT_EQ(at, (std::vector<uint64_t>{1, 4}));
  EXPECT_TRUE(cursor.closed());
  EXPECT_EQ(cursor.at(), 8u);
}

// The search includes the start index and gives the size, 6, when only zeros are left. A start
// past the end comes back unchanged, as 9 does, so a result is an index into the words only if it
// is below the size.
TEST(Sections, FirstNonZero) {
  const Words w = {0, 5, 0, 0, 7, 0};
  EXPECT_EQ(kel::firstNonZero(w.data(), w.size(), 0), 1u);
  EXPECT_EQ(kel::firstNonZero(w.data(), w.size(), 2), 4u);
  EXPECT_EQ(kel::firstNonZero(w.data(), w.size(), 5), 6u);
  EXPECT_EQ(kel::firstNonZero(w.data(), w.size(), 6), 6u);
  EXPECT_EQ(kel::firstNonZero(w.data(), w.size(), 9), 9u);
}

// One packet as the walk should report it. length counts bytes and includes the 4 byte header
// word; payload counts the words after that header, rounded up.
struct Packet {
  uint64_t word;
  uint32_t length;
  uint64_t payload;
  bool stuck, cut;
  bool operator==(const Packet &o) const {
    return word == o.word && length == o.length && payload == o.payload && stuck == o.stuck &&
           cut == o.cut;
  }
};

std::ostream &operator<<(std::ostream &os, const Packet &p) {
  return os << "{" << p.word << ", " << p.length << ", " << p.payload << (p.stuck ? ", stuck" : "")
            << (p.cut ? ", cut" : "") << "}";
}

struct PacketCase {
  std::string name;
  Words words;
  std::vector<Packet> packets;
};

// A step is length >> 2 words: in three_packets 12, 8 and 16 bytes lead from 0 to 3, 5 and 9,
// which is the end. A length below 4 gives a step of 0, so the packet is reported as stuck, with
// no payload, and the walk ends there. In not_whole_words the 2 bytes after the header round up to
// one payload word, but 6 >> 2 steps by one, so that word is also the next header.
const PacketCase kPacketCases[] = {
    {"no_words", {}, {}},
    {"three_packets",
     {12, 1, 2, 8, 3, 16, 4, 5, 6},
     {{0, 12, 2, false, false}, {3, 8, 1, false, false}, {5, 16, 3, false, false}}},
    {"header_alone", {4, 4}, {{0, 4, 0, false, false}, {1, 4, 0, false, false}}},
    {"below_four_is_stuck", {4, 3, 8, 1}, {{0, 4, 0, false, false}, {1, 3, 0, true, false}}},
    {"zero_is_stuck", {0, 8}, {{0, 0, 0, true, false}}},
    // 6 bytes: the payload takes one word, the step one word too.
    {"not_whole_words",
     {6, 7, 4},
     {{0, 6, 1, false, false}, {1, 7, 1, false, false}, {2, 4, 0, false, false}}},
    {"cut_short", {16, 1}, {{0, 16, 3, false, true}}},
    {"largest_length", {0xFFFFFFFF, 1}, {{0, 0xFFFFFFFF, 0x3FFFFFFF, false, true}}},
};

class Packets : public testing::TestWithParam<PacketCase> {};

TEST_P(Packets, Walk) {
  const PacketCase &c = GetParam();
  kel::PacketCursor cursor(c.words.data(), c.words.size());
  std::vector<Packet> got;
  for (kel::PacketAt p; cursor.next(p);) {
    got.push_back({p.word, p.length, p.payload, p.stuck, p.cut});
    // This holds for a stuck packet as well: 3 >> 2 is 0, so next() is the packet's own index.
    EXPECT_EQ(p.next(), p.word + (p.length >> 2));
  }
  EXPECT_EQ(got, c.packets);
  kel::PacketAt p;
  // After a stuck packet this also shows that the walk does not report the same packet again.
  EXPECT_FALSE(cursor.next(p));
}

INSTANTIATE_TEST_SUITE_P(Cases, Packets, testing::ValuesIn(kPacketCases),
                         [](const testing::TestParamInfo<PacketCase> &i) { return i.param.name; });

// halfwords is the plain sum of the 16-bit halves of all words, and folded is that sum with its
// carries added back in until it fits 16 bits.
struct SumCase {
  Words words;
  uint64_t halfwords;
  uint32_t folded;
};

TEST(Sums, HalfwordsAndTheirOnesComplementSum) {
  // For 80008000 and 00010000 the halves add up to 10001, and the carry makes that 0001 + 1 = 2.
  // In the last row the first four halves sum to 11481, folded 1482, whose complement is EB7D. The
  // result is the sum itself, not its complement, so a block with its checksum gives FFFF and not
  // 0.
  const SumCase cases[] = {
      {{}, 0, 0},
      {{0x00010002}, 3, 3},
      {{0xFFFF0000}, 0xFFFF, 0xFFFF},
      // FFFF + FFFF = 1FFFE, folded to FFFF: the carry goes around.
      {{0xFFFFFFFF}, 0x1FFFE, 0xFFFF},
      {{0x80008000, 0x00010000}, 0x10001, 2},
      // A block and its checksum sum to FFFF.
      {{0x00081234, 0x5678ABCD, 0x0000EB7D}, 0x1FFFE, 0xFFFF},
  };
  for (const SumCase &c : cases) {
    EXPECT_EQ(kel::halfwordSum(c.words.data(), c.words.size()), c.halfwords);
    EXPECT_EQ(kel::onesComplementSum(c.words.data(), c.words.size()), c.folded);
  }
  // The largest block chunksum makes: 16383 words of FFFFFFFF.
  const Words most(16383, 0xFFFFFFFF);
  EXPECT_EQ(kel::halfwordSum(most.data(), most.size()), uint64_t{16383} * 2 * 0xFFFF);
  // The sum is a multiple of FFFF, and folding one that is not zero ends at FFFF; only a sum of 0
  // folds to 0.
  EXPECT_EQ(kel::onesComplementSum(most.data(), most.size()), 0xFFFFu);
}

}  // namespace
