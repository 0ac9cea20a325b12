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

const char *infile = nullptr;
const char *outfile = nullptr;
kel::image::Format format = kel::image::Format::bin;
bool table = false;
bool addrGiven = false;
uint32_t addr = 0;
kel::image::Order order = kel::image::Order::be;
bool bigEndian = true;

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    if (kel::image::orderOption(option, order)) continue;  // -be, -le
    if (!std::strcmp(option, "-format")) {
      using kel::image::Format;
      if (auto f = kel::image::formatArg(kel::optionValue(ac, av, i),
                                         {Format::bin, Format::ihex, Format::srec}, format)) {
        return kel::fail("%s\n", kel::image::describe(f, infile).c_str());
      }
    } else if (!std::strcmp(option, "-table")) {
      table = true;
    } else if (!std::strcmp(option, "-addr")) {
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, addr)) return kel::kFailure;
      addrGiven = true;
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(option, "-outfile")) {
      outfile = kel::optionValue(ac, av, i);
    } else {
      kel::fail("unknown option: %s\n", option);
      return kel::usage(kUsage);
    }
  }
  if (table && addrGiven) return kel::fail("-addr sets the image's address: not with -table\n");
  bigEndian = order != kel::image::Order::le;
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
int walkTable(uint32_t *data, int n, std::vector<kel::image::Section> &sections) {
  if (n < 1) return kel::fail("input holds no entry word\n");
  std::vector<Placed> placed;
  const uint64_t end = static_cast<uint64_t>(n);
  for (uint64_t idx = 1;;) {
    if (idx >= end)
      return kel::fail("no closing zero word at word %llu\n", static_cast<unsigned long long>(idx));
    const uint32_t bytes = data[idx];
    if (bytes == 0) {
      for (uint64_t k = idx + 1; k < end; ++k) {
        if (data[k] != 0) {
          return kel::fail("word %llu after the closing zero word at word %llu is not 0\n",
                           static_cast<unsigned long long>(k),
                           static_cast<unsigned long long>(idx));
        }
      }
      break;
    }
    const auto at = static_cast<uint32_t>(idx);
    const uint64_t next = idx + 2 + (uint64_t{bytes} + 3) / 4;
    if (next > end) return kel::fail("section at word %u runs past the last word\n", at);
    const uint32_t load = data[idx + 1];
    if (uint64_t{load} + bytes > uint64_t{1} << 32) {
      return kel::fail("section at word %u runs past address 0xffffffff\n", at);
    }
    placed.push_back({kel::image::sectionOfWords(load, data + idx + 2, bytes, bigEndian), at});
    idx = next;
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

bool write(std::FILE *str, const std::vector<kel::image::Section> &sections, bool hasEntry,
           uint32_t entry) {
  switch (format) {
    case kel::image::Format::ihex:
      return kel::image::writeIhex(str, sections, hasEntry, entry);
    case kel::image::Format::srec:
      return kel::image::writeSrec(str, sections, hasEntry, entry);
    default:
      return kel::image::writeBin(str, sections);
  }
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  kel::Input in;
  if (!in.open(infile)) return kel::readError(infile);
  int n;
  uint32_t loadAddr;
  kel::Words data(kel::readKelFile(in, &n, &loadAddr));
  if (!in.close() || !data) return kel::readError(infile);

  std::vector<kel::image::Section> sections;
  if (table) {
    // A section every few words makes lists larger than the words.
    try {
      if (walkTable(data.get(), n, sections) != 0) return kel::kFailure;
    } catch (const std::bad_alloc &) {
      return kel::fail("out of memory for the sections of %s\n",
                       infile ? infile : "standard input");
    }
  } else {
    const uint32_t from = addrGiven ? addr : loadAddr;
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(n)} * 4;
    if (from + bytes > uint64_t{1} << 32) {
      return kel::fail("%d words from 0x%08x run past address 0xffffffff\n", n, from);
    }
    sections.push_back(kel::image::sectionOfWords(from, data.get(), bytes, bigEndian));
  }
  uint64_t span;
  if (format == kel::image::Format::bin) {
    if (auto f = kel::image::spanOf(sections, span)) {
      return kel::fail("%s\n", kel::image::describe(f, infile).c_str());
    }
  }
  const uint32_t entry = table ? data[0] : 0;

  // The sections' bytes are data's own.
  kel::Output out;
  if (!out.open(outfile)) return kel::writeError(outfile);
  return kel::finishOutput(out, outfile, write(out.get(), sections, table, entry) ? 0 : -1);
}
