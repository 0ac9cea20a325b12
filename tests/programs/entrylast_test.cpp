/*
 * Checks that entrylast takes the entry word off a boot table and moves the section holding that
 * address to the end, keeping the others in order. Input is the entry word, sections of byte
 * count, load address and payload, and a closing zero; output is the sections followed by two zero
 * words. The program must find exactly one section that holds the entry address and must see the
 * table end properly, or it refuses with exit status 255. Two flags reverse the bytes of the
 * section headers or of the payload. Rows of kCases share the tables kTwo and kFirst, and inOut
 * builds their usual arguments.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

// Expected with no arguments and with three. Four arguments get as far as the parser, even if a
// name is lacking, and then the message says which file was not specified.
const std::string kUsage =
    "usage: entrylast [-swapData] [-swapHdr] -infile <input file> -outfile <output file>\n";
// Stands in b.kel before several runs that must be refused. The refusals name words by their
// index, counted from 0 at the entry word: in two_sections_hold_the_entry the first section takes
// words 1 to 4, so the second starts at word 5. When the closing zero is missing, the index is the
// one just past the last word.
const std::string kOld = "existing output\n";

// Entry 2004 lies in the second of two sections.
const std::string kTwo = kel(0x800, {0x2004, 4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0});
// Entry 1000 lies in the first; the output is the second section, then the first.
const std::string kFirst =
    kel(0x800, {0x1000, 4, 0x1000, 0x11223344, 8, 0x2000, 0x55667788, 0x99AABBCC, 0});

// Flags go in front of the two file options. They are taken by value, so adding to them leaves the
// caller's list alone, and with no flags just the four file arguments remain.
std::vector<std::string> inOut(std::vector<std::string> flags = {}) {
  flags.insert(flags.end(), {"-infile", "a.kel", "-outfile", "b.kel"});
  return flags;
}

// A section holds an address from its load address up to, but not including, load address plus
// byte count. At the top of memory that end wraps: 0xFFFFFFF8 + 8 is 0 in 32 bits, while the
// distance 0xFFFFFFFC - 0xFFFFFFF8 = 4 is still below 8. Payload length rounds down, so 6 bytes
// cover one word. Swapping headers turns 8 and 0x2000 into 0x08000000 and 0x00200000. In
// last_infile_counts no x.kel exists, so the replaced name must not be opened. In
// payload_past_the_last_word, 0x10 bytes need four words where two are left.
const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("three_arguments").run({"-infile", "a.kel", "-outfile"}).exits(255).says(kUsage),
    Case("one_section")
        .run(inOut())
        .file("a.kel", kel(0x800, {0x1004, 8, 0x1000, 0xA, 0xB, 0}))
        .leaves("b.kel", kel(0x800, {8, 0x1000, 0xA, 0xB, 0, 0})),
    Case("entry_in_first_section_goes_last")
        .run(inOut())
        .file("a.kel", kFirst)
        .leaves("b.kel",
                kel(0x800, {8, 0x2000, 0x55667788, 0x99AABBCC, 4, 0x1000, 0x11223344, 0, 0})),
    Case("entry_in_last_section")
        .run(inOut())
        .file("a.kel", kTwo)
        .leaves("b.kel", kel(0x800, {4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0, 0})),
    // 1004 is the first section's load address and the second's end.
    Case("range_includes_start_excludes_end")
        .run(inOut())
        .file("a.kel", kel(1, {0x1004, 4, 0x1004, 0xA, 4, 0x1000, 0xB, 0}))
        .leaves("b.kel", kel(1, {4, 0x1000, 0xB, 4, 0x1004, 0xA, 0, 0})),
    // Six bytes: one payload word, but the range reaches 1005.
    Case("byte_count_not_a_multiple_of_four")
        .run(inOut())
        .file("a.kel", kel(1, {0x1005, 6, 0x1000, 0xA, 4, 0x2000, 0xB, 0}))
        .leaves("b.kel", kel(1, {4, 0x2000, 0xB, 6, 0x1000, 0xA, 0, 0})),
    // A section running past FFFFFFFF still holds the addresses at the top.
    Case("range_past_the_top_of_memory")
        .run(inOut())
        .file("a.kel", kel(1, {0xFFFFFFFC, 8, 0xFFFFFFF8, 1, 2, 4, 0x100, 9, 0}))
        .leaves("b.kel", kel(1, {4, 0x100, 9, 8, 0xFFFFFFF8, 1, 2, 0, 0})),
    Case("swap_headers")
        .run(inOut({"-swapHdr"}))
        .file("a.kel", kFirst)
        .leaves("b.kel", kel(0x800, {0x08000000, 0x00200000, 0x55667788, 0x99AABBCC, 0x04000000,
                                     0x00100000, 0x11223344, 0, 0})),
    Case("swap_payload")
        .run(inOut({"-swapData"}))
        .file("a.kel", kFirst)
        .leaves("b.kel",
                kel(0x800, {8, 0x2000, 0x88776655, 0xCCBBAA99, 4, 0x1000, 0x44332211, 0, 0})),
    Case("swap_both_twice")
        .run({"-swapData", "-infile", "a.kel", "-swapHdr", "-swapData", "-outfile", "b.kel"})
        .file("a.kel", kFirst)
        .leaves("b.kel", kel(0x800, {0x08000000, 0x00200000, 0x88776655, 0xCCBBAA99, 0x04000000,
                                     0x00100000, 0x44332211, 0, 0})),
    // Every section must reach the output: a second section holding the
    // entry address could only be left out.
    Case("two_sections_hold_the_entry")
        .run(inOut())
        .file("a.kel", kel(0x800, {0x804, 8, 0x800, 0x11111111, 0x22222222, 8, 0x800, 0x33333333,
                                   0x44444444, 0}))
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: sections at words 1 and 5 both hold the entry address 0x00000804\n"),
    // The zeros entryprefix leaves after the closing zero are dropped; the
    // header counts the words written.
    Case("zero_words_after_the_closing_zero_are_dropped")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000, 4, 0x1000, 0xA, 0, 0, 0}))
        .leaves("b.kel", kel(1, {4, 0x1000, 0xA, 0, 0})),
    // Such as a second table's sections joined behind the first's closing zero.
    Case("word_after_the_closing_zero_is_not_zero")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000, 4, 0x1000, 0xA, 0, 0, 4, 0x2000, 0xB, 0}))
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: word 6 after the closing zero word at word 4 is not 0\n"),
    Case("same_file_in_and_out")
        .run({"-infile", "a.kel", "-outfile", "a.kel"})
        .file("a.kel", kTwo)
        .leaves("a.kel", kel(0x800, {4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0, 0})),
    Case("last_infile_counts")
        .run({"-infile", "x.kel", "-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", kTwo)
        .leaves("b.kel", kel(0x800, {4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0, 0})),
    Case("file_name_may_begin_with_a_dash")
        .run({"-infile", "-a", "-outfile", "-b"})
        .file("-a", kTwo)
        .leaves("-b", kel(0x800, {4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0, 0})),
    Case("unknown_argument")
        .run({"-swap", "-infile", "a.kel", "-outfile", "b.kel"})
        .exits(255)
        .says("entrylast: arg parse error at -swap\n"),
    Case("input_not_specified")
        .run({"-outfile", "b.kel", "-swapData", "-infile"})
        .exits(255)
        .says("entrylast: input file not specified\n"),
    Case("output_not_specified")
        .run({"-infile", "a.kel", "-swapHdr", "-swapData"})
        .exits(255)
        .says("entrylast: output file not specified\n"),
    Case("no_section_holds_the_entry")
        .run(inOut())
        .file("a.kel", kel(1, {0x900, 4, 0x1000, 0xA, 0}))
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: no section holds the entry address 0x00000900\n"),
    Case("no_sections_at_all")
        .run(inOut())
        .file("a.kel", kel(1, {0x900, 0}))
        .exits(255)
        .says("entrylast: no section holds the entry address 0x00000900\n"),
    Case("payload_past_the_last_word")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000, 4, 0x1000, 0xA, 0x10, 0x2000, 1, 0}))
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: section at word 4 runs past the last word\n"),
    Case("load_address_past_the_last_word")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000, 4}))
        .exits(255)
        .says("entrylast: section at word 1 runs past the last word\n"),
    Case("huge_byte_count")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000, 0xFFFFFFFF, 0x1000, 0}))
        .exits(255)
        .says("entrylast: section at word 1 runs past the last word\n"),
    Case("no_closing_zero")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000, 4, 0x1000, 0xA}))
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: no closing zero word at word 4\n"),
    Case("entry_word_only")
        .run(inOut())
        .file("a.kel", kel(1, {0x1000}))
        .exits(255)
        .says("entrylast: no closing zero word at word 1\n"),
    Case("no_words")
        .run(inOut())
        .file("a.kel", kel(1, {}))
        .exits(255)
        .says("entrylast: input holds no entry word\n"),
    Case("missing_input")
        .run(inOut())
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: error reading input data file a.kel\n"),
    Case("malformed_input")
        .run(inOut())
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("entrylast: error reading input data file a.kel\n"),
    Case("output_folder_missing")
        .run({"-infile", "a.kel", "-outfile", "no/b.kel"})
        .file("a.kel", kTwo)
        .exits(255)
        .says("entrylast: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"-infile", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kTwo)
        .exits(255)
        .says("entrylast: error writing output file /dev/full\n"),
};

KT_CASES(entrylast, kCases);

}  // namespace
