/*
 * Runs the shared pair table for quadrev, which reverses the four halfwords of each pair of words.
 */
#include "pairs_cases.h"

namespace {

const kt::PairProgram kQuadrev = {
    "quadrev",
    {
        // Halfwords 1234 5678 9abc def0 come out as def0 9abc 5678 1234.
        {"halfwords_of_a_pair_reverse_in_lower_case",
         0xABC,
         {0x12345678, 0x9ABCDEF0, 0x0000FFFF, 0x11112222},
         {0xDEF09ABC, 0x56781234, 0x22221111, 0xFFFF0000},
         true},
        {"odd_count_gains_a_zero_word",
         0x800,
         {0xAAAA0001, 0xBBBB0002, 0xCCCC0003},
         {0x0002BBBB, 0x0001AAAA, 0, 0x0003CCCC}},
        {"one_word", 0x800, {0x12345678}, {0, 0x56781234}},
    },
    {0x11112222, 0x33334444},
    {0x44443333, 0x22221111},
};

// Must come after kQuadrev, which it reads while the program starts up; objects in one source file
// are set up from top to bottom.
const std::vector<kt::Case> kCases = kt::pairCases(kQuadrev);

KT_CASES(quadrev, kCases);

}  // namespace
