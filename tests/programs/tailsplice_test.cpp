/*
 * Runs tailsplice on small tables and compares its output, messages and exit status with expected
 * values. The rows of kCases cover one run each: where -outfile may stand, how the join treats
 * closing zeros, and which message each failure gives. The two tests after them chain several
 * programs in one sandbox, so each run reads files that earlier runs left there. The join they
 * expect keeps the first table's header address and entry word, drops its closing zeros and
 * continues with the second table after its entry word.
 */
#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

// These strings are built at run time in the order they are defined, so they must stay above
// kCases, which reads them while it is being built.
const std::string kUsage = "usage: tailsplice file1 file2 [-outfile outfile]\n";
// Entry word, then one section (length in bytes, address, data), then the closing zero. One data
// word gives length 4.
const std::string kA = kel(0x800, {0x1000, 4, 0x1000, 0xA, 0});
// Header address, entry and section length all differ from kA's, so a value taken from the wrong
// table shows up in the result.
const std::string kB = kel(0x900, {0x2000, 8, 0x2000, 0xB, 0xC, 0});
// kA without its last word, then kB without its first: 5 + 6 - 2 = 9 words. The address stays
// 0x800, and kB's closing zero ends the whole table.
const std::string kAB = kel(0x800, {0x1000, 4, 0x1000, 0xA, 8, 0x2000, 0xB, 0xC, 0});
const std::string kOld = "existing output\n";

const Case kCases[] = {
    Case("no_arguments").exits(255).says(kUsage),
    Case("one_file")
        .run({"a.kel"})
        .file("a.kel", kA)
        .exits(255)
        .says("tailsplice: two input files must be specified\n"),
    Case("joins_to_standard_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .prints(kAB),
    Case("outfile_first")
        .run({"-outfile", "c.kel", "a.kel", "b.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .leaves("c.kel", kAB),
    Case("outfile_between")
        .run({"a.kel", "-outfile", "c.kel", "b.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .leaves("c.kel", kAB),
    Case("outfile_last")
        .run({"a.kel", "b.kel", "-outfile", "c.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .leaves("c.kel", kAB),
    Case("outfile_without_value_writes_standard_output")
        .run({"a.kel", "b.kel", "-outfile"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .prints(kAB),
    Case("table_with_itself")
        .run({"a.kel", "a.kel"})
        .file("a.kel", kA)
        .prints(kel(0x800, {0x1000, 4, 0x1000, 0xA, 4, 0x1000, 0xA, 0})),
    // A table as entryprefix leaves it: the zeros after its closing zero are
    // dropped too, so that none of them closes the joined table before the
    // second table's sections.
    Case("joins_at_the_closing_zero")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {0x1000, 4, 0x1000, 0xA, 0, 0, 0}))
        .file("b.kel", kB)
        .prints(kAB),
    // A word other than 0 after the closing zero: joined by position.
    Case("word_after_the_closing_zero_joins_by_position")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(0x800, {0x1000, 4, 0x1000, 0xA, 0, 7, 0}))
        .file("b.kel", kB)
        .prints(kel(0x800, {0x1000, 4, 0x1000, 0xA, 0, 7, 8, 0x2000, 0xB, 0xC, 0})),
    Case("words_dropped_by_position")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(1, {5, 6, 7}))
        .file("b.kel", kel(2, {8, 9}))
        .prints(kel(1, {5, 6, 9})),
    Case("one_word_each")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(1, {5}))
        .file("b.kel", kel(2, {8}))
        .prints(kel(1, {})),
    Case("output_over_an_input")
        .run({"a.kel", "b.kel", "-outfile", "b.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .leaves("b.kel", kAB),
    Case("dash_names_are_files").run({"-a", "-b"}).file("-a", kA).file("-b", kB).prints(kAB),
    Case("third_file_name")
        .run({"a.kel", "b.kel", "c.kel"})
        .exits(255)
        .says("tailsplice: Error parsing argument c.kel\n"),
    Case("first_input_missing")
        .run({"none.kel", "b.kel", "-outfile", "c.kel"})
        .file("b.kel", kB)
        .file("c.kel", kOld)
        .exits(255)
        .says("tailsplice: Error opening input file none.kel\n"),
    Case("second_input_missing")
        .run({"a.kel", "none.kel", "-outfile", "c.kel"})
        .file("a.kel", kA)
        .file("c.kel", kOld)
        .exits(255)
        .says("tailsplice: Error opening input file none.kel\n"),
    Case("malformed_input")
        .run({"a.kel", "b.kel", "-outfile", "c.kel"})
        .file("a.kel", kA)
        .file("b.kel", "1651 1 0 1 ffffffff\n")
        .file("c.kel", kOld)
        .exits(255)
        .says("tailsplice: error reading input data file b.kel\n"),
    Case("first_input_without_words")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kel(1, {}))
        .file("b.kel", kB)
        .exits(255)
        .says("tailsplice: input file a.kel holds no words\n"),
    Case("second_input_without_words")
        .run({"a.kel", "b.kel", "-outfile", "c.kel"})
        .file("a.kel", kA)
        .file("b.kel", kel(1, {}))
        .exits(255)
        .says("tailsplice: input file b.kel holds no words\n"),
    Case("output_folder_missing")
        .run({"a.kel", "b.kel", "-outfile", "no/c.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .exits(255)
        .says("tailsplice: Error opening output file no/c.kel\n"),
    Case("full_disk")
        .run({"a.kel", "b.kel", "-outfile", "/dev/full"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .exits(255)
        .says("tailsplice: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("tailsplice: error writing standard output\n"),
    Case("closed_pipe")
        .run({"a.kel", "b.kel"})
        .file("a.kel", kA)
        .file("b.kel", kB)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("tailsplice: error writing standard output\n"),
};

KT_CASES(tailsplice, kCases);

// Two one-section tables made by singlesect join into one table of two
// sections, which entrylast takes apart with the first table's entry.
TEST(tailsplice, JoinsTwoSinglesectTables) {
  kt::Sandbox box;
  box.write("a.kel", kel(0x1000, {0x11, 0x22}));
  box.write("b.kel", kel(0x2000, {0x33}));
  // A failed run ends the test here, since the join needs both tables.
  ASSERT_EQ(box.run("singlesect", {"-infile", "a.kel", "-outfile", "ta.kel"}).status, 0);
  ASSERT_EQ(box.run("singlesect", {"-infile", "b.kel", "-outfile", "tb.kel"}).status, 0);

  kt::Result r = box.run("tailsplice", {"ta.kel", "tb.kel", "-outfile", "t.kel"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lengths count bytes: 8 for 0x11 and 0x22, 4 for 0x33. A single zero closes both sections.
  EXPECT_EQ(box.read("t.kel"), kel(0x1000, {0x1000, 8, 0x1000, 0x11, 0x22, 4, 0x2000, 0x33, 0}));

  r = box.run("entrylast", {"-infile", "t.kel", "-outfile", "s.kel"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The section at 0x1000 holds the entry, so it moves behind the one at 0x2000. The order
  // therefore also shows which table's entry the join kept.
  EXPECT_EQ(box.read("s.kel"), kel(0x1000, {4, 0x2000, 0x33, 8, 0x1000, 0x11, 0x22, 0, 0}));
}

// A table taken apart by entrylast and rebuilt by entryprefix ends in two
// zero words; joined with a second table and taken apart again it keeps
// every section of both, and kelinfo passes every step.
TEST(tailsplice, ChainThroughEntryprefixKeepsEverySection) {
  kt::Sandbox box;
  box.write("a.kel", kel(0x1000, {0x11, 0x22}));
  box.write("b.kel", kel(0x2000, {0x33}));
  struct Step {
    // The loop hands run.back() to kelinfo, so a step that ends in anything but its output file
    // would have the wrong file examined.
    std::vector<std::string> run;  // program and arguments, the output last
    std::string layout;            // kelinfo's reading of the output
  };
  // Order matters: ta.kel becomes sa.kel, then pa.kel, which is joined with tb.kel. entryprefix is
  // given the entry 0x1000 to put back at the front.
  const Step steps[] = {
      {{"singlesect", "-infile", "a.kel", "-outfile", "ta.kel"}, "-table"},
      {{"entrylast", "-infile", "ta.kel", "-outfile", "sa.kel"}, "-stream"},
      {{"entryprefix", "-entry", "0x1000", "sa.kel", "pa.kel"}, "-table"},
      {{"singlesect", "-infile", "b.kel", "-outfile", "tb.kel"}, "-table"},
      {{"tailsplice", "pa.kel", "tb.kel", "-outfile", "t.kel"}, "-table"},
      {{"entrylast", "-infile", "t.kel", "-outfile", "s.kel"}, "-stream"},
  };
  for (const Step &step : steps) {
    // Names the step in a failure message, since all steps share the same assertions.
    SCOPED_TRACE(step.run[0] + " " + step.run.back());
    // The braces build the argument list from an iterator range, leaving out the program name at
    // the front.
    kt::Result r = box.run(step.run[0], {step.run.begin() + 1, step.run.end()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = box.run("kelinfo", {step.layout, "-infile", step.run.back()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A complaint on standard error fails the step even when kelinfo exits with 0.
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(box.read("pa.kel"), kel(0x1000, {0x1000, 8, 0x1000, 0x11, 0x22, 0, 0}));
  // Both zeros of pa.kel must go: 5 words remain, and 4 follow from tb.kel. Were only the last one
  // dropped, the other would stand before the length 4 and close the table ahead of the section at
  // 0x2000.
  EXPECT_EQ(box.read("t.kel"), kel(0x1000, {0x1000, 8, 0x1000, 0x11, 0x22, 4, 0x2000, 0x33, 0}));
  // The same words as in the test above, so the detour through entrylast and entryprefix changes
  // nothing in the end.
  EXPECT_EQ(box.read("s.kel"), kel(0x1000, {4, 0x2000, 0x33, 8, 0x1000, 0x11, 0x22, 0, 0}));
}

}  // namespace
