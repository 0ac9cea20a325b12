#include "pairs_cases.h"

namespace {

const kt::PairProgram kWordpair = {
    "wordpair",
    {
        {"pairs_exchange_and_come_out_lower_case",
         0xABC,
         {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD},
         {0xBBBBBBBB, 0xAAAAAAAA, 0xDDDDDDDD, 0xCCCCCCCC},
         true},
        // The added word is 0 and pairs with the last input word.
        {"odd_count_gains_a_zero_word", 0x800, {0xA, 0xB, 0xC}, {0xB, 0xA, 0, 0xC}},
        {"one_word", 0x800, {0xA}, {0, 0xA}},
    },
    {1, 2},
    {2, 1},
};

const std::vector<kt::Case> kCases = kt::pairCases(kWordpair);

KT_CASES(wordpair, kCases);

}  // namespace
