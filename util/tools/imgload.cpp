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
    "[-sections] [-bss] [-only section]... [-remove section]... [-fill byte] [-image] "
    "[-infile file] [-outfile file] [file]\n";
const kel::Help kHelp = {
    "imgload",
    kUsage,
    "load an ELF executable, Intel HEX, S-records or raw binary into a boot table",
    {{"-format elf|ihex|srec|bin", "the input's format; else the content tells"},
     {"-addr addr", "the address of raw binary's first byte"},
     {"-entryAddr addr", "the entry word; default the image's own entry"},
     {"-be", "most significant byte first; needed but for ELF"},
     {"-le", "least significant byte first; needed but for ELF"},
     {"-vaddr", "ELF: sections at their run, not load, addresses"},
     {"-sections", "ELF: load addresses as objcopy places them"},
     {"-bss", "ELF: also zeros for sections without contents"},
     {"-only section", "ELF: load only this section (a pattern; repeatable)"},
     {"-remove section", "ELF: leave this section out (a pattern; repeatable)"},
     {"-fill byte", "the padding, and the bytes between pieces joined; default 0"},
     {"-image", "the memory image alone, not a table"},
     {"-infile file", "input image, or file; - or left out: standard input"},
     {"-outfile file", "output data file; - or left out: standard output"}}};

const char *infile = nullptr;
const char *outfile = nullptr;
kel::image::ReadOptions reading;
bool image = false;

int refuse(const kel::image::Fault &f) {
  return kel::fail("%s\n", kel::image::describe(f, infile).c_str());
}

int parseit(int ac, char **av) {
  const char *bare = nullptr;  // the input named without -infile
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    if (auto f = kel::image::readOption(ac, av, i, reading, taken)) return refuse(f);
    if (taken) continue;
    if (!std::strcmp(option, "-image")) {
      image = true;
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::image::fileArg(kel::optionValue(ac, av, i));
    } else if (!std::strcmp(option, "-outfile")) {
      outfile = kel::image::fileArg(kel::optionValue(ac, av, i));
    } else if (option[0] != '-' || !option[1]) {
      if (bare) return kel::fail("two input files, %s and %s: give one\n", bare, option);
      bare = option;
      infile = kel::image::fileArg(option);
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
  bool bigEndian;
  if (auto f = kel::image::orderOf(reading, loaded, bigEndian)) return refuse(f);
  const uint32_t entry = kel::image::entryOf(reading, loaded);
  // The pieces point into the image's bytes where they can, so `loaded`,
  // which holds the mapped input, must outlive the write.
  kel::image::WordPieces words;
  if (auto f = image ? kel::image::imageWords(loaded, bigEndian, words)
                     : kel::image::tableWords(loaded, bigEndian, entry, words)) {
    return refuse(f);
  }

  kel::Output out;
  if (!out.open(outfile)) return kel::writeError(outfile);
  const auto &pieces = words.pieces();
  return out.finish(kel::writeKelPieces(out.get(), pieces.data(), pieces.size(), words.addr()));
}
