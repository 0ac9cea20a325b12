// tailsplice: join two boot tables: the first without its closing zero word
// (and the zero words after it), then the second without its entry word.
#include <cstring>

#include "kelcli.h"
#include "kelutil.h"
#include "kelwalk.h"

namespace {

const char kUsage[] = "usage: %s file1 file2 [-outfile outfile]\n";
const kel::Help kHelp = {"tailsplice",
                         kUsage,
                         "join two boot tables into one",
                         {{"file1", "the first table: its entry word and its sections"},
                          {"file2", "the second table: its sections and its closing zero"},
                          {"-outfile outfile", "output data file; standard output when left out"}}};

const char *file1 = nullptr;
const char *file2 = nullptr;
const char *outfile = nullptr;

int parseit(int ac, char **av) {
  if (ac == 1) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-outfile")) {
      outfile = kel::optionValue(ac, av, i);  // none: standard output
    } else if (!file1) {
      file1 = av[i];
    } else if (!file2) {
      file2 = av[i];
    } else {
      return kel::fail("Error parsing argument %s\n", av[i]);
    }
  }
  if (!file1 || !file2) return kel::fail("two input files must be specified\n");
  return 0;
}

// Reads one input table. The join drops a word of each table, so a table
// without words is refused.
kel::Words readTable(const char *fname, int &n, uint32_t &addr) {
  kel::Words d = kel::readData(fname, n, addr, {"Error opening input file %s\n", kel::kCannotRead});
  if (d && n == 0) {
    kel::fail("input file %s holds no words\n", fname);
    d.reset();
  }
  return d;
}

// Where the second table's words join the first's. When the first walks as a
// boot table to a closing zero that only zero words follow, the join is at
// that zero: the second zero that entryprefix leaves would otherwise close
// the joined table early and hide the second table's sections. Otherwise the
// join is at the first table's last word.
int joinAt(const uint32_t *d, int n) {
  const uint64_t end = static_cast<uint64_t>(n);
  kel::SectionCursor sections(d, end, 1, kel::Rounding::down);
  for (kel::SectionAt s; sections.next(s);) {
    if (s.cut) return n - 1;
  }
  if (!sections.closed() || kel::firstNonZero(d, end, sections.at() + 1) < end) return n - 1;
  return static_cast<int>(sections.at());
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  int n1, n2;
  uint32_t addr, junk;
  kel::Words d1 = readTable(file1, n1, addr);
  if (!d1) return kel::kFailure;
  kel::Words d2 = readTable(file2, n2, junk);
  if (!d2) return kel::kFailure;

  const int at = joinAt(d1.get(), n1);
  // The joined count must stay below 0x80000000 for the file to be read
  // again.
  const int64_t total = static_cast<int64_t>(at) + n2 - 1;
  if (total >= 0x80000000) {
    return kel::fail("%d and %d words join into too many words\n", n1, n2);
  }
  // The first table's words up to the join, then the second table's words
  // after its entry word, both written from where they stand in memory.
  const kel::Piece d3[2] = {{d1.get(), static_cast<std::size_t>(at)},
                            {d2.get() + 1, static_cast<std::size_t>(n2 - 1)}};
  return kel::writeData(outfile, d3, 2, addr, {"Error opening output file %s\n"});
}
