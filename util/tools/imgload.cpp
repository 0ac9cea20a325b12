// imgload: load an ELF executable, Intel HEX, S-records or raw binary and
// write what it puts in memory as a boot table (entry word, one section per
// run of bytes, closing zero), or with -image as the memory image alone.
#include <cstring>

#include "kelcli.h"
#include "kelimage.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s [-format elf|ihex|srec|bin] [-addr addr] [-entryAddr addr] [-be|-le] [-vaddr] "
    "[-bss] [-image] [-infile file] [-outfile file]\n";
const kel::Help kHelp = {
    "imgload",
    kUsage,
    "load an ELF executable, Intel HEX, S-records or raw binary into a boot table",
    {{"-format elf|ihex|srec|bin", "the input's format; else the content tells"},
     {"-addr addr", "the address of raw binary's first byte"},
     {"-entryAddr addr", "the entry word; default the image's own entry"},
     {"-be", "most significant byte first; default but for ELF"},
     {"-le", "least significant byte first"},
     {"-vaddr", "ELF: sections at their run, not load, addresses"},
     {"-bss", "ELF: also zeros for sections without contents"},
     {"-image", "the memory image alone, not a table"},
     {"-infile file", "input image; standard input when left out"},
     {"-outfile file", "output data file; standard output when left out"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
kel::image::ReadOptions reading;
bool entryGiven = false;
uint32_t entryAddr = 0;
bool image = false;

int refuse(const kel::image::Fault &f) {
  return kel::fail("%s\n", kel::image::describe(f, infile).c_str());
}

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    if (auto f = kel::image::readOption(ac, av, i, reading, taken)) return refuse(f);
    if (taken) continue;
    if (!std::strcmp(option, "-entryAddr")) {
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, entryAddr)) return kel::kFailure;
      entryGiven = true;
    } else if (!std::strcmp(option, "-image")) {
      image = true;
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(option, "-outfile")) {
      outfile = kel::optionValue(ac, av, i);
    } else {
      kel::fail("unknown option: %s\n", option);
      return kel::usage(kUsage);
    }
  }
  if (auto f = kel::image::checkReadOptions(reading)) return refuse(f);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  kel::image::Image loaded;
  if (auto f = kel::image::load(infile, reading.load, loaded)) return refuse(f);
  const bool bigEndian = kel::image::bigEndianOf(reading, loaded);
  const uint32_t lowest = loaded.sections.front().addr;
  const uint32_t entry = entryGiven ? entryAddr : kel::image::entryOf(loaded);
  kel::Words words;
  int n = 0;
  if (auto f = image ? kel::image::imageWords(loaded, bigEndian, words, n)
                     : kel::image::tableWords(loaded, bigEndian, entry, words, n)) {
    return refuse(f);
  }
  loaded = kel::image::Image();

  kel::Output out;
  if (!out.open(outfile)) return kel::writeError(outfile);
  return out.finish(writeKelFile(out.get(), words.get(), n, lowest));
}
