// kelinfo's text report and memory map, and its command line.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "kelinfo_inputs.h"

namespace {

using kt::Case;
using kt::kel;
using namespace kelinfo_test;

// The help case expects this text as kelinfo's message, with status 255, so an option added to the
// program has to be added here too. The pieces are joined with nothing between them: each ends in
// its own space, and the last in the newline.
const std::string kUsage =
    "usage: kelinfo [-table | -stream | -image | -blocks | -packets] [-json | -map] [-svg file] "
    "[-regions file] [-like image [-format elf|ihex|srec|bin|uf2] [-addr addr] [-offset n] "
    "[-vaddr] [-sections] [-bss] [-only section]... [-remove section]... [-family family]]... "
    "[-diff A [options] B [options]] [-entryAddr addr] [-be|-le] [-fill byte] "
    "[-overlap same|first|last|error] [-infile file] [file]\n";
// Stands before the rows only when there are rows: text() leaves out the blank line and the
// headings for a table without sections. The row strings of the cases are spaced by hand to fall
// under these headings.
const std::string kSections =
    "\nsection        word   load addr  byte count  address range             payload\n";
// Unlike the other headings it holds no newlines, because regions() sets a blank line before it
// and the usage lines right after it. GNU ld prints the same heading for --print-memory-usage.
const std::string kUsageHead = "Memory region         Used Size  Region Size  %age Used";
const std::string kBlocks = "\n  block        word        size  checksum  verifies\n";
const std::string kPackets = "\n packet        word      length     payload  file\n";

// Eleven characters hold "0x", eight digits and the closing null, so 0x800 comes out as
// 0x00000800, in the width the report uses for the load address and the entry word.
std::string hex8(uint32_t v) {
  char s[11];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}

// The text report kelinfo prints of the words at addr, read as args say, and
// the case that gives kelinfo those words on standard input. A case sets only
// what is its own: the rows of the table of items, as printed; the entry
// section, where a boot table's is not its first (0, at word 1); the closing
// zeros; a map's count of sections and its span; the messages. The rest
// follows from the input: the load address, the word count, the layout, a
// table's entry word (its first word), the number of items (a row each) and
// of problems (a message each), and the exit status.
class Report {
 public:
  // The body asks has() about args_, not about the parameter args, which has been moved from by
  // then. The members are set up in the order they are declared, so args_ is complete before the
  // layout is chosen.
  Report(std::string name, uint32_t addr, std::vector<uint32_t> words,
         std::vector<std::string> args = {})
      : name_(std::move(name)), addr_(addr), words_(std::move(words)), args_(std::move(args)) {
    // Follows from the options alone, so a keyed boot image, which takes no option of its own,
    // starts as a boot table until layout() renames it. If several of these options were given,
    // the order here would decide, not their order on the command line as in kelinfo itself.
    layout_ = has("-stream")    ? "section stream"
              : has("-blocks")  ? "checksummed blocks"
              : has("-packets") ? "packet stream"
                                : "boot table";
    // A stream's entry section is its last, which depends on its words, so a stream case has to
    // call entry(). Block and packet reports print no entry line and leave this empty.
    if (table()) entry_ = "0, at word 1";
  }

  // The layout, where the words make a keyed boot image.
  Report &layout(std::string name) {
    // A case that is almost a keyed image must not call this: keyed_image_cut_short loses its
    // trailer words and is expected to be reported as a plain boot table, although the row of its
    // key section is still marked "key".
    layout_ = std::move(name);
    return *this;
  }
  // Rows are printed in the order of the calls, and their number becomes the count line except
  // under -map. For a table with two calls the report says "sections       2".
  Report &row(std::string text) {
    rows_.push_back(std::move(text));
    return *this;
  }
  Report &entry(std::string section) {
    // Replaces the default of a table. The text is what follows the label, such as "1, at word 4",
    // "none", or for a stream "1, at word 3, the last".
    entry_ = std::move(section);
    return *this;
  }
  Report &closing(std::string zeros) {
    // There is no default: a case on a table or stream without -map has to give this, if only as
    // "none", or the expected line ends after its label.
    closing_ = std::move(zeros);
    return *this;
  }
  // A map's count of sections, which its rows do not give (they hold the
  // gaps and a stray entry address too), and its span.
  Report &map(std::size_t sections, std::string span) {
    // Counting rows would give too much here. In map_of_a_table there are six rows, for the
    // heading, three sections, a gap and the stray entry address, but the count line has to say 3.
    mapSections_ = sections;
    span_ = std::move(span);
    return *this;
  }
  Report &says(std::string messages) {
    // Each message must end in a newline, since text() counts newlines to get the number of
    // problems. Leaving this empty also means exit status 0, and giving it means 1, so a refusal
    // with status 255 is written as a Case instead.
    says_ = std::move(messages);
    return *this;
  }
  // The words checked against the regions of m.ld, given as its text, and
  // the usage lines they give.
  Report &regions(std::string script, std::size_t count, std::vector<std::string> usage) {
    // Put in front, so the options given to the constructor keep their order after it. The layout
    // was settled in the constructor and is not touched by this.
    args_.insert(args_.begin(), {"-regions", "m.ld"});
    script_ = std::move(script);
    // Holds the whole block, from the count line to the blank line after the last region, so that
    // text() can append it without a test: without regions() it is an empty string. The file name
    // in it must match the one given to -regions and the one the Case writes.
    usage_ = "regions        " + std::to_string(count) + ", from m.ld\n\n" + kUsageHead + "\n";
    for (const std::string &u : usage) usage_ += u + "\n";
    usage_ += "\n";
    return *this;
  }

  // Builds the report from top to bottom in the order kelinfo prints it: the lines on the input,
  // the count with its items, for tables and streams the entry section and closing zeros, then the
  // use of the regions and last the number of problems. The fields are put in as they are, so a
  // setter may be called at any point of the chain.
  std::string text() const {
    std::string t = "load address   " + hex8(addr_) + "\nword count     " +
                    std::to_string(words_.size()) + "\nlayout         " + layout_ + "\n";
    // The test for no words keeps words_[0] within the vector. For such input kelinfo prints no
    // entry word line but reports the lack as a problem, as in no_words_no_entry_word.
    if (table() && !words_.empty()) t += "entry word     " + hex8(words_[0]) + "\n";
    std::string rows;
    for (const std::string &r : rows_) rows += r + "\n";
    const std::string count = std::to_string(rows_.size());
    // Asked first because -map is combined with a table or with -stream and replaces their section
    // list: no entry section or closing zero lines follow, and the entry is marked on its row
    // instead.
    if (has("-map")) {
      t += "sections       " + std::to_string(mapSections_) + "\nspan           " + span_ + "\n";
      // The heading of a map holds the addresses of its span, so it cannot be a constant like
      // kSections; the cases give it as their first row. A map of no sections has neither heading
      // nor rows.
      if (!rows.empty()) t += "\n" + rows + "\n";
    } else if (has("-blocks")) {
      // The parentheses are needed: + binds tighter than ?:, so without them the whole sum before
      // the question mark would be taken as the condition.
      t += "blocks         " + count + "\n" + (rows.empty() ? "" : kBlocks + rows + "\n");
    } else if (has("-packets")) {
      t += "packets        " + count + "\n" + (rows.empty() ? "" : kPackets + rows + "\n");
    } else {
      t += "sections       " + count + "\n" + (rows.empty() ? "" : kSections + rows + "\n");
      t += "entry section  " + entry_ + "\n";
      // A table is closed by one zero word and a stream by two, hence the singular and the plural.
      // The plural label is one letter longer and so has one space less before the value.
      t += (table() ? "closing zero   " : "closing zeros  ") + closing_ + "\n";
    }
    // Counts lines, not calls: two messages joined in one says() string give "problems       2".
    // This number and the exit status come from the same string, so they cannot disagree within a
    // case.
    const auto problems = std::count(says_.begin(), says_.end(), '\n');
    return t + usage_ + "problems       " + std::to_string(problems) + "\n";
  }

  // Left implicit on purpose: it lets a chain of Report calls stand in kCases beside plain Cases,
  // and lets a test read the expected status and texts through a Case. It must come last in the
  // chain, since the setters change the Report and not a Case already made from it.
  operator Case() const {
    Case c = Case(name_)
                 .run(args_)
                 .input(kel(addr_, words_))
                 .exits(says_.empty() ? 0 : 1)
                 .prints(text())
                 .says(says_);
    // The script is written only for cases that called regions(); an empty script_ is taken to
    // mean that there is none, so a case on an empty regions file cannot be written this way.
    if (!script_.empty()) c.file("m.ld", script_);
    return c;
  }

 private:
  // Matches a whole argument, so "-map" is not found in a longer one. The elements are strings, so
  // the comparison is of their text, not of pointers.
  bool has(const char *option) const {
    return std::find(args_.begin(), args_.end(), option) != args_.end();
  }
  // Whether the words are read as a boot table, whose first word is the
  // entry address.
  bool table() const { return !has("-stream") && !has("-blocks") && !has("-packets"); }

  std::string name_;
  uint32_t addr_;
  std::vector<uint32_t> words_;
  std::vector<std::string> args_;
  // Text kept ready to print, without the labels, except usage_, which holds complete lines. says_
  // and script_ also decide the exit status and whether m.ld is written.
  std::string layout_, entry_, closing_, span_, says_, script_, usage_;
  std::vector<std::string> rows_;
  std::size_t mapSections_ = 0;
};

// Takes a copy, so the full image can be built in the call. drop must not exceed the number of
// words, or the unsigned difference wraps to a huge size. A keyed image of 140 words less 3 keeps
// 137: the key section's payload starts at word 7, so 130 of its 132 words are left.
std::vector<uint32_t> cut(std::vector<uint32_t> w, std::size_t drop) {
  w.resize(w.size() - drop);
  return w;
}

// Only the text is used, so the name is empty; the command line cases share it because the report
// does not depend on how the input was named. It must stand below kSections and the other strings
// that text() reads: constants of one source file that need code to run are initialised in the
// order they are written.
const std::string kTwoSectionsReport =
    Report("", 0x1000, kTwoSectionWords)
        .row("      0           1  0x00001000           4  0x00001000-0x00001003           1")
        .row("      1           4  0x00002000           8  0x00002000-0x00002007           2")
        .entry("1, at word 4")
        .closing("at word 8; words after it: 1")
        .text();

// The rows of a keyed image's two sections.
const std::string kBlobRow =
    "      0           1  0x00001000           8  0x00001000-0x00001007           2";
// The 528 bytes are 132 words, 130 of key and two of trailer, and end at 0x108efd80 + 0x210 - 1 =
// 0x108eff8f. It has no newline, so the case of an image cut short can add its mark to it.
const std::string kKeyRow =
    "      1           5  0x108efd80         528  0x108efd80-0x108eff8f         132  key";

// Plain Cases check refusals and the command line, Reports what is read from words. A map's bar
// has 40 places for the span, and a section marks each place it touches: with 96 bytes a place is
// 2.4 bytes, so 8 bytes at offset 48 run from 20 to 23.3 and mark four places. Regions count from
// their origin to the end of their highest section: 8 bytes at 0x1400 in a region from 0x1000 make
// 1032 bytes, 25.20% of 4 KB, whatever gaps lie between.
const Case kCases[] = {
    // Command line and input.
    Case("help").run({"-h"}).exits(255).says(kUsage),
    Case("unknown_option").run({"-x"}).exits(255).says("kelinfo: unknown option: -x\n"),
    Case("bare_file_name").run({"a.kel"}).file("a.kel", kTwoSections).prints(kTwoSectionsReport),
    Case("dash_is_standard_input").run({"-"}).input(kTwoSections).prints(kTwoSectionsReport),
    Case("two_bare_file_names")
        .run({"a.kel", "b.kel"})
        .exits(255)
        .says("kelinfo: two input files, a.kel and b.kel: give one\n"),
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
        .says("kelinfo: cannot open input file none.kel: No such file or directory\n"),
    Case("unreadable_input")
        .run({"-infile", "a.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .exits(255)
        .says("kelinfo: error reading input data file a.kel: not a well-formed data file\n"),
    Case("full_standard_output")
        .run({"-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("kelinfo: error writing standard output: No space left on device\n"),

    // Boot tables.
    Report("entry_just_past_a_section", 0, {0x1004, 4, 0x1000, 0xa, 0})
        .row("      0           1  0x00001000           4  0x00001000-0x00001003           1")
        .entry("none")
        .closing("at word 4; words after it: 0")
        .says("kelinfo: word 0: no section holds the entry address 0x00001004\n"),
    Report("section_runs_past_the_end", 0x800, {0x800, 12, 0x800, 1, 2})
        .row("      0           1  0x00000800          12  0x00000800-0x0000080b           3  cut")
        .closing("none")
        .says("kelinfo: word 1: section 0 runs past the end: 3 payload words, only 2 left\n"),
    Report("header_runs_past_the_end", 0, {0, 4, 0, 0xa, 8})
        .row("      0           1  0x00000000           4  0x00000000-0x00000003           1")
        .closing("none")
        .says("kelinfo: word 4: section 1 runs past the end: its header needs 2 words, "
              "only 1 left\n"),
    Report("no_closing_zero", 0, {0, 4, 0, 0xa})
        .row("      0           1  0x00000000           4  0x00000000-0x00000003           1")
        .closing("none")
        .says("kelinfo: word 4: no closing zero word after the last section\n"),
    Report("byte_count_not_whole_words", 0, {5, 6, 0, 0xa, 0})
        .row("      0           1  0x00000000           6  0x00000000-0x00000005           1")
        .closing("at word 4; words after it: 0")
        .says("kelinfo: word 1: section 0: byte count 6 is not a multiple of 4\n"),
    Report("two_sections_hold_the_entry_address", 0,
           {0x1000, 4, 0x1000, 0xa, 8, 0x1000, 0xb, 0xc, 0})
        .row("      0           1  0x00001000           4  0x00001000-0x00001003           1")
        .row("      1           4  0x00001000           8  0x00001000-0x00001007           2")
        .entry("1, at word 4")
        .closing("at word 8; words after it: 0")
        .says("kelinfo: word 4: section 1 holds the entry address 0x00001000 too, after section "
              "0; only one section may hold it\n"),
    // A second table joined behind the closing zero: its section would be
    // lost.
    Report("section_after_the_closing_zero", 0x800,
           {0x800, 8, 0x800, 0x11, 0x22, 0, 4, 0x900, 0x33, 0})
        .row("      0           1  0x00000800           8  0x00000800-0x00000807           2")
        .closing("at word 5; words after it: 4")
        .says("kelinfo: word 6: 0x00000004 after the closing zero word at word 5, where only zero "
              "words may stand\n"),
    Report("empty_section_closes_the_table", 0x40, {5, 0, 0x40, 0})
        .entry("none")
        .closing("at word 1; words after it: 2")
        .says("kelinfo: word 0: no section holds the entry address 0x00000005\n"
              "kelinfo: word 2: 0x00000040 after the closing zero word at word 1, where only zero "
              "words may stand\n"),
    Report("no_words_no_entry_word", 0, {})
        .entry("none")
        .closing("none")
        .says("kelinfo: word 0: no entry word: the data holds no words\n"),
    Report("range_wraps", 0, {0xfffffff8, 0x10, 0xfffffff8, 1, 2, 3, 4, 0})
        .row("      0           1  0xfffffff8          16  0xfffffff8-0x00000007           4")
        .closing("at word 7; words after it: 0")
        .says("kelinfo: word 1: section 0: address range wraps past 0xffffffff\n"),

    // Keyed boot images: the key section's byte count covers the key and
    // the two trailer words, so the zero after them closes the table.
    Report("keyed_image", 0x800, keyed(0x1000, 0x1000))
        .layout("keyed boot image")
        .row(kBlobRow)
        .row(kKeyRow)
        .closing("at word 139; words after it: 0"),
    Report("keyed_image_cut_short", 0x800, cut(keyed(0x1000, 0x1000), 3))
        .row(kBlobRow)
        .row(kKeyRow + "  cut")
        .closing("none")
        .says("kelinfo: word 5: section 1 runs past the end: 132 payload words, only 130 left\n"),
    Report("keyed_image_names_another_blob", 0x800, keyed(0x1000, 0x2000))
        .layout("keyed boot image")
        .row(kBlobRow)
        .row(kKeyRow)
        .closing("at word 139; words after it: 0")
        .says("kelinfo: word 137: key section names blob start 0x00002000 and 8 bytes, not the "
              "entry word and the first section's byte count\n"),

    // Against the device's memory: each section in a region, or a problem;
    // the use from each region's origin to the end of its highest section.
    Report("sections_in_their_regions", 0x1000,
           sectionWords(0x1000, {{0x1000, 16}, {0x1400, 8}, {0x20000000, 4}}))
        .row("      0           1  0x00001000          16  0x00001000-0x0000100f           4")
        .row("      1           7  0x00001400           8  0x00001400-0x00001407           2")
        .row("      2          11  0x20000000           4  0x20000000-0x20000003           1")
        .closing("at word 14; words after it: 0")
        .regions("MEMORY {\n FLASH (rx) : ORIGIN = 0x1000, LENGTH = 4K\n"
                 " RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 1M\n EMPTY : o = 0, l = 0\n"
                 " SPARE : o = 0x30000000, l = 100\n}\n",
                 4,
                 {"           FLASH:        1032 B         4 KB     25.20%",
                  "             RAM:           4 B         1 MB      0.00%",
                  "           EMPTY:          0 GB         0 GB",
                  "           SPARE:          0 GB        100 B      0.00%"}),
    Report("sections_outside_past_and_across", 0x800,
           sectionWords(0x800, {{0x800, 8}, {0x2100, 8}, {0xffc, 8}, {0x1ffc, 8}}))
        .row("      0           1  0x00000800           8  0x00000800-0x00000807           2")
        .row("      1           5  0x00002100           8  0x00002100-0x00002107           2")
        .row("      2           9  0x00000ffc           8  0x00000ffc-0x00001003           2")
        .row("      3          13  0x00001ffc           8  0x00001ffc-0x00002003           2")
        .closing("at word 17; words after it: 0")
        .regions("# kel regions\nFLASH 0x1000 4K rx\nRAM 0x2000 4K\n", 2,
                 {"           FLASH:          4 KB         4 KB    100.00%",
                  "             RAM:         264 B         4 KB      6.45%"})
        .says("kelinfo: word 1: section 0 at 0x00000800-0x00000807 lies in no region of the "
              "memory\n"
              "kelinfo: word 9: section 2 at 0x00000ffc-0x00001003 reaches outside region FLASH, "
              "0x00001000-0x00001fff\n"
              "kelinfo: word 13: section 3 at 0x00001ffc-0x00002003 lies across regions FLASH "
              "and RAM\n"),
    // The key section stands at its fixed address, in no region.
    Report("the_key_section_is_exempt", 0x800, keyed(0x1000, 0x1000))
        .layout("keyed boot image")
        .row(kBlobRow)
        .row(kKeyRow)
        .closing("at word 139; words after it: 0")
        .regions("# kel regions\nFLASH 0x1000 8\n", 1,
                 {"           FLASH:           8 B          8 B    100.00%"}),
    // With other problems, sorted by word; a section that wraps reaches
    // past the top of memory.
    Report("with_other_problems_by_word", 0xfffffff8, sectionWords(0xfffffff8, {{0xfffffff8, 16}}))
        .row("      0           1  0xfffffff8          16  0xfffffff8-0x00000007           4")
        .closing("at word 7; words after it: 0")
        .regions("# kel regions\nTOP 0xfffff000 4K\n", 1,
                 {"             TOP:          4 KB         4 KB    100.00%"})
        .says("kelinfo: word 1: section 0: address range wraps past 0xffffffff\n"
              "kelinfo: word 1: section 0 at 0xfffffff8-0x00000007 reaches outside region TOP, "
              "0xfffff000-0xffffffff\n"),

    // Section streams, as entrylast writes them: the entry section last.
    Report("stream", 0x1000, {4, 0x1000, 0xa, 8, 0x2000, 0xb, 0xc, 0, 0}, {"-stream"})
        .row("      0           0  0x00001000           4  0x00001000-0x00001003           1")
        .row("      1           3  0x00002000           8  0x00002000-0x00002007           2")
        .entry("1, at word 3, the last")
        .closing("at words 7 and 8; words after them: 0"),
    Report("stream_closed_by_one_zero", 0x1000, {4, 0x1000, 0xa, 0, 5}, {"-stream"})
        .row("      0           0  0x00001000           4  0x00001000-0x00001003           1")
        .entry("0, at word 0, the last")
        .closing("at word 3 only")
        .says("kelinfo: word 4: the closing zero word is not followed by a second one\n"),
    Report("stream_with_a_word_after_its_closing_zeros", 0x1000, {4, 0x1000, 0xa, 0, 0, 0, 7},
           {"-stream"})
        .row("      0           0  0x00001000           4  0x00001000-0x00001003           1")
        .entry("0, at word 0, the last")
        .closing("at words 3 and 4; words after them: 2")
        .says("kelinfo: word 6: 0x00000007 after the closing zero word at word 4, where only zero "
              "words may stand\n"),
    Report("stream_of_no_sections", 0, {0, 0}, {"-stream"})
        .entry("none")
        .closing("at words 0 and 1; words after them: 0")
        .says("kelinfo: word 0: no sections, so no entry section\n"),

    // Checksummed blocks, as chunksum writes them.
    Report("blocks", 0,
           {0x0008974b, 0x12345678, 0x0008fff7, 0xffffffff, 0x000cffe9, 0x00010002, 0x00030004},
           {"-blocks"})
        .row("      0           0           8    0x974b  yes")
        .row("      1           2           8    0xfff7  yes")
        .row("      2           4          12    0xffe9  yes"),
    Report("block_checksum_fails", 0, {0x0008974b, 0x12345678, 0x0008864a, 0x9abcdef1}, {"-blocks"})
        .row("      0           0           8    0x974b  yes")
        .row("      1           2           8    0x864a  no, sum 0x0001")
        .says("kelinfo: word 2: block 1: checksum fails, its halfwords sum to 0x0001, not "
              "0xffff\n"),
    Report("block_runs_past_the_end", 0, {0x0008974b, 0x12345678, 0x0010ffef, 0x00000001},
           {"-blocks"})
        .row("      0           0           8    0x974b  yes")
        .row("      1           2          16    0xffef  cut")
        .says("kelinfo: word 2: block 1 runs past the end: 4 words, only 2 left\n"),
    Report("block_size_cannot_advance", 0, {0x0008974b, 0x12345678, 0x0003ffff, 0}, {"-blocks"})
        .row("      0           0           8    0x974b  yes")
        .says("kelinfo: word 2: block 1: size 3 cannot advance\n"),
    Report("no_blocks", 0x40, {}, {"-blocks"}),

    // Packet streams, as pktcarve reads them.
    Report("packets", 0xa, {12, 0xa, 0xb, 4, 8, 0xc, 16, 0xd, 0xe, 0xf}, {"-packets"})
        .row("      0           0          12           2  pkt00.kel")
        .row("      1           3           4           0  pkt01.kel")
        .row("      2           4           8           1  pkt02.kel")
        .row("      3           6          16           3  pkt03.kel"),
    Report("packet_length_cannot_advance", 0, {8, 0xa, 2, 0xb}, {"-packets"})
        .row("      0           0           8           1  pkt00.kel")
        .says("kelinfo: word 2: packet 1: length 2 cannot advance\n"),
    Report("packet_runs_past_the_end", 0, {16, 0xa}, {"-packets"})
        .row("      0           0          16           3  pkt00.kel  cut")
        .says("kelinfo: word 0: packet 0 runs past the end: 3 payload words, only 1 left\n"),
    Report("packet_length_not_whole_words", 0, {6, 8, 0xa}, {"-packets"})
        .row("      0           0           6           1  pkt00.kel")
        .row("      1           1           8           1  pkt01.kel")
        .says("kelinfo: word 0: packet 0: length 6 is not a multiple of 4\n"),

    // Sections whose ranges share a byte: a boot loader would write one over
    // the other.
    Report("sections_overlap", 0, {0x1000, 8, 0x1000, 1, 2, 8, 0x1004, 3, 4, 0})
        .row("      0           1  0x00001000           8  0x00001000-0x00001007           2")
        .row("      1           5  0x00001004           8  0x00001004-0x0000100b           2")
        .closing("at word 9; words after it: 0")
        .says("kelinfo: word 5: section 1 overlaps section 0 at 0x00001004-0x00001007\n"),
    Report("adjacent_sections_do_not_overlap", 0, {0x1000, 8, 0x1000, 1, 2, 4, 0x1008, 3, 0})
        .row("      0           1  0x00001000           8  0x00001000-0x00001007           2")
        .row("      1           5  0x00001008           4  0x00001008-0x0000100b           1")
        .closing("at word 8; words after it: 0"),
    // Each section that starts inside a longer one is named with it.
    Report("two_sections_inside_a_third", 0,
           {16, 0x1000, 1, 2, 3, 4, 4, 0x1008, 5, 4, 0x1004, 6, 0, 0}, {"-stream"})
        .row("      0           0  0x00001000          16  0x00001000-0x0000100f           4")
        .row("      1           6  0x00001008           4  0x00001008-0x0000100b           1")
        .row("      2           9  0x00001004           4  0x00001004-0x00001007           1")
        .entry("2, at word 9, the last")
        .closing("at words 12 and 13; words after them: 0")
        .says("kelinfo: word 6: section 1 overlaps section 0 at 0x00001008-0x0000100b\n"
              "kelinfo: word 9: section 2 overlaps section 0 at 0x00001004-0x00001007\n"),
    // A range that wraps goes on from address 0, where it meets another.
    Report("wrapped_range_overlaps_one_at_0", 0,
           {0xfffffff8, 16, 0xfffffff8, 1, 2, 3, 4, 4, 4, 5, 0})
        .row("      0           1  0xfffffff8          16  0xfffffff8-0x00000007           4")
        .row("      1           7  0x00000004           4  0x00000004-0x00000007           1")
        .closing("at word 10; words after it: 0")
        .says("kelinfo: word 1: section 0: address range wraps past 0xffffffff\n"
              "kelinfo: word 7: section 1 overlaps section 0 at 0x00000004-0x00000007\n"),

    // Memory maps: by address, with the gaps, each bar scaled to the span.
    Report("map_of_a_table", 0x1000, {0x3000, 8, 0x1000, 1, 2, 4, 0x1004, 3, 4, 0x2000, 4, 0},
           {"-map"})
        .map(3, "0x00001000-0x00002003, 4100 bytes")
        .row("     start        last        size  what         0x00001000                    "
             "0x00002003")
        .row("0x00001000  0x00001007           8  section 0    "
             "#.......................................  overlaps 1")
        .row("0x00001004  0x00001007           4  section 1    "
             "#.......................................  overlaps 0")
        .row("0x00001008  0x00001fff        4088  gap")
        .row("0x00002000  0x00002003           4  section 2    "
             ".......................................#")
        .row("0x00003000                          entry        " + std::string(40, ' ') +
             "  in no section")
        .says("kelinfo: word 0: no section holds the entry address 0x00003000\n"
              "kelinfo: word 5: section 1 overlaps section 0 at 0x00001004-0x00001007\n"),
    Report("map_of_a_stream", 0, {4, 0x2000, 5, 8, 0x1000, 1, 2, 0, 0}, {"-stream", "-map"})
        .map(2, "0x00001000-0x00002003, 4100 bytes")
        .row("     start        last        size  what         0x00001000                    "
             "0x00002003")
        .row("0x00001000  0x00001007           8  section 1    "
             "#.......................................  entry")
        .row("0x00001008  0x00001fff        4088  gap")
        .row("0x00002000  0x00002003           4  section 0    "
             ".......................................#"),
    Report("map_of_one_section_fills_the_bar", 0, {0x800, 8, 0x800, 1, 2, 0}, {"-map"})
        .map(1, "0x00000800-0x00000807, 8 bytes")
        .row("     start        last        size  what         0x00000800                    "
             "0x00000807")
        .row("0x00000800  0x00000807           8  section 0    " + std::string(40, '#') +
             "  entry"),
    // Section 2 lies inside both of the others: each lists both.
    Report("map_lists_every_section_an_overlap_shares", 0,
           sectionWords(0x1000, {{0x1000, 64}, {0x1020, 64}, {0x1030, 8}}), {"-map"})
        .map(3, "0x00001000-0x0000105f, 96 bytes")
        .row("     start        last        size  what         0x00001000                    "
             "0x0000105f")
        .row("0x00001000  0x0000103f          64  section 0    "
             "###########################.............  entry  overlaps 1 2")
        .row("0x00001020  0x0000105f          64  section 1    "
             ".............###########################  overlaps 0 2")
        .row("0x00001030  0x00001037           8  section 2    "
             "....................####................  overlaps 0 1")
        .says("kelinfo: word 19: section 1 overlaps section 0 at 0x00001020-0x0000103f\n"
              "kelinfo: word 37: section 2 overlaps section 1 at 0x00001030-0x00001037\n"),
    // Past four names, the rest are counted.
    Report("map_names_four_overlaps_and_counts_the_rest", 0,
           sectionWords(0x2000, {{0x1000, 4},
                                 {0x1000, 4},
                                 {0x1000, 4},
                                 {0x1000, 4},
                                 {0x1000, 4},
                                 {0x1000, 4},
                                 {0x2000, 4}}),
           {"-map"})
        .map(7, "0x00001000-0x00002003, 4100 bytes")
        .row("     start        last        size  what         0x00001000                    "
             "0x00002003")
        .row("0x00001000  0x00001003           4  section 0    "
             "#.......................................  overlaps 1 2 3 4 and 1 more")
        .row("0x00001000  0x00001003           4  section 1    "
             "#.......................................  overlaps 0 2 3 4 and 1 more")
        .row("0x00001000  0x00001003           4  section 2    "
             "#.......................................  overlaps 0 1 3 4 and 1 more")
        .row("0x00001000  0x00001003           4  section 3    "
             "#.......................................  overlaps 0 1 2 4 and 1 more")
        .row("0x00001000  0x00001003           4  section 4    "
             "#.......................................  overlaps 0 1 2 3 and 1 more")
        .row("0x00001000  0x00001003           4  section 5    "
             "#.......................................  overlaps 0 1 2 3 and 1 more")
        .row("0x00001004  0x00001fff        4092  gap")
        .row("0x00002000  0x00002003           4  section 6    "
             ".......................................#  entry")
        .says("kelinfo: word 4: section 1 overlaps section 0 at 0x00001000-0x00001003\n"
              "kelinfo: word 7: section 2 overlaps section 0 at 0x00001000-0x00001003\n"
              "kelinfo: word 10: section 3 overlaps section 0 at 0x00001000-0x00001003\n"
              "kelinfo: word 13: section 4 overlaps section 0 at 0x00001000-0x00001003\n"
              "kelinfo: word 16: section 5 overlaps section 0 at 0x00001000-0x00001003\n"),
    // The regions behind the sections, each before those from its origin
    // on, '=' where it meets the span.
    Report("map_with_regions", 0x1000, sectionWords(0x1000, {{0x1000, 16}, {0x2000, 8}}), {"-map"})
        .regions("MEMORY { LOW : o = 0, l = 2K FLASH (rx) : o = 0x1000, l = 4K\n"
                 " RAM : o = 0x2000, l = 4K }",
                 3,
                 {"             LOW:          0 GB         2 KB      0.00%",
                  "           FLASH:          16 B         4 KB      0.39%",
                  "             RAM:           8 B         4 KB      0.20%"})
        .map(2, "0x00001000-0x00002007, 4104 bytes")
        .row("     start        last        size  what         0x00001000                    "
             "0x00002007")
        .row("0x00000000  0x000007ff        2048  region       " + std::string(40, ' ') + "  LOW")
        .row("0x00001000  0x00001fff        4096  region       " + std::string(40, '=') +
             "  FLASH (rx)")
        .row("0x00001000  0x0000100f          16  section 0    "
             "#.......................................  entry")
        .row("0x00001010  0x00001fff        4080  gap")
        .row("0x00002000  0x00002fff        4096  region       " + std::string(39, ' ') + "=  RAM")
        .row("0x00002000  0x00002007           8  section 1    "
             ".......................................#"),
    Report("map_of_no_sections", 0, {0x800, 0}, {"-map"})
        .map(0, "none")
        .says("kelinfo: word 0: no section holds the entry address 0x00000800\n"),
    // Options that the other report forms do not take.
    Case("map_of_blocks")
        .run({"-blocks", "-map"})
        .exits(255)
        .says("kelinfo: -map reads sections: give -table or -stream\n"),
    Case("regions_of_blocks")
        .run({"-regions", "m.ld", "-blocks"})
        .exits(255)
        .says("kelinfo: -regions reads sections: give -table or -stream\n"),
    Case("regions_without_file")
        .run({"-regions"})
        .exits(255)
        .says("kelinfo: -regions needs a linker script or a regions file\n"),
    Case("regions_refused_with_file_and_line")
        .run({"-regions", "m.ld"})
        .input(kTwoSections)
        .file("m.ld", "MEMORY {\n  FLASH : ORIGIN = 0x1000 LENGTH = 4K / 0\n}\n")
        .exits(255)
        .says("kelinfo: m.ld line 2: division by zero\n"),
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
        .says("kelinfo: unknown format hex for -format: elf, ihex, srec, bin or uf2\n"),
    Case("like_missing_image")
        .run({"-like", "none.hex", "-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .exits(255)
        .says("kelinfo: cannot open input file none.hex: No such file or directory\n"),
    Case("like_malformed_image")
        .run({"-like", "a.hex", "-infile", "a.kel", "-svg", "a.svg"})
        .file("a.kel", kTwoSections)
        .file("a.hex", ":0400000001020304F3\n:00000001FF\n")
        .exits(255)
        .says("kelinfo: a.hex line 1: checksum F3, should be F2\n"),
    // A picture that cannot be made or written says why; the report is not
    // printed.
    Case("svg_into_a_missing_folder")
        .run({"-svg", "none/a.svg", "-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .exits(255)
        .says("kelinfo: error writing output file none/a.svg: No such file or directory\n"),
    Case("svg_into_a_read_only_folder")
        .run({"-svg", "ro/a.svg", "-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .readOnlyFolder("ro")
        .exits(255)
        .says("kelinfo: error writing output file ro/a.svg: Permission denied\n"),
    Case("svg_on_a_full_device")
        .run({"-svg", "/dev/full", "-infile", "a.kel"})
        .file("a.kel", kTwoSections)
        .exits(255)
        .says("kelinfo: error writing output file /dev/full: No space left on device\n"),
#ifndef KEL_SANITIZED  // the sanitizers cannot run in a small address space
    // A block every word: its list outgrows the memory that the words fit in.
    Case("out_of_memory_for_the_lists")
        .run({"-blocks", "-infile", "a.kel"})
        .file("a.kel", kel(0, std::vector<uint32_t>(1 << 20, 0x0004fffb)))
        .memoryLimit(std::size_t{24} << 20)
        .exits(255)
        .says("kelinfo: out of memory for the report on a.kel\n"),
#endif
};

// Passes the whole array, so a row added to it needs no change here. The Reports in it have
// already become Cases.
KT_CASES(kelinfo, kCases);

// Whether two ranges of memory share an address, counting on past the top of
// memory from address 0.
bool share(uint32_t a, uint32_t aBytes, uint32_t b, uint32_t bBytes) {
  // Two ranges meet just when one starts inside the other. The unsigned differences wrap at 2^32,
  // so no end address is needed, which could itself wrap: from 0xfffffff8 with 16 bytes to 4 the
  // distance is 12, less than 16, so they meet. Ranges that only touch do not: from 0x1000 with 8
  // bytes to 0x1008 the distance is 8. Both byte counts must be above zero.
  return static_cast<uint32_t>(b - a) < aBytes || static_cast<uint32_t>(a - b) < bBytes;
}

// The overlaps the map lists against every pair tried: sections near the top
// of memory and near 0, some wrapping, and a last one, cut short, that spans
// nearly all of memory.
TEST(kelinfo_map, ListsTheOverlapsOfEverySection) {
  // Address and byte count of each section, in table order, so that an index here is the section
  // number the map prints.
  std::vector<std::pair<uint32_t, uint32_t>> s;
  // A fixed start instead of a random one, so that a failing run can be repeated.
  uint32_t x = 12345;
  // A linear congruential generator modulo 2^32. The low bits of such a generator repeat after
  // very few steps, the lowest one just alternates, so the lowest eight are dropped before the
  // remainder is taken. The result lies in 0 to n - 1.
  auto next = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  // Starts lie in the last 256 bytes of memory or the first 256, and sizes run from 4 to 192
  // bytes, so the sections crowd together and those near the top can wrap: 0xfffffff0 with 192
  // bytes ends at 0x000000af. Sizes are multiples of 4 and not zero, since a zero byte count would
  // close the table early.
  for (int k = 0; k < 40; ++k) {
    const uint32_t addr = (next(2) ? 0xffffff00u : 0u) + 4 * next(64);
    s.push_back({addr, 4 + 4 * next(48)});
  }
  // Has to be built before the last section joins s: that one claims nearly 4 GiB of payload,
  // which cannot be written out. Entering at the first section's address makes sure that some
  // section holds the entry address.
  std::vector<uint32_t> w = sectionWords(s[0].first, s);
  // The word that closed the table becomes the byte count of one more section, and the next line
  // gives its address and two payload words, far fewer than it claims.
  w.back() = 0xfffffff0;  // no closing zero: a last section runs past the end
  w.insert(w.end(), {0x40, 1, 2});
  // The expected overlaps use the size the header claims, not the two words present. From 0x40
  // this range runs round memory to 0x2f and leaves out just the 16 bytes from 0x30 to 0x3f, so it
  // meets each section that does not lie wholly within those.
  s.push_back({0x40, 0xfffffff0});

  kt::Sandbox box;
  box.write("a.kel", kel(0, w));
  const kt::Result r = box.run("kelinfo", {"-map", "-infile", "a.kel"});
  EXPECT_EQ(r.status, 1);  // problems found, the map printed
  // Group 1 is the section number, group 2 the overlapping sections named, group 3 the count of
  // those left out. The lazy middle part passes over the bar and a possible "entry" mark, and the
  // tail is optional because a section may overlap nothing.
  const std::regex row(
      "^0x[0-9a-f]{8}  0x[0-9a-f]{8} +[0-9]+  section ([0-9]+) .*?"
      "(?:overlaps ([0-9 ]+?)(?: and ([0-9]+) more)?)?$");
  std::istringstream out(r.out);
  // Lines that do not match are passed over without complaint, so the matches are counted to be
  // compared with the number of sections at the end.
  std::size_t rows = 0;
  for (std::string text; std::getline(out, text);) {
    std::smatch m;
    // Drops the report's head, the map's heading and the gaps: they have no section number after
    // the size.
    if (!std::regex_match(text, m, row)) continue;
    ++rows;
    // The map is sorted by address and not by section number, so the number has to be read from
    // the row; a running count would compare the wrong sections.
    const std::size_t k = std::stoul(m[1]);
    // Ends the test rather than just recording a failure, because k is used as an index into s
    // right below.
    ASSERT_LT(k, s.size()) << text;
    // Filled with j going up, so it is sorted, as std::includes needs. Each section is tried
    // against all the others, which is slow but simple enough to check the program's answer by.
    std::vector<uint32_t> truth;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j != k && share(s[k].first, s[k].second, s[j].first, s[j].second)) {
        truth.push_back(static_cast<uint32_t>(j));
      }
    }
    std::vector<uint32_t> named;
    std::istringstream names(m[2].str());
    // A row without overlaps leaves group 2 unmatched, which reads as an empty string, so the loop
    // ends at once and named stays empty.
    for (uint32_t j; names >> j;) named.push_back(j);
    // The test for a match is needed: std::stoul throws on the empty string that an unmatched
    // group gives.
    const std::size_t more = m[3].matched ? std::stoul(m[3]) : 0;
    // The map may leave names out but not lose them: a section that meets five others must show,
    // say, four names and "1 more".
    EXPECT_EQ(named.size() + more, truth.size()) << text;
    EXPECT_LE(named.size(), 4u) << text;
    EXPECT_TRUE(std::is_sorted(named.begin(), named.end())) << text;
    // Holds for a shortened list as well, so a wrong name is found even where some are left out.
    // Which four are named is not asked here; the case map_names_four_overlaps_and_counts_the_rest
    // fixes that they are the lowest. The check before it matters to this one, since std::includes
    // works on sorted ranges.
    EXPECT_TRUE(std::includes(truth.begin(), truth.end(), named.begin(), named.end())) << text;
    // Up to four overlaps must be named in full. Without this, a row with two names and "1 more"
    // for three overlaps would pass the checks above.
    if (truth.size() <= 4) {
      EXPECT_EQ(named, truth) << text;
    }
  }
  // Without this the test would pass on no rows at all, for instance if the form of a row changed
  // and the expression no longer matched. There are 41 sections, the cut one included, and a
  // section that wraps still has a single row.
  EXPECT_EQ(rows, s.size()) << r.out;
}

// On singlesect's real output: a table it builds from an image, and one whose
// entry address lies outside the image.
TEST(kelinfo_on_singlesect, FindsTheEntrySectionOrItsLack) {
  // The arguments go to singlesect, not to kelinfo, so the Report is given none and expects a
  // plain table.
  struct Row {
    std::vector<std::string> args;
    Report report;
  };
  // Common to both rows, since -entryAddr changes the entry word alone: three words at 0x800 are
  // 12 bytes, with the last at 0x80b.
  const std::string section =
      "      0           1  0x00000800          12  0x00000800-0x0000080b           3";
  const std::string closing = "at word 6; words after it: 0";
  // The words in each Report are the table singlesect should write; their count and the first of
  // them go into the expected text. 0x80c is 0x800 + 12, the first address past the section, so it
  // tests that the end of a range is not counted as inside it.
  const Row rows[] = {
      {{},
       Report("", 0x800, {0x800, 12, 0x800, 0x11, 0x22, 0x33, 0}).row(section).closing(closing)},
      {{"-entryAddr", "0x80c"},
       Report("", 0x800, {0x80c, 12, 0x800, 0x11, 0x22, 0x33, 0})
           .row(section)
           .entry("none")
           .closing(closing)
           .says("kelinfo: word 0: no section holds the entry address 0x0000080c\n")},
  };
  for (const Row &row : rows) {
    kt::Sandbox box;
    box.write("image.kel", kel(0x800, {0x11, 0x22, 0x33}));
    std::vector<std::string> args = {"-infile", "image.kel", "-outfile", "t.kel"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    kt::Result made = box.run("singlesect", args);
    // Stops here because kelinfo would have no table to read, and its message about the missing
    // file would hide the real cause.
    ASSERT_EQ(made.status, 0) << made.err;
    kt::Result r = box.run("kelinfo", {"-infile", "t.kel"});
    // Turns the Report into the expected status, output and messages. The command and input in
    // this Case are not used: the input is the file singlesect wrote.
    const Case want = row.report;
    EXPECT_EQ(r.status, want.status);
    EXPECT_TRUE(kt::sameText(r.out, want.out));
    EXPECT_EQ(r.err, want.err);
  }
}

// The real programs' outputs: kelinfo passes each, and finds one fault
// planted in it (a data word changed).
TEST(kelinfo_on_real_outputs, PassesThemAndFindsAPlantedFault) {
  // One chain of programs that ends in out.kel, how kelinfo is to read that file, and one word to
  // change in it. The fault is the start of the expected message, so a part that depends on a
  // computed sum can be left off.
  struct Row {
    const char *name;
    std::vector<std::vector<std::string>> make;  // program and arguments, in order
    std::vector<std::string> info;               // kelinfo's arguments
    const char *layout;
    std::size_t word;  // the data word the fault replaces
    uint32_t value;
    const char *fault;  // what kelinfo says of it
  };
  // 130 words, the key length for which the key section holds 132 payload words with its two
  // trailer words. i stays below 256, so each word is different.
  std::vector<uint32_t> key(130);
  for (uint32_t i = 0; i < 130; ++i) key[i] = 0x5A000000 | i;
  // entrylast: word 0 is the first section's byte count; 0x400 bytes are 256 words, but of the
  // stream's 9 words only 7 follow the two header words. keyimage: word 0 is the entry address,
  // and 0x900 lies past the blob's five words at 0x800. chunksum: a block of 16 bytes is a
  // checksum word and three data words, so word 5 is the first data word of block 1, which starts
  // at word 4, where the message points.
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
    // The order counts: entrylast reads the t.kel that singlesect leaves in the same folder. A
    // step that fails ends the test, since the next one would read a file that is not there.
    for (const auto &step : row.make) {
      // The first string is the program and the rest are its arguments, so a step must not be
      // empty. The braces build the argument list from the two iterators.
      kt::Result made = box.run(step[0], {step.begin() + 1, step.end()});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    // Kept for both runs: the changed file takes the same name, so the one thing that differs
    // between them is the planted word.
    std::vector<std::string> args = row.info;
    args.insert(args.end(), {"-infile", "out.kel"});
    // The untouched output has to pass first; otherwise a problem found in the second run could
    // not be put down to the changed word.
    kt::Result good = box.run("kelinfo", args);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
    // Searches for the label, its padding and the newline together, so a longer layout name that
    // merely starts the same does not pass.
    EXPECT_NE(good.out.find(std::string("layout         ") + row.layout + "\n"), std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("problems       0\n"), std::string::npos) << good.out;

    // Line 0 is the header: data word k stands on line k + 1.
    std::string text = box.read("out.kel");
    std::size_t at = 0;
    // Each turn moves at to the start of the next line, word + 1 turns in all: for word 0 one turn
    // skips the header, for word 5 six turns reach the seventh line. The file must have that many
    // lines, because a failed search gives npos, and npos + 1 is 0, the header again.
    for (std::size_t line = 0; line <= row.word; ++line) at = text.find('\n', at) + 1;
    char word[11];
    std::snprintf(word, sizeof word, "0x%08x", row.value);
    // Replaces exactly the ten characters of a data word, "0x" and eight digits, so the newline
    // stays and the file is still well formed. This relies on the programs writing their words at
    // full width.
    text.replace(at, 10, word);
    box.write("out.kel", text);
    kt::Result bad = box.run("kelinfo", args);
    // Status 1 means that the file was read and problems were found in it; 255 would mean that
    // kelinfo refused the changed file as unreadable.
    EXPECT_EQ(bad.status, 1);
    // Looking backwards from position 0 can only match at the very start, so the planted fault
    // must be the first message. Others may follow it, since one wrong word can upset more than
    // one check.
    EXPECT_EQ(bad.err.rfind(row.fault, 0), 0u) << bad.err;
  }
}

}  // namespace
