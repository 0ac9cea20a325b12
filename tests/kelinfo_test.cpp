#include <string>
#include <vector>

#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: kelinfo [-table | -stream | -blocks | -packets] [-infile file]\n";
const std::string kSections =
    "\nsection        word   load addr  byte count  address range             payload\n";
const std::string kBlocks = "\n  block        word        size  checksum  verifies\n";
const std::string kPackets = "\n packet        word      length     payload  file\n";

// A keyed boot image as keyimage lays it out: the blob section at S, then the
// key section of 130 key words and a trailer naming the blob, then a zero.
std::vector<uint32_t> keyed(uint32_t start, uint32_t trailerStart) {
  std::vector<uint32_t> w = {start, 8, start, 0xa, 0xb, 528, 0x108efd80};
  for (uint32_t k = 1; k <= 130; ++k) w.push_back(k);
  w.insert(w.end(), {trailerStart, 8, 0});
  return w;
}
std::vector<uint32_t> cut(std::vector<uint32_t> w, std::size_t drop) {
  w.resize(w.size() - drop);
  return w;
}

// Two sections, the entry address in the second, and a second zero behind
// the closing one, as entryprefix leaves it.
const std::string kTwoSections = kel(0x1000, {0x2004, 4, 0x1000, 0xa, 8, 0x2000, 0xb, 0xc, 0, 0});
const std::string kTwoSectionsReport =
    "load address   0x00001000\n"
    "word count     10\n"
    "layout         boot table\n"
    "entry word     0x00002004\n"
    "sections       2\n" +
    kSections +
    "      0           1  0x00001000           4  0x00001000-0x00001003           1\n"
    "      1           4  0x00002000           8  0x00002000-0x00002007           2\n"
    "\n"
    "entry section  1, at word 4\n"
    "closing zero   at word 8, 1 words follow\n"
    "problems       0\n";

const Case kCases[] = {
    // Command line and input.
    Case("help").run({"-h"}).exits(255).says(kUsage),
    Case("unknown_option").run({"-x"}).exits(255).says("kelinfo: unknown option: -x\n"),
    Case("bare_file_name")
        .run({"a.kel"})
        .file("a.kel", kTwoSections)
        .exits(255)
        .says("kelinfo: unknown option: a.kel\n"),
    Case("no_arguments_read_a_table_from_standard_input")
        .input(kTwoSections)
        .prints(kTwoSectionsReport),
    Case("last_infile_reads_standard_input")
        .run({"-infile", "a.kel", "-infile"})
        .input(kTwoSections)
        .prints(kTwoSectionsReport),
    Case("last_layout_counts")
        .run({"-packets", "-infile", "a.kel", "-table"})
        .file("a.kel", kTwoSections)
        .prints(kTwoSectionsReport),
    Case("missing_input")
        .run({"-infile", "none.kel"})
        .exits(255)
        .says("kelinfo: error reading input data file none.kel\n"),
    Case("unreadable_input")
        .run({"-infile", "a.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .exits(255)
        .says("kelinfo: error reading input data file a.kel\n"),
    Case("full_standard_output")
        .run({"-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("kelinfo: error writing standard output\n"),

    // Boot tables.
    Case("entry_just_past_a_section")
        .input(kel(0, {0x1004, 4, 0x1000, 0xa, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     5\n"
                "layout         boot table\n"
                "entry word     0x00001004\n"
                "sections       1\n" +
                kSections +
                "      0           1  0x00001000           4  0x00001000-0x00001003           1\n"
                "\n"
                "entry section  none\n"
                "closing zero   at word 4, 0 words follow\n"
                "problems       1\n")
        .says("kelinfo: word 0: no section holds the entry address 0x00001004\n"),
    Case("section_runs_past_the_end")
        .input(kel(0x800, {0x800, 12, 0x800, 1, 2}))
        .exits(255)
        .prints("load address   0x00000800\n"
                "word count     5\n"
                "layout         boot table\n"
                "entry word     0x00000800\n"
                "sections       1\n" +
                kSections +
                "      0           1  0x00000800          12  0x00000800-0x0000080b           3"
                "  cut\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   none\n"
                "problems       1\n")
        .says("kelinfo: word 1: section 0 runs past the end: 3 payload words, 2 remain\n"),
    Case("header_runs_past_the_end")
        .input(kel(0, {0, 4, 0, 0xa, 8}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     5\n"
                "layout         boot table\n"
                "entry word     0x00000000\n"
                "sections       1\n" +
                kSections +
                "      0           1  0x00000000           4  0x00000000-0x00000003           1\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   none\n"
                "problems       1\n")
        .says("kelinfo: word 4: section 1 runs past the end: its header needs 2 words, 1 "
              "remains\n"),
    Case("no_closing_zero")
        .input(kel(0, {0, 4, 0, 0xa}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     4\n"
                "layout         boot table\n"
                "entry word     0x00000000\n"
                "sections       1\n" +
                kSections +
                "      0           1  0x00000000           4  0x00000000-0x00000003           1\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   none\n"
                "problems       1\n")
        .says("kelinfo: word 4: no closing zero word after the last section\n"),
    Case("byte_count_not_whole_words")
        .input(kel(0, {5, 6, 0, 0xa, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     5\n"
                "layout         boot table\n"
                "entry word     0x00000005\n"
                "sections       1\n" +
                kSections +
                "      0           1  0x00000000           6  0x00000000-0x00000005           1\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 4, 0 words follow\n"
                "problems       1\n")
        .says("kelinfo: word 1: section 0: byte count 6 is not a multiple of 4\n"),
    Case("two_sections_hold_the_entry_address")
        .input(kel(0, {0x1000, 4, 0x1000, 0xa, 8, 0x1000, 0xb, 0xc, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     9\n"
                "layout         boot table\n"
                "entry word     0x00001000\n"
                "sections       2\n" +
                kSections +
                "      0           1  0x00001000           4  0x00001000-0x00001003           1\n"
                "      1           4  0x00001000           8  0x00001000-0x00001007           2\n"
                "\n"
                "entry section  1, at word 4\n"
                "closing zero   at word 8, 0 words follow\n"
                "problems       1\n")
        .says("kelinfo: word 4: section 1 holds the entry address 0x00001000 too, after section "
              "0; only the last is the entry section\n"),
    Case("empty_section_closes_the_table")
        .input(kel(0x40, {5, 0, 0x40, 0}))
        .exits(255)
        .prints("load address   0x00000040\n"
                "word count     4\n"
                "layout         boot table\n"
                "entry word     0x00000005\n"
                "sections       0\n"
                "entry section  none\n"
                "closing zero   at word 1, 2 words follow\n"
                "problems       1\n")
        .says("kelinfo: word 0: no section holds the entry address 0x00000005\n"),
    Case("no_words_no_entry_word")
        .input(kel(0, {}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     0\n"
                "layout         boot table\n"
                "sections       0\n"
                "entry section  none\n"
                "closing zero   none\n"
                "problems       1\n")
        .says("kelinfo: word 0: no entry word: the data holds no words\n"),
    Case("range_wraps")
        .input(kel(0, {0xfffffff8, 0x10, 0xfffffff8, 1, 2, 3, 4, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     8\n"
                "layout         boot table\n"
                "entry word     0xfffffff8\n"
                "sections       1\n" +
                kSections +
                "      0           1  0xfffffff8          16  0xfffffff8-0x00000007           4\n"
                "\n"
                "entry section  none\n"
                "closing zero   at word 7, 0 words follow\n"
                "problems       2\n")
        .says("kelinfo: word 0: no section holds the entry address 0xfffffff8\n"
              "kelinfo: word 1: section 0: address range wraps past 0xffffffff\n"),

    // Keyed boot images: the key section's byte count covers the key and
    // the two trailer words, so the zero after them closes the table.
    Case("keyed_image")
        .input(kel(0x800, keyed(0x1000, 0x1000)))
        .prints("load address   0x00000800\n"
                "word count     140\n"
                "layout         keyed boot image\n"
                "entry word     0x00001000\n"
                "sections       2\n" +
                kSections +
                "      0           1  0x00001000           8  0x00001000-0x00001007           2\n"
                "      1           5  0x108efd80         528  0x108efd80-0x108eff8f         132"
                "  key\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 139, 0 words follow\n"
                "problems       0\n"),
    Case("keyed_image_cut_short")
        .input(kel(0x800, cut(keyed(0x1000, 0x1000), 3)))
        .exits(255)
        .prints("load address   0x00000800\n"
                "word count     137\n"
                "layout         boot table\n"
                "entry word     0x00001000\n"
                "sections       2\n" +
                kSections +
                "      0           1  0x00001000           8  0x00001000-0x00001007           2\n"
                "      1           5  0x108efd80         528  0x108efd80-0x108eff8f         132"
                "  key  cut\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   none\n"
                "problems       1\n")
        .says("kelinfo: word 5: section 1 runs past the end: 132 payload words, 130 remain\n"),
    Case("keyed_image_names_another_blob")
        .input(kel(0x800, keyed(0x1000, 0x2000)))
        .exits(255)
        .prints("load address   0x00000800\n"
                "word count     140\n"
                "layout         keyed boot image\n"
                "entry word     0x00001000\n"
                "sections       2\n" +
                kSections +
                "      0           1  0x00001000           8  0x00001000-0x00001007           2\n"
                "      1           5  0x108efd80         528  0x108efd80-0x108eff8f         132"
                "  key\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 139, 0 words follow\n"
                "problems       1\n")
        .says("kelinfo: word 137: key section names blob start 0x00002000 and 8 bytes, not the "
              "entry word and the first section's byte count\n"),
};

KT_CASES(kelinfo, kCases);

}  // namespace
