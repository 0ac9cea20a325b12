// The device's memory from a linker script's MEMORY or a regions file: what
// each script gives, or the fault with its file and line; where ranges lie
// among the regions; the linker's usage lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kelimage.h"
#include "tempdir.h"

namespace {

using kel::image::Fit;
using kel::image::Region;

// INCLUDEs from a table of files; a name not in it cannot be opened.
struct Files : kel::image::ScriptSource {
  // Keyed by the path as the parser asks for it, which is already joined to the folder of the
  // including file: INCLUDE ram.ld inside ld/memory.ld is looked up as "ld/ram.ld". The match is
  // by exact spelling.
  std::map<std::string, std::string> files;
  bool read(const std::string &path, std::string &text, int &error) override {
    const auto f = files.find(path);
    if (f == files.end()) {
      // describe turns this into the system's own words, so the expected messages end in "No such
      // file or directory".
      error = ENOENT;
      return false;
    }
    text = f->second;
    return true;
  }
};

// Lower case without leading zeros, so the expected strings say 0x8000000 where the script says
// 0x08000000. The longest result is "0x", 16 digits and the terminator, 19 of the 24 characters.
// The cast makes the argument fit %llx whatever type uint64_t is.
std::string hex(uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(v));
  return s;
}

// The regions as "NAME(ATTRIBUTES) ORIGIN LENGTH" joined by "; ", or the
// fault's message.
std::string regionsOf(const std::string &text,
                      const std::map<std::string, std::string> &more = {}) {
  Files files;
  files.files = more;
  std::vector<Region> regions;
  std::string where;
  // The text passes under the name fw.ld, which heads the messages about it. where receives the
  // name of the file the fault lies in, which is another one when the fault is inside an included
  // file.
  const auto f = kel::image::parseRegions(text, "fw.ld", files, regions, where);
  // A fault hides any regions read before it, so a row expects either a message or a list, never
  // both.
  if (f) return kel::image::describe(f, where.c_str());
  std::string s;
  for (const Region &r : regions) {
    // The separator goes before every region but the first. Attributes are shown as the parser
    // stored them: "( r x )" in a script comes out as "(rx)", and a region without any as "()".
    s += (s.empty() ? "" : "; ") + r.name + "(" + r.attributes + ") " + hex(r.origin) + " " +
         hex(r.length);
  }
  return s;
}

// Runs each script through regionsOf and compares one string, so that names, attributes, order,
// values and fault messages are all checked exactly. The rows up to an_empty_region must parse;
// the ones after it must be refused.
TEST(Regions, FromALinkerScript) {
  // 300 brackets are more than the 256 the parser allows. They are balanced around a valid 0, so
  // their depth is the one thing to refuse. The row below keeps a pointer into this string, which
  // therefore has to outlive rows.
  static const std::string kTooDeep = "MEMORY { A : ORIGIN = " + std::string(300, '(') + "0" +
                                      std::string(300, ')') + ", LENGTH = 4 }";
  // Some expected values, worked out. Numbers: 010 is octal 8, 10h is 16, 101b is 5, 17o is 15,
  // and 0x1K is 1 * 1024 = 0x400. Operators: 2 + 12 - (4 % 3 = 1) + 16 + 3 + 2 + 9 = 43 = 0x2b.
  // Symbols: boot is 16K + 16K, so the length is 128K - 32K = 96K = 0x18000; the later flash_size
  // = 0 does not count, since a symbol has the value it holds where MEMORY uses it.
  const struct {
    // regions is what regionsOf should return, so in the refused rows it holds the message instead
    // of a list.
    const char *name, *script, *regions;
  } rows[] = {
      {"suffixes_and_attributes",
       "MEMORY {\n  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 256K\n"
       "  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K\n}\n",
       "FLASH(rx) 0x8000000 0x40000; RAM(rwx) 0x20000000 0x10000"},
      {"short_forms_no_commas_and_spaced_attributes",
       "MEMORY { rom ( r x ) : org = 0, len = 1M ram (!rx) : o = 0x1000 l = 4k }",
       "rom(rx) 0x0 0x100000; ram(!rx) 0x1000 0x1000"},
      {"every_way_of_writing_a_number",
       "MEMORY { A : ORIGIN = 010, LENGTH = 10h  B : ORIGIN = $20, LENGTH = 101b\n"
       "C : ORIGIN = 17o, LENGTH = 12d  D : ORIGIN = 0x1K, LENGTH = 0X2m }",
       "A() 0x8 0x10; B() 0x20 0x5; C() 0xf 0xc; D() 0x400 0x200000"},
      {"precedence_and_every_operator",
       "MEMORY { R : ORIGIN = 2 + 3 * 4 - (8 / 2) % 3 + (1 << 4) + (0x30 >> 4) + (6 & 3) + (8 | 1),"
       " LENGTH = ~0xfff & 0x2fff }",
       "R() 0x2b 0x2000"},
      {"a_negative_step_on_the_way_is_fine",
       "MEMORY { R : ORIGIN = -4 + 8, LENGTH = 0x80000000 * 4 / 4 }", "R() 0x4 0x80000000"},
      {"origin_and_length_of_earlier_regions",
       "MEMORY { FLASH : ORIGIN = 0x08000000, LENGTH = 64K\n"
       "  BOOT : ORIGIN = ORIGIN(FLASH), LENGTH = 16K\n"
       "  APP : ORIGIN = ORIGIN(BOOT) + LENGTH(BOOT), LENGTH = LENGTH(FLASH) - LENGTH(BOOT) }",
       "FLASH() 0x8000000 0x10000; BOOT() 0x8000000 0x4000; APP() 0x8004000 0xc000"},
      {"symbols_assigned_before_it_the_last_value_counting",
       "flash_size = 128K;\nboot = 16K; boot += 16K;\n__app = ORIGIN(X);\n"
       "MEMORY { F : ORIGIN = 0x100, LENGTH = flash_size - boot }\nflash_size = 0;",
       "F() 0x100 0x18000"},
      {"zero_shifted_past_64_bits", "MEMORY { R : ORIGIN = 0 << 0x301, LENGTH = 1 << 12 }",
       "R() 0x0 0x1000"},
      {"the_whole_address_space", "MEMORY { ALL (rwx) : ORIGIN = 0, LENGTH = 4096M }",
       "ALL(rwx) 0x0 0x100000000"},
      {"the_rest_of_the_script_skipped_comments_and_strings_among_it",
       "/* STM32: MEMORY { X : ORIGIN = 1, LENGTH = 1 } */\nENTRY(Reset_Handler)\n"
       "OUTPUT_FORMAT(\"elf32-littlearm\", \"}\", \"{\")\n_estack = ALIGN(., 8);\n"
       "PROVIDE(end = .);\nSEARCH_DIR(.)\n"
       "MEMORY\n{\n  RAM (xrw) : ORIGIN = 0x20000000, LENGTH = 20K /* SRAM */\n}\n"
       "SECTIONS {\n  .text : { *(.text*) KEEP(*(.init)) } > RAM\n"
       "  /DISCARD/ : { libc.a ( * ) }\n  .x : { BYTE(0x7d) } /* } */\n}\n"
       "ASSERT(_estack > 0, \"stack }\");\n",
       "RAM(xrw) 0x20000000 0x5000"},
      {"two_memory_commands", "MEMORY { A : o = 0, l = 1 } MEMORY { B : o = 1, l = 1 }",
       "A() 0x0 0x1; B() 0x1 0x1"},
      {"an_empty_region", "MEMORY { Z : ORIGIN = 0, LENGTH = 0 }", "Z() 0x0 0x0"},
      // Refused, each with its file and line.
      {"no_memory", "SECTIONS { }\n",
       "fw.ld: no MEMORY command, and not a regions file (whose first line is \"# kel "
       "regions\")"},
      {"memory_without_regions", "MEMORY\n{\n}\n", "fw.ld: names no regions"},
      {"no_colon", "MEMORY {\n  FLASH (rx) = ORIGIN = 0 }",
       "fw.ld line 2: expected ':' after the region name, found '='"},
      {"no_length", "MEMORY {\n F : ORIGIN = 0 }", "fw.ld line 2: expected LENGTH, found '}'"},
      {"not_closed", "MEMORY {\n F : ORIGIN = 0, LENGTH = 4\n",
       "fw.ld line 3: expected '}' to close MEMORY, found the end of the file"},
      {"a_bad_attribute", "MEMORY { F (rq) : ORIGIN = 0, LENGTH = 4 }",
       "fw.ld line 1: expected attributes of r, w, x, a, i, l and !, found 'q'"},
      {"a_bad_number", "MEMORY {\n\n F : ORIGIN = 08, LENGTH = 4 }",
       "fw.ld line 3: 08 is not a number"},
      {"a_giga_suffix_as_ld_takes_none", "MEMORY { F : ORIGIN = 0, LENGTH = 1G }",
       "fw.ld line 1: 1G is not a number"},
      {"a_symbol_assigned_after", "MEMORY {\n F : ORIGIN = base, LENGTH = 4 }\nbase = 0;",
       "fw.ld line 2: symbol base is not assigned before it"},
      {"a_symbol_of_the_linker_s", "top = ADDR(.text);\nMEMORY { F : ORIGIN = top, LENGTH = 4 }",
       "fw.ld line 1: ADDR() is the linker's to work out, unknown to MEMORY"},
      {"a_symbol_written_badly_is_refused_where_used",
       "x = 1 +;\ny = 2;\nMEMORY { F : ORIGIN = y, LENGTH = 4 }\nMEMORY { G : o = x, l = 4 }",
       "fw.ld line 1: expected a number, a symbol or '(', found ';'"},
      {"a_region_not_yet_named",
       "MEMORY {\n A : ORIGIN = ORIGIN(B), LENGTH = 4\n B : ORIGIN = 0, LENGTH = 4 }",
       "fw.ld line 2: ORIGIN(B): no region B before it"},
      {"a_region_named_twice",
       "MEMORY {\n A : ORIGIN = 0, LENGTH = 4\n\n A : ORIGIN = 8, LENGTH = 4 }",
       "fw.ld line 4: region A again, first named on line 2"},
      {"division_by_zero", "MEMORY {\n A : ORIGIN = 4 / (2 - 2), LENGTH = 4 }",
       "fw.ld line 2: division by zero"},
      {"remainder_of_zero", "MEMORY { A : ORIGIN = 4 % 0, LENGTH = 4 }",
       "fw.ld line 1: remainder of a division by zero"},
      {"past_64_bits", "MEMORY { A : ORIGIN = 0x100000000 * 0x100000000, LENGTH = 4 }",
       "fw.ld line 1: the arithmetic runs past 64 bits"},
      {"an_origin_past_32_bits", "MEMORY { A : ORIGIN = 0xffffffff + 1, LENGTH = 0 }",
       "fw.ld line 1: region A: ORIGIN 0x100000000 does not fit 32 bits"},
      {"a_length_past_4g", "MEMORY { A : ORIGIN = 0, LENGTH = 4096M + 1 }",
       "fw.ld line 1: region A: LENGTH 0x100000001 is more than 4G"},
      {"a_negative_origin", "MEMORY { A : ORIGIN = -4, LENGTH = 4 }",
       "fw.ld line 1: region A: ORIGIN is negative"},
      {"the_not_of_zero_in_64_bits_is_negative", "MEMORY { A : ORIGIN = 0, LENGTH = ~0 }",
       "fw.ld line 1: region A: LENGTH is negative"},
      {"past_the_top", "MEMORY {\n A : ORIGIN = 0xfffff000, LENGTH = 8K }",
       "fw.ld line 2: region A runs past 0xffffffff: ORIGIN 0xfffff000, LENGTH 0x00002000"},
      {"a_comment_left_open", "MEMORY { A : ORIGIN = 0, LENGTH = 4 }\n/* the end",
       "fw.ld line 2: expected '*/' to close the comment, found the end of the file"},
      {"a_comment_left_open_in_a_symbol", "x = 1 /* \n",
       "fw.ld line 1: expected '*/' to close the comment, found the end of the file"},
      {"a_bracket_left_open", "SECTIONS {\n .text : { *(.text) }\n",
       "fw.ld line 3: expected a closing bracket, found the end of the file"},
      {"a_stray_brace", "}\nMEMORY { A : o = 0, l = 4 }",
       "fw.ld line 1: expected a command, found '}'"},
      {"too_deep", kTooDeep.c_str(), "fw.ld line 1: brackets nested over 256 deep"},
  };
  // Every row gets a parse of its own, so no symbol or region carries over from one script to the
  // next.
  for (const auto &row : rows) {
    // Names the row in a failure. EXPECT rather than ASSERT lets the remaining rows run after one
    // has failed.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(regionsOf(row.script), row.regions);
  }
}

// A relative name is looked for in the folder of the file that includes it, an absolute one as it
// stands. Symbols carry over into included files, and an INCLUDE may stand inside MEMORY's braces
// as well as between commands.
TEST(Regions, IncludeBesideTheScript) {
  // ld/ram.ld is a bare region without MEMORY, since it is included from within the braces of
  // ld/memory.ld. That file in turn takes base from the script that includes it. loop.ld and
  // deep.ld both include themselves: the first is caught as a loop, the second is for the depth
  // limit further down.
  const std::map<std::string, std::string> files = {
      {"ld/memory.ld", "MEMORY {\n FLASH (rx) : ORIGIN = base, LENGTH = 64K\n INCLUDE ram.ld\n}"},
      {"ld/ram.ld", "RAM (rw) : ORIGIN = 0x20000000, LENGTH = 8K"},
      {"ld/loop.ld", "INCLUDE \"loop.ld\""},
      {"ld/broken.ld", "MEMORY {\n\n X : ORIGIN = 1 / 0, LENGTH = 4 }"},
      {"/abs/mem.ld", "MEMORY { A : o = 0, l = 4 }"},
      {"deep.ld", "INCLUDE deep.ld"},
  };
  const struct {
    const char *name, *script, *regions;
  } rows[] = {
      {"in_memory_and_at_the_top",
       "base = 0x08000000;\nINCLUDE ld/memory.ld\nSECTIONS { .text : { } > FLASH }",
       "FLASH(rx) 0x8000000 0x10000; RAM(rw) 0x20000000 0x2000"},
      {"an_absolute_name", "INCLUDE /abs/mem.ld", "A() 0x0 0x4"},
      {"a_fault_names_the_included_file", "INCLUDE ld/broken.ld",
       "ld/broken.ld line 3: division by zero"},
      {"one_that_cannot_be_opened", "\nINCLUDE none.ld\n",
       "fw.ld line 2: cannot open included file none.ld: No such file or directory"},
      {"a_loop", "INCLUDE ld/loop.ld",
       "ld/loop.ld line 1: INCLUDE loop.ld, a file that is being read already: a loop"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(regionsOf(row.script, files), row.regions);
  }
  // Names that differ for one file: the depth stops it.
  struct Renamed : Files {
    // A new key at each call, "deep.ld1" then "deep.ld2", makes one file look like a different one
    // every time. The check for a file already being read then finds no match, and only the limit
    // on depth can end the recursion.
    std::string key(const std::string &path) override { return path + std::to_string(++n); }
    int n = 0;
  } renamed;
  renamed.files = files;
  std::vector<Region> regions;
  std::string where;
  // Called directly, since regionsOf builds a plain Files of its own and could not use the
  // override above.
  const auto f = kel::image::parseRegions("INCLUDE deep.ld", "fw.ld", renamed, regions, where);
  EXPECT_EQ(kel::image::describe(f, where.c_str()),
            "deep.ld line 1: INCLUDE deep.ld: files included over 16 deep");
}

// The first line alone decides how a text is read. "# kel regions" may be followed by blanks or a
// carriage return, but "# kel regions 2" makes the text a linker script, in which '#' begins no
// command.
TEST(Regions, FromARegionsFile) {
  const struct {
    const char *name, *text, *regions;
  } rows[] = {
      {"lines_comments_and_blank_lines",
       "# kel regions\n# name origin length attributes\nFLASH 0x08000000 256K rx\n\n"
       "  RAM\t0x20000000 64K  # no attributes\n",
       "FLASH(rx) 0x8000000 0x40000; RAM() 0x20000000 0x10000"},
      {"its_line_with_spaces_after", "# kel regions  \r\nA 0 4\n", "A() 0x0 0x4"},
      {"too_few_fields", "# kel regions\nA 0\n",
       "fw.ld line 2: expected NAME ORIGIN LENGTH [ATTRIBUTES], found 2 fields"},
      {"a_bad_length", "# kel regions\nA 0 4Q\n", "fw.ld line 2: 4Q is not a number"},
      {"a_bad_name", "# kel regions\n0A 0 4\n", "fw.ld line 2: expected a region name, found '0A'"},
      {"twice", "# kel regions\nA 0 4\nA 8 4\n",
       "fw.ld line 3: region A again, first named on line 2"},
      {"past_the_top", "# kel regions\nA 0xffffffff 2\n",
       "fw.ld line 2: region A runs past 0xffffffff: ORIGIN 0xffffffff, LENGTH 0x00000002"},
      {"no_regions", "# kel regions\n", "fw.ld: names no regions"},
      // Not its line: a script, which this is not.
      {"another_first_line", "# kel regions 2\nA 0 4\n",
       "fw.ld line 1: expected a command, found '#'"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // The name given is fw.ld here too, which shows that the file's name plays no part in choosing
    // the format.
    EXPECT_EQ(regionsOf(row.text), row.regions);
  }
}

// For readRegions, which opens files by name and so needs real ones on disk, where parseRegions is
// given its text and a source for INCLUDEs.
class RegionFiles : public kt::TempDir {};

TEST_F(RegionFiles, IncludesBesideTheFileThatNamesThem) {
  const std::string ld = path("ld");
  // The folder has to exist before the files are written into it. It serves a second time at the
  // end, as an input that is no file.
  std::filesystem::create_directory(ld);
  // mem.ld exists only beside fw.ld, so it is found only if the name is taken relative to that
  // folder and not to the test's working directory.
  kt::spit(ld + "/fw.ld", "INCLUDE mem.ld\n");
  kt::spit(ld + "/mem.ld", "MEMORY { F : o = 0, l = 4 }\nINCLUDE ./fw.ld\n");
  std::vector<Region> regions;
  std::string where;
  // The loop is found through another name of the same file.
  auto f = kel::image::readRegions((ld + "/fw.ld").c_str(), regions, where);
  EXPECT_EQ(kel::image::describe(f, where.c_str()),
            ld + "/mem.ld line 2: INCLUDE ./fw.ld, a file that is being read already: a loop");
  // With the input file itself at fault there is no line to name, so the message names the path
  // alone.
  f = kel::image::readRegions((ld + "/none.ld").c_str(), regions, where);
  EXPECT_EQ(kel::image::describe(f, where.c_str()),
            "cannot open input file " + ld + "/none.ld: No such file or directory");
  // On Linux a folder can be opened for reading and it is the read that fails, so this is "error
  // reading" where the missing file gave "cannot open".
  f = kel::image::readRegions(ld.c_str(), regions, where);
  EXPECT_EQ(kel::image::describe(f, where.c_str()),
            "error reading input file " + ld + ": Is a directory");
}

// Ranges and regions both run from their start up to, but not including, their end. fitOf places a
// single range; checkRegions takes a list of them and gives the use of each region and the ranges
// that do not fit.
TEST(Regions, WhereRangesLie) {
  // FLASH ends at 0x2000, where RAM begins. ALIAS covers 0x1800 to 0x1900 within FLASH, and HIGH
  // ends at the top of the 32-bit space. ALIAS stands after RAM in the list though its origin is
  // lower, which tells order by origin from order in the list.
  const std::vector<Region> regions = {{"FLASH", "rx", 0x1000, 0x1000},
                                       {"RAM", "rw", 0x2000, 0x1000},
                                       {"ALIAS", "", 0x1800, 0x100},
                                       {"HIGH", "", 0xfffff000, 0x1000}};
  // region and other are indexes into the list above. The range 0x17f0 to 0x2010 touches FLASH,
  // ALIAS and RAM; the two with the lowest origins are FLASH and ALIAS, so 0 and 2 are expected.
  // Ends are 64 bits wide so that 0x100000004 can be written without wrapping to 4.
  const struct {
    uint64_t start, end;
    Fit::Kind kind;
    std::size_t region, other;
  } rows[] = {
      {0x1000, 0x2000, Fit::inside, 0, 0},               // the whole region
      {0x1800, 0x1810, Fit::inside, 0, 0},               // inside two: the first
      {0x0, 0x10, Fit::outside, 0, 0},                   // below them all
      {0x3000, 0x3004, Fit::outside, 0, 0},              // just past RAM
      {0xffc, 0x1004, Fit::pastRegion, 0, 0},            // starts before FLASH
      {0x2ffc, 0x3004, Fit::pastRegion, 1, 1},           // ends after RAM
      {0x1ffc, 0x2004, Fit::across, 0, 1},               // FLASH into RAM
      {0x17f0, 0x2010, Fit::across, 0, 2},               // the first two by origin
      {0xfffffffc, 0x100000004, Fit::pastRegion, 3, 3},  // wraps past the top
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(hex(row.start));
    const Fit fit = kel::image::fitOf(regions, row.start, row.end);
    EXPECT_EQ(fit.kind, row.kind);
    // A range that touches no region has no index to compare; the zeros in those rows are fillers.
    if (fit.kind == Fit::outside) continue;
    EXPECT_EQ(fit.region, row.region);
    // other is compared only where a range spans two regions, so its value in the remaining rows
    // is not checked.
    if (fit.kind == Fit::across) {
      EXPECT_EQ(fit.other, row.other);
    }
  }
  // Use runs to the end of the highest range, within the region.
  const auto c = kel::image::checkRegions(
      regions, {{0x1000, 0x1010}, {0x1100, 0x1104}, {0x2ff0, 0x3010}, {0x9000, 0x9004}});
  // In FLASH the highest end is 0x1104, which makes 0x104 used, with the gap from 0x1010 to 0x1100
  // counted in. The range from 0x2ff0 runs 0x10 past RAM, whose use stops at its full length,
  // 0x1000. The range inside no region adds nothing.
  EXPECT_EQ(c.used, (std::vector<uint64_t>{0x104, 0x1000, 0, 0}));
  // ASSERT, because the next lines index into misfits.
  ASSERT_EQ(c.misfits.size(), 2u);
  // range is the position in the list passed in: 2 is the range that runs past RAM, 3 the one
  // outside all regions.
  EXPECT_EQ(c.misfits[0].range, 2u);
  EXPECT_EQ(c.misfits[1].range, 3u);
}

// Sizes are printed in the largest unit that divides them exactly: 1.5 MB comes out as 1536 KB and
// 1000 stays in bytes, while zero, which every unit divides, is 0 GB.
TEST(Regions, UsageAsTheLinkerPrintsIt) {
  // Shares are rounded to two decimals: 64 of 262144 bytes is 0.0244%, printed as 0.02%, and 4096
  // bytes of 4 GB rounds to 0.00%. A region of length zero has no share to compute, so its line
  // ends after the sizes. Names are set right in 16 columns, and a longer one is printed whole and
  // pushes the rest along.
  const struct {
    Region region;
    uint64_t used;
    const char *line;
  } rows[] = {
      {{"FLASH", "rx", 0x08000000, 256 << 10},
       64,
       "           FLASH:          64 B       256 KB      0.02%"},
      {{"CCM", "", 0, 64 << 10}, 0, "             CCM:          0 GB        64 KB      0.00%"},
      {{"BIG", "", 0, 2 << 20},
       3 << 20 >> 1,
       "             BIG:       1536 KB         2 MB     75.00%"},
      {{"ODD", "", 0, 1000}, 1000, "             ODD:        1000 B       1000 B    100.00%"},
      {{"ALL", "", 0, uint64_t{1} << 32},
       4096,
       "             ALL:          4 KB         4 GB      0.00%"},
      {{"Z", "", 0, 0}, 0, "               Z:          0 GB         0 GB"},
      {{"NAMELONGERTHANSIXTEENCHARS", "", 0, 4 << 20},
       0,
       "NAMELONGERTHANSIXTEENCHARS:          0 GB         4 MB      0.00%"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.region.name);
    EXPECT_EQ(kel::image::usageLine(row.region, row.used), row.line);
  }
  // Made a string so that the characters are compared and not the addresses.
  EXPECT_EQ(std::string(kel::image::kUsageHead),
            "Memory region         Used Size  Region Size  %age Used");
}

}  // namespace
