/*
 * Runs kelinfo as a separate process and compares its exit status, report and messages with
 * expected text. Hand-made inputs come from a table of rows, each checked by kt::check in a
 * sandbox of its own; two further tests feed kelinfo what singlesect, entrylast, keyimage and
 * chunksum write. The headings and the helpers that build word lists are shared, so a change to
 * the report layout is made here once for many rows. Where a report is expected, a count of zero
 * problems goes with status 0 and empty standard error, any other count with 255 and one message
 * per problem.
 */
#include <string>
#include <vector>

#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

// Expected on standard error, not standard output, and with status 255 even when help is asked for
// with -h.
const std::string kUsage =
    "usage: kelinfo [-table | -stream | -blocks | -packets] [-infile file]\n";
// Heading of the section list, for boot tables and section streams alike. It starts with the blank
// line that parts it from the summary, and a report of 0 sections leaves it out altogether. The
// word column is the index of the section's header, counted from 0 over all data words. The range
// ends at address + byte count - 1, so 12 bytes at 0x800 end at 0x80b, even when the section is
// marked cut. Payload is in whole words, rounded down: a byte count of 6 is listed as 1.
const std::string kSections =
    "\nsection        word   load addr  byte count  address range             payload\n";
// Heading of the block list, left out when there are no blocks. A header word holds the size in
// its upper half and the checksum in its lower; the size is in bytes and counts the header. A
// block verifies when its halfwords, with carries added back in, sum to 0xffff: for 0x0008974b
// 0x12345678 that is 0x0008 + 0x974b + 0x1234 + 0x5678 = 0xffff. The failing row needs the carry
// added twice: 0x0008 + 0x864a + 0x9abc + 0xdef1 = 0x1ffff, then 0x10000, then 0x0001.
const std::string kBlocks = "\n  block        word        size  checksum  verifies\n";
// Heading of the packet list. The length is in bytes and counts the length word itself, so 12
// means 2 payload words and 4 means none. For a length of 6 the rows expect a payload of 1, yet
// the next packet at word 1: the payload is rounded up, the step to the next packet down.
const std::string kPackets = "\n packet        word      length     payload  file\n";

// A keyed boot image as keyimage lays it out: the blob section at S, then the
// key section of 130 key words and a trailer naming the blob, then a zero.
std::vector<uint32_t> keyed(uint32_t start, uint32_t trailerStart) {
  // Words 0 to 6: the entry address, the blob's byte count, address and two payload words, then
  // the key section's header. Its byte count is 528 = 4 * (130 + 2), the key words and the two
  // trailer words, but not the closing zero.
  std::vector<uint32_t> w = {start, 8, start, 0xa, 0xb, 528, 0x108efd80};
  // The key fills words 7 to 136. Counting from 1 keeps a zero word out of it, and makes each key
  // word tell its place.
  for (uint32_t k = 1; k <= 130; ++k) w.push_back(k);
  // The trailer is at words 137 and 138 and the closing zero at 139, 140 words in all. The blob
  // start is a parameter of its own so that a row can make it differ from the entry word, which
  // kelinfo reports at word 137; the 8 repeats the blob's byte count and must change with it.
  w.insert(w.end(), {trailerStart, 8, 0});
  return w;
}
// Drops the last words of a list to make truncated input. The list is taken by value, so the
// caller's own stays whole. drop must not exceed the size, since the unsigned subtraction would
// wrap to a huge length. Cutting 3 words from keyed() takes the trailer and the closing zero: 137
// words remain, 130 of them behind the key header that promises 132. The report then says boot
// table, though the section keeps its key mark.
std::vector<uint32_t> cut(std::vector<uint32_t> w, std::size_t drop) {
  w.resize(w.size() - drop);
  return w;
}

// Two sections, the entry address in the second, and a second zero behind
// the closing one, as entryprefix leaves it.
const std::string kTwoSections = kel(0x1000, {0x2004, 4, 0x1000, 0xa, 8, 0x2000, 0xb, 0xc, 0, 0});
// The report for kTwoSections, shared by the rows that reach the same data by different command
// lines. Section 0 takes words 1 to 3, so section 1 starts at word 4; it covers 0x2000 to 0x2007
// and so holds the entry address 0x2004. Its two payload words end at word 7, which puts the
// closing zero at word 8 and leaves one word after it, a zero and therefore no problem. This
// string is built from kSections when the program starts, so it must stay below it.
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

// One row per run. What a row leaves out is still expected: status 0, nothing on standard output,
// nothing on standard error. The texts are matched exactly, so a row with a fault gives both the
// full report and the message. Faulty rows show how far kelinfo reads on: a bad byte count or
// checksum is reported and reading continues, while a size or length that cannot advance ends the
// list before that item. In range_wraps, 0xfffffff8 + 0x10 - 1 passes 32 bits and gives the
// printed end 0x00000007. The strings used here must be defined above, as they are initialised in
// order.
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
};

// The first argument is both the test suite's name and, turned into a string, the program to run,
// so it must be spelled exactly as the built program. Row names become gtest parameter names: they
// must be unique in the table and made of letters, digits and underscores.
KT_CASES(kelinfo, kCases);

// On singlesect's real output: a table it builds from an image, and one whose
// entry address lies outside the image.
TEST(kelinfo_on_singlesect, FindsTheEntrySectionOrItsLack) {
  struct Row {
    // Added to singlesect's arguments, not to kelinfo's.
    std::vector<std::string> args;
    // What kelinfo is to return; singlesect must succeed in every row.
    int status;
    std::string out, err;
  };
  // The start both reports share. The 7 words are the entry address, the byte count, the load
  // address, the three image words and the closing zero.
  const std::string table =
      "load address   0x00000800\n"
      "word count     7\n"
      "layout         boot table\n";
  // Three words at 0x800 are 12 bytes, so the last address is 0x80b. The entry address does not
  // change this part, which is why both rows can use it.
  const std::string sections =
      kSections +
      "      0           1  0x00000800          12  0x00000800-0x0000080b           3\n"
      "\n";
  // Without an option the entry address is the image's load address, 0x800, inside the section.
  // The second row takes 0x80c, the first address past the last byte 0x80b, to pin the upper bound
  // of the check: singlesect writes such a table without complaint, and kelinfo has to find the
  // fault.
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
    // A new folder for each row, so t.kel can only be the one made in this round.
    kt::Sandbox box;
    box.write("image.kel", kel(0x800, {0x11, 0x22, 0x33}));
    std::vector<std::string> args = {"-infile", "image.kel", "-outfile", "t.kel"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    kt::Result made = box.run("singlesect", args);
    // Stops the whole test here, with singlesect's own message: without a table, kelinfo's result
    // would say nothing about kelinfo.
    ASSERT_EQ(made.status, 0) << made.err;
    // No layout option is given, so this also checks that a boot table is what kelinfo takes the
    // data for by default.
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
    // Run in this order in one folder, so a later step can read the file an earlier one wrote, as
    // entrylast reads t.kel. The last step must write out.kel, the file kelinfo is given. No step
    // may be empty, as its first string is the program.
    std::vector<std::vector<std::string>> make;  // program and arguments, in order
    std::vector<std::string> info;               // kelinfo's arguments
    const char *layout;
    // Counted from 0 over the data words, without the header line, as kelinfo counts them in its
    // messages.
    std::size_t word;  // the data word the fault replaces
    uint32_t value;
    // Only the start of standard error is compared with this, so a text may stop early, as the
    // chunksum row does before the sum, and further messages may follow.
    const char *fault;  // what kelinfo says of it
  };
  // As many words as the key section holds. Each has its index in the low bits, so no two are
  // alike and none is zero.
  std::vector<uint32_t> key(130);
  for (uint32_t i = 0; i < 130; ++i) key[i] = 0x5A000000 | i;
  // The expected faults follow from the five-word image. entrylast writes 9 words: 20, 0x800, the
  // five image words and two zeros. Changing the byte count to 0x400 asks for 256 payload words
  // where 9 - 2 = 7 are left. In the keyimage row the entry word becomes 0x900, which lies in no
  // section. chunksum's blocks of 16 bytes hold a header and three words, so the second header is
  // at word 4; the fault changes word 5, behind it, and the message names the block's header word,
  // not the changed one.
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
    // Adds the row's name to every failure below, which would otherwise not tell which program's
    // output was at fault.
    SCOPED_TRACE(row.name);
    kt::Sandbox box;
    box.write("image.kel", kel(0x800, {0x11, 0x22, 0x33, 0x44, 0x55}));
    // Written for every row, though only keyimage reads it.
    box.write("key.kel", kel(0, key));
    for (const auto &step : row.make) {
      // The first string is the program, and the rest, taken as an iterator range, are its
      // arguments.
      kt::Result made = box.run(step[0], {step.begin() + 1, step.end()});
      // A failed step ends the test and not just the row, as the steps and checks after it need
      // its output.
      ASSERT_EQ(made.status, 0) << made.err;
    }
    // The layout option comes first, if there is one. The keyimage row has none: kelinfo must
    // recognise a keyed image by itself. The same arguments serve both runs below.
    std::vector<std::string> args = row.info;
    args.insert(args.end(), {"-infile", "out.kel"});
    // The unchanged file has to pass first. Otherwise the failure expected further down could come
    // from the program's output and not from the planted fault.
    kt::Result good = box.run("kelinfo", args);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
    // The newline is part of the search text, so a longer layout name that only starts the same
    // way does not match.
    EXPECT_NE(good.out.find(std::string("layout         ") + row.layout + "\n"), std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("problems       0\n"), std::string::npos) << good.out;

    // Line 0 is the header: data word k stands on line k + 1.
    std::string text = box.read("out.kel");
    std::size_t at = 0;
    for (std::size_t line = 0; line <= row.word; ++line) at = text.find('\n', at) + 1;
    // Ten characters, 0x and eight digits, and the terminating null.
    char word[11];
    std::snprintf(word, sizeof word, "0x%08x", row.value);
    // Overwrites exactly the ten characters of one word, so the newline after it and the place of
    // every other word stay as they were. This relies on each data line holding one word in the
    // 0x%08x form.
    text.replace(at, 10, word);
    // Saved under the same name, so the second run differs from the first in this one word alone.
    box.write("out.kel", text);
    kt::Result bad = box.run("kelinfo", args);
    EXPECT_EQ(bad.status, 255);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix. The fault must therefore be the first thing kelinfo reports.
    EXPECT_EQ(bad.err.rfind(row.fault, 0), 0u) << bad.err;
  }
}

}  // namespace
