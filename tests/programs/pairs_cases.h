// The table of cases that wordpair and quadrev share: both read a data file,
// make an odd count even with a word of 0, rewrite the words in pairs, and
// write them in lower case, with the same messages. Each program gives what
// it makes of its own words; the rest of the table is the same for both.
#ifndef KEL_TESTS_PAIRS_CASES_H
#define KEL_TESTS_PAIRS_CASES_H

#include <string>
#include <vector>

#include "harness.h"

namespace kt {

// Words in and what the program writes for them.
struct Example {
  std::string name;
  uint32_t addr;
  std::vector<uint32_t> in, out;
  bool upperIn = false;  // the input written with upper-case digits
};

struct PairProgram {
  std::string name;
  std::vector<Example> examples;
  // One pair and what it becomes, for the rows about the files.
  std::vector<uint32_t> pair, pairOut;
};

inline std::vector<Case> pairCases(const PairProgram &p) {
  const std::string usage = "usage: " + p.name + " infile outfile\n";
  const std::string old = "existing output\n";
  const std::string says = p.name + ": ";
  std::vector<Case> cases = {
      Case("no_arguments").exits(255).says(usage),
      Case("one_argument").run({"a.kel"}).file("a.kel", kel(0, {1})).exits(255).says(usage),
      Case("three_arguments")
          .run({"a.kel", "b.kel", "c.kel"})
          .file("a.kel", kel(0, {1}))
          .exits(255)
          .says(usage),
      Case("no_words")
          .run({"a.kel", "b.kel"})
          .file("a.kel", kel(0x800, {}))
          .leaves("b.kel", kel(0x800, {})),
      Case("same_file_in_and_out")
          .run({"a.kel", "a.kel"})
          .file("a.kel", kel(1, p.pair))
          .leaves("a.kel", kel(1, p.pairOut)),
      Case("dash_names_are_files")
          .run({"-in", "-out"})
          .file("-in", kel(1, p.pair))
          .leaves("-out", kel(1, p.pairOut)),
      Case("missing_input_keeps_output")
          .run({"none.kel", "b.kel"})
          .file("b.kel", old)
          .exits(255)
          .says(says + "Failed to open file none.kel\n"),
      Case("short_input_keeps_output")
          .run({"a.kel", "b.kel"})
          .file("a.kel", "1651 1 0 1 3\n0x1\n0x2\n")
          .file("b.kel", old)
          .exits(255)
          .says(says + "Error reading in input file a.kel\n"),
      Case("unreadable_input")
          .run({"d", "b.kel"})
          .file("d/x", "")
          .exits(255)
          .says(says + "Error reading in input file d\n"),
      Case("output_folder_missing")
          .run({"a.kel", "no/b.kel"})
          .file("a.kel", kel(1, {1, 2}))
          .exits(255)
          .says(says + "Failed to open output file no/b.kel\n"),
      Case("full_disk")
          .run({"a.kel", "/dev/full"})
          .file("a.kel", kel(1, {1, 2}))
          .exits(255)
          .says(says + "error writing output file /dev/full\n"),
  };
  for (const Example &e : p.examples) {
    cases.push_back(Case(e.name)
                        .run({"a.kel", "b.kel"})
                        .file("a.kel", e.upperIn ? kelUp(e.addr, e.in) : kel(e.addr, e.in))
                        .leaves("b.kel", kel(e.addr, e.out)));
  }
  return cases;
}

}  // namespace kt

#endif
