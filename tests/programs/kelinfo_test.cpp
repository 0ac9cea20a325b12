#include <sstream>
#include <string>
#include <vector>

#include "imgtools.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: kelinfo [-table | -stream | -blocks | -packets] [-json | -map] [-svg file] [-like "
    "image [-format elf|ihex|srec|bin] [-addr addr] [-be|-le] [-vaddr] [-bss]] [-infile file]\n";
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
    "closing zero   at word 8; words after it: 1\n"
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
                "closing zero   at word 4; words after it: 0\n"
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
        .says("kelinfo: word 1: section 0 runs past the end: 3 payload words, only 2 left\n"),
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
        .says("kelinfo: word 4: section 1 runs past the end: its header needs 2 words, "
              "only 1 left\n"),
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
                "closing zero   at word 4; words after it: 0\n"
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
                "closing zero   at word 8; words after it: 0\n"
                "problems       1\n")
        .says("kelinfo: word 4: section 1 holds the entry address 0x00001000 too, after section "
              "0; only one section may hold it\n"),
    // As a join behind the closing zero leaves it: the second table's
    // section would be lost.
    Case("section_after_the_closing_zero")
        .input(kel(0x800, {0x800, 8, 0x800, 0x11, 0x22, 0, 4, 0x900, 0x33, 0}))
        .exits(255)
        .prints("load address   0x00000800\n"
                "word count     10\n"
                "layout         boot table\n"
                "entry word     0x00000800\n"
                "sections       1\n" +
                kSections +
                "      0           1  0x00000800           8  0x00000800-0x00000807           2\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 5; words after it: 4\n"
                "problems       1\n")
        .says("kelinfo: word 6: 0x00000004 after the closing zero word at word 5, where only zero "
              "words may stand\n"),
    Case("empty_section_closes_the_table")
        .input(kel(0x40, {5, 0, 0x40, 0}))
        .exits(255)
        .prints("load address   0x00000040\n"
                "word count     4\n"
                "layout         boot table\n"
                "entry word     0x00000005\n"
                "sections       0\n"
                "entry section  none\n"
                "closing zero   at word 1; words after it: 2\n"
                "problems       2\n")
        .says("kelinfo: word 0: no section holds the entry address 0x00000005\n"
              "kelinfo: word 2: 0x00000040 after the closing zero word at word 1, where only zero "
              "words may stand\n"),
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
                "entry section  0, at word 1\n"
                "closing zero   at word 7; words after it: 0\n"
                "problems       1\n")
        .says("kelinfo: word 1: section 0: address range wraps past 0xffffffff\n"),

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
                "closing zero   at word 139; words after it: 0\n"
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
        .says("kelinfo: word 5: section 1 runs past the end: 132 payload words, only 130 left\n"),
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
                "closing zero   at word 139; words after it: 0\n"
                "problems       1\n")
        .says("kelinfo: word 137: key section names blob start 0x00002000 and 8 bytes, not the "
              "entry word and the first section's byte count\n"),

    // Section streams, as entrylast writes them: the entry section last.
    Case("stream")
        .run({"-stream"})
        .input(kel(0x1000, {4, 0x1000, 0xa, 8, 0x2000, 0xb, 0xc, 0, 0}))
        .prints("load address   0x00001000\n"
                "word count     9\n"
                "layout         section stream\n"
                "sections       2\n" +
                kSections +
                "      0           0  0x00001000           4  0x00001000-0x00001003           1\n"
                "      1           3  0x00002000           8  0x00002000-0x00002007           2\n"
                "\n"
                "entry section  1, at word 3, the last\n"
                "closing zeros  at words 7 and 8; words after them: 0\n"
                "problems       0\n"),
    Case("stream_closed_by_one_zero")
        .run({"-stream"})
        .input(kel(0x1000, {4, 0x1000, 0xa, 0, 5}))
        .exits(255)
        .prints("load address   0x00001000\n"
                "word count     5\n"
                "layout         section stream\n"
                "sections       1\n" +
                kSections +
                "      0           0  0x00001000           4  0x00001000-0x00001003           1\n"
                "\n"
                "entry section  0, at word 0, the last\n"
                "closing zeros  at word 3 only\n"
                "problems       1\n")
        .says("kelinfo: word 4: the closing zero word is not followed by a second one\n"),
    Case("stream_with_a_word_after_its_closing_zeros")
        .run({"-stream"})
        .input(kel(0x1000, {4, 0x1000, 0xa, 0, 0, 0, 7}))
        .exits(255)
        .prints("load address   0x00001000\n"
                "word count     7\n"
                "layout         section stream\n"
                "sections       1\n" +
                kSections +
                "      0           0  0x00001000           4  0x00001000-0x00001003           1\n"
                "\n"
                "entry section  0, at word 0, the last\n"
                "closing zeros  at words 3 and 4; words after them: 2\n"
                "problems       1\n")
        .says("kelinfo: word 6: 0x00000007 after the closing zero word at word 4, where only zero "
              "words may stand\n"),
    Case("stream_of_no_sections")
        .run({"-stream"})
        .input(kel(0, {0, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     2\n"
                "layout         section stream\n"
                "sections       0\n"
                "entry section  none\n"
                "closing zeros  at words 0 and 1; words after them: 0\n"
                "problems       1\n")
        .says("kelinfo: word 0: no sections, so no entry section\n"),

    // Checksummed blocks, as chunksum writes them.
    Case("blocks")
        .run({"-blocks"})
        .input(kel(0, {0x0008974b, 0x12345678, 0x0008fff7, 0xffffffff, 0x000cffe9, 0x00010002,
                       0x00030004}))
        .prints("load address   0x00000000\n"
                "word count     7\n"
                "layout         checksummed blocks\n"
                "blocks         3\n" +
                kBlocks +
                "      0           0           8    0x974b  yes\n"
                "      1           2           8    0xfff7  yes\n"
                "      2           4          12    0xffe9  yes\n"
                "\n"
                "problems       0\n"),
    Case("block_checksum_fails")
        .run({"-blocks"})
        .input(kel(0, {0x0008974b, 0x12345678, 0x0008864a, 0x9abcdef1}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     4\n"
                "layout         checksummed blocks\n"
                "blocks         2\n" +
                kBlocks +
                "      0           0           8    0x974b  yes\n"
                "      1           2           8    0x864a  no, sum 0x0001\n"
                "\n"
                "problems       1\n")
        .says("kelinfo: word 2: block 1: checksum fails, its halfwords sum to 0x0001, not "
              "0xffff\n"),
    Case("block_runs_past_the_end")
        .run({"-blocks"})
        .input(kel(0, {0x0008974b, 0x12345678, 0x0010ffef, 0x00000001}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     4\n"
                "layout         checksummed blocks\n"
                "blocks         2\n" +
                kBlocks +
                "      0           0           8    0x974b  yes\n"
                "      1           2          16    0xffef  cut\n"
                "\n"
                "problems       1\n")
        .says("kelinfo: word 2: block 1 runs past the end: 4 words, only 2 left\n"),
    Case("block_size_cannot_advance")
        .run({"-blocks"})
        .input(kel(0, {0x0008974b, 0x12345678, 0x0003ffff, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     4\n"
                "layout         checksummed blocks\n"
                "blocks         1\n" +
                kBlocks +
                "      0           0           8    0x974b  yes\n"
                "\n"
                "problems       1\n")
        .says("kelinfo: word 2: block 1: size 3 cannot advance\n"),
    Case("no_blocks")
        .run({"-blocks"})
        .input(kel(0x40, {}))
        .prints("load address   0x00000040\n"
                "word count     0\n"
                "layout         checksummed blocks\n"
                "blocks         0\n"
                "problems       0\n"),

    // Packet streams, as pktcarve reads them.
    Case("packets")
        .run({"-packets"})
        .input(kel(0xa, {12, 0xa, 0xb, 4, 8, 0xc, 16, 0xd, 0xe, 0xf}))
        .prints("load address   0x0000000a\n"
                "word count     10\n"
                "layout         packet stream\n"
                "packets        4\n" +
                kPackets +
                "      0           0          12           2  pkt00.kel\n"
                "      1           3           4           0  pkt01.kel\n"
                "      2           4           8           1  pkt02.kel\n"
                "      3           6          16           3  pkt03.kel\n"
                "\n"
                "problems       0\n"),
    Case("packet_length_cannot_advance")
        .run({"-packets"})
        .input(kel(0, {8, 0xa, 2, 0xb}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     4\n"
                "layout         packet stream\n"
                "packets        1\n" +
                kPackets +
                "      0           0           8           1  pkt00.kel\n"
                "\n"
                "problems       1\n")
        .says("kelinfo: word 2: packet 1: length 2 cannot advance\n"),
    Case("packet_runs_past_the_end")
        .run({"-packets"})
        .input(kel(0, {16, 0xa}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     2\n"
                "layout         packet stream\n"
                "packets        1\n" +
                kPackets +
                "      0           0          16           3  pkt00.kel  cut\n"
                "\n"
                "problems       1\n")
        .says("kelinfo: word 0: packet 0 runs past the end: 3 payload words, only 1 left\n"),
    Case("packet_length_not_whole_words")
        .run({"-packets"})
        .input(kel(0, {6, 8, 0xa}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     3\n"
                "layout         packet stream\n"
                "packets        2\n" +
                kPackets +
                "      0           0           6           1  pkt00.kel\n"
                "      1           1           8           1  pkt01.kel\n"
                "\n"
                "problems       1\n")
        .says("kelinfo: word 0: packet 0: length 6 is not a multiple of 4\n"),

    // Sections whose ranges share a byte: a boot loader would write one over
    // the other.
    Case("sections_overlap")
        .input(kel(0, {0x1000, 8, 0x1000, 1, 2, 8, 0x1004, 3, 4, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     10\n"
                "layout         boot table\n"
                "entry word     0x00001000\n"
                "sections       2\n" +
                kSections +
                "      0           1  0x00001000           8  0x00001000-0x00001007           2\n"
                "      1           5  0x00001004           8  0x00001004-0x0000100b           2\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 9; words after it: 0\n"
                "problems       1\n")
        .says("kelinfo: word 5: section 1 overlaps section 0 at 0x00001004-0x00001007\n"),
    Case("adjacent_sections_do_not_overlap")
        .input(kel(0, {0x1000, 8, 0x1000, 1, 2, 4, 0x1008, 3, 0}))
        .prints("load address   0x00000000\n"
                "word count     9\n"
                "layout         boot table\n"
                "entry word     0x00001000\n"
                "sections       2\n" +
                kSections +
                "      0           1  0x00001000           8  0x00001000-0x00001007           2\n"
                "      1           5  0x00001008           4  0x00001008-0x0000100b           1\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 8; words after it: 0\n"
                "problems       0\n"),
    // Each section that starts inside a longer one is named with it.
    Case("two_sections_inside_a_third")
        .run({"-stream"})
        .input(kel(0, {16, 0x1000, 1, 2, 3, 4, 4, 0x1008, 5, 4, 0x1004, 6, 0, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     14\n"
                "layout         section stream\n"
                "sections       3\n" +
                kSections +
                "      0           0  0x00001000          16  0x00001000-0x0000100f           4\n"
                "      1           6  0x00001008           4  0x00001008-0x0000100b           1\n"
                "      2           9  0x00001004           4  0x00001004-0x00001007           1\n"
                "\n"
                "entry section  2, at word 9, the last\n"
                "closing zeros  at words 12 and 13; words after them: 0\n"
                "problems       2\n")
        .says("kelinfo: word 6: section 1 overlaps section 0 at 0x00001008-0x0000100b\n"
              "kelinfo: word 9: section 2 overlaps section 0 at 0x00001004-0x00001007\n"),
    // A range that wraps goes on from address 0, where it meets another.
    Case("wrapped_range_overlaps_one_at_0")
        .input(kel(0, {0xfffffff8, 16, 0xfffffff8, 1, 2, 3, 4, 4, 4, 5, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     11\n"
                "layout         boot table\n"
                "entry word     0xfffffff8\n"
                "sections       2\n" +
                kSections +
                "      0           1  0xfffffff8          16  0xfffffff8-0x00000007           4\n"
                "      1           7  0x00000004           4  0x00000004-0x00000007           1\n"
                "\n"
                "entry section  0, at word 1\n"
                "closing zero   at word 10; words after it: 0\n"
                "problems       2\n")
        .says("kelinfo: word 1: section 0: address range wraps past 0xffffffff\n"
              "kelinfo: word 7: section 1 overlaps section 0 at 0x00000004-0x00000007\n"),

    // Memory maps: by address, with the gaps, each bar scaled to the span.
    Case("map_of_a_table")
        .run({"-map"})
        .input(kel(0x1000, {0x3000, 8, 0x1000, 1, 2, 4, 0x1004, 3, 4, 0x2000, 4, 0}))
        .exits(255)
        .prints("load address   0x00001000\n"
                "word count     12\n"
                "layout         boot table\n"
                "entry word     0x00003000\n"
                "sections       3\n"
                "span           0x00001000-0x00002003, 4100 bytes\n"
                "\n"
                "     start        last        size  what         0x00001000                    "
                "0x00002003\n"
                "0x00001000  0x00001007           8  section 0    "
                "#.......................................  overlaps 1\n"
                "0x00001004  0x00001007           4  section 1    "
                "#.......................................  overlaps 0\n"
                "0x00001008  0x00001fff        4088  gap\n"
                "0x00002000  0x00002003           4  section 2    "
                ".......................................#\n"
                "0x00003000                          entry        " +
                std::string(40, ' ') +
                "  in no section\n"
                "\n"
                "problems       2\n")
        .says("kelinfo: word 0: no section holds the entry address 0x00003000\n"
              "kelinfo: word 5: section 1 overlaps section 0 at 0x00001004-0x00001007\n"),
    Case("map_of_a_stream")
        .run({"-stream", "-map"})
        .input(kel(0, {4, 0x2000, 5, 8, 0x1000, 1, 2, 0, 0}))
        .prints("load address   0x00000000\n"
                "word count     9\n"
                "layout         section stream\n"
                "sections       2\n"
                "span           0x00001000-0x00002003, 4100 bytes\n"
                "\n"
                "     start        last        size  what         0x00001000                    "
                "0x00002003\n"
                "0x00001000  0x00001007           8  section 1    "
                "#.......................................  entry\n"
                "0x00001008  0x00001fff        4088  gap\n"
                "0x00002000  0x00002003           4  section 0    "
                ".......................................#\n"
                "\n"
                "problems       0\n"),
    Case("map_of_one_section_fills_the_bar")
        .run({"-map"})
        .input(kel(0, {0x800, 8, 0x800, 1, 2, 0}))
        .prints("load address   0x00000000\n"
                "word count     6\n"
                "layout         boot table\n"
                "entry word     0x00000800\n"
                "sections       1\n"
                "span           0x00000800-0x00000807, 8 bytes\n"
                "\n"
                "     start        last        size  what         0x00000800                    "
                "0x00000807\n"
                "0x00000800  0x00000807           8  section 0    " +
                std::string(40, '#') +
                "  entry\n"
                "\n"
                "problems       0\n"),
    Case("map_of_no_sections")
        .run({"-map"})
        .input(kel(0, {0x800, 0}))
        .exits(255)
        .prints("load address   0x00000000\n"
                "word count     2\n"
                "layout         boot table\n"
                "entry word     0x00000800\n"
                "sections       0\n"
                "span           none\n"
                "problems       1\n")
        .says("kelinfo: word 0: no section holds the entry address 0x00000800\n"),

    // The options of the other renderings.
    Case("map_of_blocks")
        .run({"-blocks", "-map"})
        .exits(255)
        .says("kelinfo: -map reads sections: give -table or -stream\n"),
    Case("like_of_packets")
        .run({"-like", "a.hex", "-packets"})
        .exits(255)
        .says("kelinfo: -like reads sections: give -table or -stream\n"),
    Case("image_option_without_like")
        .run({"-vaddr"})
        .exits(255)
        .says("kelinfo: -vaddr says how the -like image is read: give -like\n"),
    Case("svg_without_file").run({"-svg"}).exits(255).says("kelinfo: -svg needs a file name\n"),
    Case("like_without_image")
        .run({"-like"})
        .exits(255)
        .says("kelinfo: -like needs an image file\n"),
    Case("like_raw_binary_without_address")
        .run({"-like", "a.bin", "-format", "bin"})
        .exits(255)
        .says("kelinfo: -format bin needs -addr\n"),
    Case("like_unknown_format")
        .run({"-format", "hex", "-like", "a.hex"})
        .exits(255)
        .says("kelinfo: unknown format hex for -format: elf, ihex, srec or bin\n"),
    Case("like_missing_image")
        .run({"-like", "none.hex", "-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .exits(255)
        .says("kelinfo: cannot open input file none.hex\n"),
    Case("like_malformed_image")
        .run({"-like", "a.hex", "-infile", "a.kel", "-svg", "a.svg"})
        .file("a.kel", kTwoSections)
        .file("a.hex", ":0400000001020304F3\n:00000001FF\n")
        .exits(255)
        .says("kelinfo: a.hex line 1: checksum F3, should be F2\n"),
    Case("svg_into_a_missing_folder")
        .run({"-svg", "none/a.svg", "-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .exits(255)
        .says("kelinfo: error writing output file none/a.svg\n"),
#ifndef KEL_SANITIZED  // whose shadow memory cannot live in a small address space
    // A block every word: its list outgrows the memory that the words fit in.
    Case("out_of_memory_for_the_lists")
        .run({"-blocks", "-infile", "a.kel"})
        .file("a.kel", kel(0, std::vector<uint32_t>(1 << 20, 0x0004fffb)))
        .memoryLimit(std::size_t{24} << 20)
        .exits(255)
        .says("kelinfo: out of memory for the report on a.kel\n"),
#endif
};

KT_CASES(kelinfo, kCases);

// On singlesect's real output: a table it builds from an image, and one whose
// entry address lies outside the image.
TEST(kelinfo_on_singlesect, FindsTheEntrySectionOrItsLack) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string table =
      "load address   0x00000800\n"
      "word count     7\n"
      "layout         boot table\n";
  const std::string sections =
      kSections +
      "      0           1  0x00000800          12  0x00000800-0x0000080b           3\n"
      "\n";
  const Row rows[] = {
      {{},
       0,
       table + "entry word     0x00000800\nsections       1\n" + sections +
           "entry section  0, at word 1\n"
           "closing zero   at word 6; words after it: 0\n"
           "problems       0\n",
       ""},
      {{"-entryAddr", "0x80c"},
       255,
       table + "entry word     0x0000080c\nsections       1\n" + sections +
           "entry section  none\n"
           "closing zero   at word 6; words after it: 0\n"
           "problems       1\n",
       "kelinfo: word 0: no section holds the entry address 0x0000080c\n"},
  };
  for (const Row &row : rows) {
    kt::Sandbox box;
    box.write("image.kel", kel(0x800, {0x11, 0x22, 0x33}));
    std::vector<std::string> args = {"-infile", "image.kel", "-outfile", "t.kel"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    kt::Result made = box.run("singlesect", args);
    ASSERT_EQ(made.status, 0) << made.err;
    kt::Result r = box.run("kelinfo", {"-infile", "t.kel"});
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

// The real programs' outputs: kelinfo passes each, and finds one fault
// planted in it (a data word changed).
TEST(kelinfo_on_real_outputs, PassesThemAndFindsAPlantedFault) {
  struct Row {
    const char *name;
    std::vector<std::vector<std::string>> make;  // program and arguments, in order
    std::vector<std::string> info;               // kelinfo's arguments
    const char *layout;
    std::size_t word;  // the data word the fault replaces
    uint32_t value;
    const char *fault;  // what kelinfo says of it
  };
  std::vector<uint32_t> key(130);
  for (uint32_t i = 0; i < 130; ++i) key[i] = 0x5A000000 | i;
  const Row rows[] = {
      {"entrylast",
       {{"singlesect", "-entryAddr", "0x804", "-infile", "image.kel", "-outfile", "t.kel"},
        {"entrylast", "-infile", "t.kel", "-outfile", "out.kel"}},
       {"-stream"},
       "section stream",
       0,
       0x400,
       "kelinfo: word 0: section 0 runs past the end: 256 payload words, only 7 left\n"},
      {"keyimage",
       {{"keyimage", "image.kel", "-bstart", "0x804", "-key", "key.kel", "-out", "out.kel"}},
       {},
       "keyed boot image",
       0,
       0x900,
       "kelinfo: word 0: no section holds the entry address 0x00000900\n"},
      {"chunksum",
       {{"chunksum", "16", "-infile", "image.kel", "-outfile", "out.kel"}},
       {"-blocks"},
       "checksummed blocks",
       5,
       0x12345678,
       "kelinfo: word 4: block 1: checksum fails"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kt::Sandbox box;
    box.write("image.kel", kel(0x800, {0x11, 0x22, 0x33, 0x44, 0x55}));
    box.write("key.kel", kel(0, key));
    for (const auto &step : row.make) {
      kt::Result made = box.run(step[0], {step.begin() + 1, step.end()});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    std::vector<std::string> args = row.info;
    args.insert(args.end(), {"-infile", "out.kel"});
    kt::Result good = box.run("kelinfo", args);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_NE(good.out.find(std::string("layout         ") + row.layout + "\n"), std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("problems       0\n"), std::string::npos) << good.out;

    // Line 0 is the header: data word k stands on line k + 1.
    std::string text = box.read("out.kel");
    std::size_t at = 0;
    for (std::size_t line = 0; line <= row.word; ++line) at = text.find('\n', at) + 1;
    char word[11];
    std::snprintf(word, sizeof word, "0x%08x", row.value);
    text.replace(at, 10, word);
    box.write("out.kel", text);
    kt::Result bad = box.run("kelinfo", args);
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.err.rfind(row.fault, 0), 0u) << bad.err;
  }
}

}  // namespace

namespace {

// --- -like: what a table loads, against an image --------------------------------

// Eight bytes at 1000 and five at 2000, entered at 1004; and the table that
// imgload makes of it, the last word padded.
const std::string kImage =
    ":08100000112233445566778884\n"
    ":05200000AABBCCDDEEDF\n"
    ":0400000500001004E3\n"
    ":00000001FF\n";
const std::vector<uint32_t> kImageTable = {0x1004, 8,      0x1000,     0x11223344, 0x55667788,
                                           8,      0x2000, 0xaabbccdd, 0xee000000, 0};

std::vector<uint32_t> with(std::vector<uint32_t> w, std::size_t at, uint32_t value) {
  w[at] = value;
  return w;
}

TEST(kelinfo_like, FindsEachDifference) {
  struct Row {
    const char *name;
    std::vector<uint32_t> table;
    std::vector<std::string> args;
    std::string err;  // empty: the table loads the image
  };
  const std::string t = "kelinfo: t.kel: ";
  std::vector<uint32_t> noSecond(kImageTable.begin(), kImageTable.begin() + 5);
  noSecond.push_back(0);
  std::vector<uint32_t> extra(kImageTable.begin(), kImageTable.end() - 1);
  extra.insert(extra.end(), {4, 0x3000, 0, 0});
  std::vector<uint32_t> shorter(kImageTable.begin(), kImageTable.end() - 2);
  shorter[5] = 4;
  shorter.push_back(0);
  std::vector<uint32_t> stale = with(with(noSecond, 4, 0), 0, 0x1000);
  const Row rows[] = {
      {"same", kImageTable, {}, ""},
      {"planted_word",
       with(kImageTable, 4, 0x556677ff),
       {},
       t + "0x00001004-0x00001007 differs from image.hex: at 0x00001004 the table loads "
           "0x556677ff, the image 0x55667788\n"},
      {"neighbouring_words_are_one_range",
       with(with(kImageTable, 3, 0), 4, 0),
       {},
       t + "0x00001000-0x00001007 differs from image.hex: at 0x00001000 the table loads "
           "0x00000000, the image 0x11223344\n"},
      {"padding_not_zero",
       with(kImageTable, 8, 0xee0000ff),
       {},
       t + "loads 0x00002007-0x00002007, 1 byte that image.hex does not hold\n"},
      {"section_missing", noSecond, {}, t + "lacks 0x00002000-0x00002004 of image.hex, 5 bytes\n"},
      {"section_short", shorter, {}, t + "lacks 0x00002004-0x00002004 of image.hex, 1 byte\n"},
      {"section_beyond_the_image",
       extra,
       {},
       t + "loads 0x00003000-0x00003003, 4 bytes that image.hex does not hold\n"},
      {"entry_elsewhere",
       with(kImageTable, 0, 0x1000),
       {},
       t + "entry word 0x00001000, where image.hex enters at 0x00001004\n"},
      // In the order of the addresses, the entry last.
      {"stale",
       stale,
       {},
       t +
           "0x00001004-0x00001007 differs from image.hex: at 0x00001004 the table loads "
           "0x00000000, the image 0x55667788\n" +
           t + "lacks 0x00002000-0x00002004 of image.hex, 5 bytes\n" + t +
           "entry word 0x00001000, where image.hex enters at 0x00001004\n"},
      {"other_byte_order",
       {0x1004, 8, 0x1000, 0x44332211, 0x88776655, 8, 0x2000, 0xddccbbaa, 0xee, 0},
       {},
       t + "holds image.hex in the other byte order: its words match with -le, not -be\n"},
      {"byte_order_given",
       {0x1004, 8, 0x1000, 0x44332211, 0x88776655, 8, 0x2000, 0xddccbbaa, 0xee, 0},
       {"-le"},
       ""},
      {"other_byte_order_and_a_section_missing",
       {0x1004, 8, 0x1000, 0x44332211, 0x88776655, 0},
       {},
       t + "holds image.hex in the other byte order: its words match with -le, not -be\n" + t +
           "lacks 0x00002000-0x00002004 of image.hex, 5 bytes\n"},
      // entrylast's stream keeps the entry section last.
      {"stream",
       {8, 0x2000, 0xaabbccdd, 0xee000000, 8, 0x1000, 0x11223344, 0x55667788, 0, 0},
       {"-stream"},
       ""},
      {"stream_entered_elsewhere",
       {8, 0x1000, 0x11223344, 0x55667788, 8, 0x2000, 0xaabbccdd, 0xee000000, 0, 0},
       {"-stream"},
       t + "the entry section, the last, does not hold image.hex's entry address 0x00001004\n"},
      // Raw binary has no entry of its own: the lowest address stands for it.
      {"raw_binary",
       {0x1000, 8, 0x1000, 0x11223344, 0x55667788, 0},
       {"-format", "bin", "-addr", "0x1000"},
       ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kt::Sandbox box;
    box.write("image.hex", kImage);
    box.write("image.bin", "\x11\x22\x33\x44\x55\x66\x77\x88");
    box.write("t.kel", kel(0x1000, row.table));
    const bool bin = !row.args.empty() && row.args[0] == "-format";
    std::vector<std::string> args = {"-like", bin ? "image.bin" : "image.hex", "-infile", "t.kel"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    kt::Result r = box.run("kelinfo", args);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 255);
    EXPECT_EQ(r.err, row.err);
    const std::size_t found =
        row.err.empty() ? 0 : std::count(row.err.begin(), row.err.end(), '\n');
    EXPECT_NE(r.out.find("differences    " + std::to_string(found) + "\n"), std::string::npos)
        << r.out;
  }
}

// The data words of a data file.
std::vector<uint32_t> wordsIn(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<uint32_t> w;
  while (std::getline(in, line)) w.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
  return w;
}

// Tables that imgload makes of ELF files from real toolchains.
class LikeElf : public testing::TestWithParam<kt::Toolchain> {
 protected:
  void SetUp() override {
    std::string why;
    if (!kt::buildElf(box, GetParam(), why)) GTEST_SKIP() << why;
  }
  // imgload's table of a.elf, as t.kel.
  void imgload(const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-infile", "a.elf", "-outfile", "t.kel"});
    kt::Result r = box.run("imgload", args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  kt::Result like(const std::string &image, const std::vector<std::string> &options = {}) {
    std::vector<std::string> args = {"-like", image, "-infile", "t.kel"};
    args.insert(args.end(), options.begin(), options.end());
    return box.run("kelinfo", args);
  }
  kt::Sandbox box;
};

TEST_P(LikeElf, PassesItsSource) {
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, {"-vaddr"}, {"-bss"}, {"-vaddr", "-bss"}}) {
    imgload(options);
    kt::Result r = like("a.elf", options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // objcopy's records read as imgload reads them: most significant byte
  // first unless told otherwise.
  imgload({});
  const std::string order = GetParam().bigEndian ? "-be" : "-le";
  for (const std::string format : {"ihex", "srec"}) {
    ASSERT_EQ(kt::sh(box, GetParam().objcopy + " -O " + format + " a.elf a." + format), 0);
    kt::Result r = like("a." + format, {order});
    EXPECT_EQ(r.status, 0) << format << ": " << r.err;
  }
}

TEST_P(LikeElf, FindsAPlantedWordAMissingSectionAWrongEntryAndTheOtherByteOrder) {
  const bool be = GetParam().bigEndian;
  imgload({});
  const std::string table = box.read("t.kel");
  std::vector<uint32_t> w = wordsIn(table);
  const uint32_t start = w[2], first = w[3];
  const std::string t = "kelinfo: t.kel: ";
  char said[200];

  box.write("t.kel", kel(start, with(w, 3, ~first)));
  std::snprintf(said, sizeof said,
                "0x%08x-0x%08x differs from a.elf: at 0x%08x the table loads 0x%08x, the image "
                "0x%08x\n",
                start, start + 3, start, ~first, first);
  kt::Result r = like("a.elf");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, t + said);

  // The vectors, alone at 300000, are the last section: 8 bytes.
  std::vector<uint32_t> cut(w.begin(), w.end() - 5);
  ASSERT_EQ(w[w.size() - 4], 0x300000u);
  cut.push_back(0);
  box.write("t.kel", kel(start, cut));
  r = like("a.elf");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, t + "lacks 0x00300000-0x00300007 of a.elf, 8 bytes\n");

  imgload({"-entryAddr", "0x10004"});
  std::snprintf(said, sizeof said, "entry word 0x00010004, where a.elf enters at 0x%08x\n",
                kt::entryOf(box));
  r = like("a.elf");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, t + said);

  imgload({be ? "-le" : "-be"});
  r = like("a.elf");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, t + "holds a.elf in the other byte order: its words match with " +
                       (be ? "-le, not -be\n" : "-be, not -le\n"));
}

INSTANTIATE_TEST_SUITE_P(Toolchains, LikeElf, testing::ValuesIn(kt::toolchains()),
                         [](const testing::TestParamInfo<kt::Toolchain> &info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// --- JSON and SVG, read back by Python's parsers --------------------------------

// Writes the JSON document in argv[1] as one "path value" line per value
// (and "path.count n" per list) to argv[2], and its problems and differences
// as kelinfo prints them on standard error to argv[3].
const char kReadJson[] = R"(import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
flat = open(sys.argv[2], 'w', encoding='utf-8')
def walk(path, v):
    if isinstance(v, dict):
        for k, x in v.items(): walk(path + [k], x)
    elif isinstance(v, list):
        flat.write('%s.count %d\n' % ('.'.join(path), len(v)))
        for i, x in enumerate(v): walk(path + [str(i)], x)
    else:
        flat.write('%s %s\n' % ('.'.join(path), json.dumps(v)))
walk([], d)
said = open(sys.argv[3], 'w', encoding='utf-8')
for p in d['problems']: said.write('kelinfo: word %d: %s\n' % (p['word'], p['text']))
for x in d.get('like', {}).get('differences', []):
    said.write('kelinfo: %s: %s\n' % (d['file'], x['text']))
)";

// What a picture holds, one "what value" line each.
const char kReadSvg[] = R"(import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
rects = [r for r in root.iter(ns + 'rect')]
boxes = [r for r in rects if 'section' in r.get('class', '').split()]
print('boxes', len(boxes))
print('red', sum('overlap' in r.get('class').split() for r in boxes))
print('gaps', sum(r.get('class') == 'gap' for r in rects))
print('entry', sum(g.get('class') == 'entry' for g in root.iter(ns + 'g')))
print('title', ascii(root.find(ns + 'title').text))
print('readable', all(float(r.get('height')) >= 28 for r in boxes))
print('height', float(root.get('height')) <= 1200)
)";

class Parsed : public testing::Test {
 protected:
  void SetUp() override {
    if (!kt::have("python3")) GTEST_SKIP() << "python3 is not installed (.ci/run installs it)";
  }
  // The "what value" lines of a python script run on file.
  std::string python(const char *script, const std::string &file, const std::string &more = "") {
    box.write("read.py", script);
    if (kt::sh(box, "python3 read.py '" + file + "' " + more + " > parsed.txt 2>&1") != 0) {
      ADD_FAILURE() << box.read("parsed.txt");
      return "";
    }
    return box.read("parsed.txt");
  }
  kt::Sandbox box;
};

// The value on the line of a report or listing that starts with key.
std::string valueOf(const std::string &text, const std::string &key) {
  const std::size_t at = text.find("\n" + key);
  if (at == std::string::npos && text.rfind(key, 0) != 0) return "<none>";
  const std::size_t from = (at == std::string::npos ? 0 : at + 1) + key.size();
  std::string v = text.substr(from, text.find('\n', from) - from);
  return v.erase(0, v.find_first_not_of(' '));
}

TEST_F(Parsed, JsonHoldsWhatTheTextReportHolds) {
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    const char *items;               // the text report's count line and the JSON list
    std::vector<std::string> holds;  // "path value" lines of the JSON
  };
  const Row rows[] = {
      {"table",
       {},
       kTwoSections,
       "sections",
       {"layout \"boot table\"", "loadAddress 4096", "wordCount 10", "entryWord 8196",
        "sections.0.word 1", "sections.0.address 4096", "sections.0.byteCount 4",
        "sections.0.last 4099", "sections.1.address 8192", "sections.1.payloadWords 2",
        "sections.1.key false", "sections.1.cut false", "entrySection 1", "closingZeros.0 8",
        "wordsAfter 1"}},
      {"keyed_image_with_problems",
       {},
       kel(0x800, keyed(0x1000, 0x2000)),
       "sections",
       {"layout \"keyed boot image\"", "sections.1.key true", "sections.1.byteCount 528",
        "problems.0.word 137"}},
      {"stream_closed_by_one_zero",
       {"-stream"},
       kel(0x1000, {4, 0x1000, 0xa, 0, 5}),
       "sections",
       {"layout \"section stream\"", "entryWord null", "entrySection 0", "closingZeros.count 1",
        "closingZeros.0 3", "wordsAfter null"}},
      {"overlap",
       {},
       kel(0, {0x1000, 8, 0x1000, 1, 2, 8, 0x1004, 3, 4, 0}),
       "sections",
       {"problems.0.word 5",
        "problems.0.text \"section 1 overlaps section 0 at 0x00001004-0x00001007\""}},
      {"blocks",
       {"-blocks"},
       kel(0, {0x0008974b, 0x12345678, 0x0008864a, 0x9abcdef1, 0x0010ffef}),
       "blocks",
       {"layout \"checksummed blocks\"", "blocks.0.verifies true", "blocks.1.word 2",
        "blocks.1.size 8", "blocks.1.checksum 34378", "blocks.1.sum 1", "blocks.1.verifies false",
        "blocks.2.cut true", "blocks.2.sum null"}},
      {"packets",
       {"-packets"},
       kel(0xa, {12, 0xa, 0xb, 16, 0xd}),
       "packets",
       {"layout \"packet stream\"", "loadAddress 10", "packets.0.length 12",
        "packets.0.payloadWords 2", "packets.0.file \"pkt00.kel\"", "packets.1.cut true"}},
      {"like",
       {"-like", "image.hex"},
       kel(0x1000, with(kImageTable, 4, 0x556677ff)),
       "sections",
       {"like.image \"image.hex\"", "like.byteOrder \"big-endian\"", "like.entry 4100",
        "like.differences.count 1", "like.differences.0.kind \"differs\"",
        "like.differences.0.start 4100", "like.differences.0.last 4103",
        "like.differences.0.table 1432778751", "like.differences.0.image 1432778632"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    box.write("image.hex", kImage);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-infile", "a.kel"});
    const kt::Result text = box.run("kelinfo", args);
    args.push_back("-json");
    const kt::Result json = box.run("kelinfo", args);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, text.err);
    box.write("out.json", json.out);
    python(kReadJson, "out.json", "flat.txt said.txt");
    const std::string flat = box.read("flat.txt");
    EXPECT_EQ(box.read("said.txt"), json.err);
    EXPECT_EQ(valueOf(flat, "file "), "\"a.kel\"");
    EXPECT_EQ(valueOf(flat, std::string(row.items) + ".count "), valueOf(text.out, row.items));
    EXPECT_EQ(valueOf(flat, "problems.count "), valueOf(text.out, "problems"));
    for (const std::string &h : row.holds) {
      EXPECT_NE(("\n" + flat).find("\n" + h + "\n"), std::string::npos) << h << " in\n" << flat;
    }
  }
}

// A file name is text from outside: quotes, backslashes, control characters
// and bytes of no UTF-8 character must not break the document.
TEST_F(Parsed, FileNamesAreEscaped) {
  const std::string name = "q\"b\\c\n<&'>\xff.kel";
  box.write(name, kTwoSections);
  kt::Result r = box.run("kelinfo", {"-json", "-svg", "a.svg", "-infile", name});
  ASSERT_EQ(r.status, 0) << r.err;
  box.write("out.json", r.out);
  python(kReadJson, "out.json", "flat.txt said.txt");
  EXPECT_EQ(valueOf(box.read("flat.txt"), "file "), "\"q\\\"b\\\\c\\n<&'>\\ufffd.kel\"");
  EXPECT_EQ(valueOf(python(kReadSvg, "a.svg"), "title "),
            "'memory map of q\"b\\\\c\\n<&\\'>\\ufffd.kel'");
}

// A table of sections from (address, byte count) pairs, entered at entry.
std::string sectionTable(uint32_t entry, const std::vector<std::pair<uint32_t, uint32_t>> &s) {
  std::vector<uint32_t> w = {entry};
  for (const auto &[addr, bytes] : s) {
    w.insert(w.end(), {bytes, addr});
    w.insert(w.end(), bytes / 4, 0x5a5a5a5a);
  }
  w.push_back(0);
  return kel(0, w);
}

TEST_F(Parsed, SvgHasABoxPerSectionAndReadsAtEveryScale) {
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string holds;  // what the picture holds
  };
  const std::string readable = "readable True\nheight True\n";
  const Row rows[] = {
      {"one_section_of_16_bytes",
       {},
       sectionTable(0x1000, {{0x1000, 16}}),
       "boxes 1\nred 0\ngaps 0\nentry 1\ntitle 'memory map of a.kel'\n" + readable},
      // Spans from 16 bytes to 4 GiB: each box must still hold its label.
      {"spread_over_4_gib",
       {},
       sectionTable(0x20000, {{0, 16}, {0x20000, 4096}, {0x10000000, 65536}, {0xffffff00, 16}}),
       "boxes 4\nred 0\ngaps 3\nentry 1\ntitle 'memory map of a.kel'\n" + readable},
      {"overlaps_in_red",
       {},
       sectionTable(0x1000, {{0x1000, 16}, {0x1008, 16}, {0x2000, 4}}),
       "boxes 3\nred 2\ngaps 1\nentry 1\ntitle 'memory map of a.kel'\n" + readable},
      {"stream_marks_no_entry_address",
       {"-stream"},
       kel(0, {8, 0x2000, 1, 2, 4, 0x1000, 3, 0, 0}),
       "boxes 2\nred 0\ngaps 1\nentry 0\ntitle 'memory map of a.kel'\n" + readable},
      {"no_sections",
       {},
       kel(0, {0x800, 0}),
       "boxes 0\nred 0\ngaps 0\nentry 0\ntitle 'memory map of a.kel'\n" + readable},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-svg", "a.svg", "-infile", "a.kel"});
    const kt::Result svg = box.run("kelinfo", args);
    args.erase(args.end() - 4, args.end() - 2);
    const kt::Result text = box.run("kelinfo", args);
    EXPECT_EQ(svg.status, text.status);
    EXPECT_EQ(svg.out, text.out);
    EXPECT_EQ(python(kReadSvg, "a.svg"), row.holds);
  }
}

}  // namespace
