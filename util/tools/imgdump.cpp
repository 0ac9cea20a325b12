// imgdump: write the words of a data file out as raw binary, Intel HEX or
// S-records: as one image from its load address, or with -table as the
// sections of a boot table at their load addresses with the entry word as the
// start address, as the boot loader lays them out in memory.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kelcli.h"
#include "kelimage.h"
#include "kelutil.h"
#include "kelwalk.h"

namespace {

const char kUsage[] =
    "usage: %s [-format bin|ihex|srec] [-table] [-addr addr] [-be|-le] [-infile file] "
    "[-outfile file]\n";
const kel::Help kHelp = {"imgdump",
                         kUsage,
                         "write a data file out as raw binary, Intel HEX or S-records",
                         {{"-format bin|ihex|srec", "the output's format; default bin"},
                          {"-table", "read a boot table: sections and entry word"},
                          {"-addr addr", "address of the first byte; default the load address"},
                          {"-be", "each word's most significant byte first, the default"},
                          {"-le", "each word's least significant byte first"},
                          {"-infile file", "input data file; standard input when left out"},
                          {"-outfile file", "the output; standard output when left out"}}};

// What the options ask for.
struct Options {
  const char *infile = nullptr;
  const char *outfile = nullptr;
  kel::image::Format format = kel::image::Format::bin;
  bool table = false;
  bool addrGiven = false;
  uint32_t addr = 0;
  bool bigEndian = true;
};

int parseit(int ac, char **av, Options &o) {
  kel::image::Order order = kel::image::Order::be;
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    if (kel::image::orderOption(option, order)) continue;  // -be, -le
    if (!std::strcmp(option, "-format")) {
      using kel::image::Format;
      if (auto f = kel::image::formatArg(kel::optionValue(ac, av, i),
                                         {Format::bin, Format::ihex, Format::srec}, o.format)) {
        return kel::fail("%s\n", kel::image::describe(f, o.infile).c_str());
      }
    } else if (!std::strcmp(option, "-table")) {
      o.table = true;
    } else if (!std::strcmp(option, "-addr")) {
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, o.addr)) return kel::kFailure;
      o.addrGiven = true;
    } else if (!std::strcmp(option, "-infile")) {
      o.infile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(option, "-outfile")) {
      o.outfile = kel::optionValue(ac, av, i);
    } else {
      kel::fail("unknown option: %s\n", option);
      return kel::usage(kUsage);
    }
  }
  if (o.table && o.addrGiven) {
    return kel::fail("-addr sets the image's address: not with -table\n");
  }
  o.bigEndian = order != kel::image::Order::le;
  return 0;
}

// A section of the table, and the word where it stands.
struct Placed {
  kel::image::Section section;
  uint32_t word;
};

// The sections of the boot table data[0..n), each its byte count of payload
// bytes, in ascending address order: the payload words become their bytes
// in place. 0, or -1 after a message. Only zero words may follow the closing
// zero: a section after it would be lost.
int walkTable(uint32_t *data, int n, bool bigEndian, std::vector<kel::image::Section> &sections) {
  if (n < 1) return kel::fail("input holds no entry word\n");
  const uint64_t end = static_cast<uint64_t>(n);
  kel::SectionCursor cursor(data, end, 1, kel::Rounding::up);
  std::vector<Placed> placed;
  for (kel::SectionAt s; cursor.next(s);) {
    const auto at = static_cast<uint32_t>(s.word);
    if (s.cut) return kel::fail("section at word %u runs past the last word\n", at);
    if (uint64_t{s.addr} + s.bytes > uint64_t{1} << 32) {
      return kel::fail("section at word %u runs past address 0xffffffff\n", at);
    }
    placed.push_back(
        {kel::image::sectionOfWords(s.addr, data + s.first(), s.bytes, bigEndian), at});
  }
  const auto closing = static_cast<unsigned long long>(cursor.at());
  if (!cursor.closed()) return kel::fail("no closing zero word at word %llu\n", closing);
  const uint64_t after = kel::firstNonZero(data, end, cursor.at() + 1);
  if (after < end) {
    return kel::fail("word %llu after the closing zero word at word %llu is not 0\n",
                     static_cast<unsigned long long>(after), closing);
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
    return a.section.addr < b.section.addr;
  });
  for (std::size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].section.addr < kel::image::endOf(placed[i - 1].section)) {
      return kel::fail("sections at words %u and %u overlap\n",
                       std::min(placed[i - 1].word, placed[i].word),
                       std::max(placed[i - 1].word, placed[i].word));
    }
  }
  for (Placed &p : placed) sections.push_back(std::move(p.section));
  return 0;
}

// The sections to write: the boot table's, or the words as one image from
// the load address or -addr. 0, or -1 after a message.
int sectionsOf(const Options &o, uint32_t *data, int n, uint32_t loadAddr,
               std::vector<kel::image::Section> &sections) {
  if (o.table) {
    // A section every few words makes lists larger than the words.
    try {
      return walkTable(data, n, o.bigEndian, sections);
    } catch (const std::bad_alloc &) {
      return kel::fail("out of memory for the sections of %s\n",
                       o.infile ? o.infile : "standard input");
    }
  }
  const uint32_t from = o.addrGiven ? o.addr : loadAddr;
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(n)} * 4;
  if (from + bytes > uint64_t{1} << 32) {
    return kel::fail("%d words from 0x%08x run past address 0xffffffff\n", n, from);
  }
  sections.push_back(kel::image::sectionOfWords(from, data, bytes, o.bigEndian));
  return 0;
}

// A writer of the -format; raw binary has no start address.
using Writer = bool (*)(std::FILE *str, const std::vector<kel::image::Section> &sections,
                        bool hasEntry, uint32_t entry);

Writer writerOf(kel::image::Format format) {
  switch (format) {
    case kel::image::Format::ihex:
      return kel::image::writeIhex;
    case kel::image::Format::srec:
      return kel::image::writeSrec;
    default:
      return [](std::FILE *str, const std::vector<kel::image::Section> &sections, bool, uint32_t) {
        return kel::image::writeBin(str, sections);
      };
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  Options o;
  if (parseit(argc, argv, o) != 0) return kel::kFailure;
  const char *const infile = o.infile, *const outfile = o.outfile;
  const bool table = o.table;

  kel::Input in;
  if (!in.open(infile)) return kel::readError(infile);
  int n;
  uint32_t loadAddr;
  kel::Words data(kel::readKelFile(in, &n, &loadAddr));
  if (!in.close() || !data) return kel::readError(infile);

  std::vector<kel::image::Section> sections;
  if (sectionsOf(o, data.get(), n, loadAddr, sections) != 0) return kel::kFailure;
  uint64_t span;
  if (o.format == kel::image::Format::bin) {
    if (auto f = kel::image::spanOf(sections, span)) {
      return kel::fail("%s\n", kel::image::describe(f, infile).c_str());
    }
  }
  const uint32_t entry = table ? data[0] : 0;
  const Writer write = writerOf(o.format);

  // The sections' bytes are data's own.
  kel::Output out;
  if (!out.open(outfile)) return kel::writeError(outfile);
  return out.finish(write(out.get(), sections, table, entry) ? 0 : -1);
}
