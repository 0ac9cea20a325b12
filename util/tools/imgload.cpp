// imgload: load ELF executables, Intel HEX, S-records, UF2 or raw binary and
// write what they put in memory as a boot table (entry word, one section per
// run of bytes, closing zero), or with -image as the memory image alone.
// Several inputs are put together as one; each input's reading options
// follow it. -regions refuses an image that does not fit the device's
// memory as a linker script names it.
#include <cstring>

#include "kelcli.h"
#include "kelimage.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s [-format elf|ihex|srec|bin|uf2] [-addr addr] [-offset n] [-entryAddr addr] "
    "[-be|-le] [-vaddr] [-sections] [-bss] [-only section]... [-remove section]... "
    "[-family family] [-fill byte] [-overlap same|first|last|error] [-image] [-regions file] "
    "[-infile file]... [-outfile file] [file]...\n";
const kel::Help kHelp = {
    "imgload",
    kUsage,
    "load an ELF executable, Intel HEX, S-records, UF2 or raw binary into a boot table",
    {{"-format elf|ihex|srec|bin|uf2", "the input's format; else the content tells"},
     {"-addr addr", "the address of raw binary's first byte"},
     {"-offset n", "added to every address of the input, modulo 2^32"},
     {"-entryAddr addr", "the entry word; default the first input's own entry"},
     {"-be", "most significant byte first; needed but for ELF"},
     {"-le", "least significant byte first; needed but for ELF"},
     {"-vaddr", "ELF: sections at their run, not load, addresses"},
     {"-sections", "ELF: load addresses as objcopy places them"},
     {"-bss", "ELF: also zeros for sections without contents"},
     {"-only section", "ELF: load only this section (a pattern; repeatable)"},
     {"-remove section", "ELF: leave this section out (a pattern; repeatable)"},
     {"-family family", "UF2: its blocks alone, by name or ID; none: those without"},
     {"-fill byte", "the padding, and the bytes between pieces joined; default 0"},
     {"-overlap same|first|last|error", "what two inputs give at one address; default same"},
     {"-image", "the memory image alone, not a table"},
     {"-regions file", "refuse what lies outside the device's memory, from a linker script"},
     {"-infile file", "an input, as a bare name is; - or left out: standard input"},
     {"-outfile file", "output data file; - or left out: standard output"}}};

const char *outfile = nullptr;
const char *regionsfile = nullptr;  // -regions
kel::image::ReadOptions reading;    // the inputs, each with its own options, and the run's
bool image = false;

int refuse(const kel::image::Fault &f, const char *fname) {
  return kel::fail("%s\n", kel::image::describe(f, fname).c_str());
}

int parseit(int ac, char **av) {
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    if (auto f = kel::image::readOption(ac, av, i, reading, taken)) return refuse(f, nullptr);
    if (taken) continue;
    const char *input = nullptr;  // an input named here
    if (!std::strcmp(option, "-image")) {
      image = true;
      continue;
    } else if (!std::strcmp(option, "-infile")) {
      input = kel::image::fileArg(kel::optionValue(ac, av, i));
    } else if (!std::strcmp(option, "-regions")) {
      regionsfile = kel::optionValue(ac, av, i);
      if (!regionsfile) return kel::fail("-regions needs a linker script or a regions file\n");
      continue;
    } else if (!std::strcmp(option, "-outfile")) {
      outfile = kel::image::fileArg(kel::optionValue(ac, av, i));
      continue;
    } else if (option[0] != '-' || !option[1]) {
      input = kel::image::fileArg(option);
    } else {
      kel::fail("unknown option: %s\n", option);
      return kel::usage(kUsage);
    }
    if (auto f = kel::image::addInput(reading, input)) return refuse(f, input);
  }
  const char *fname;
  if (auto f = kel::image::checkReadOptions(reading, fname)) return refuse(f, fname);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  kel::sayWhyOutputsFail();  // after --help, which every program answers alike
  if (parseit(argc, argv) != 0) return kel::kFailure;

  kel::image::Image loaded;
  const char *fname;
  if (auto f = kel::image::loadInputs(reading, loaded, fname)) return refuse(f, fname);
  const char *const first = reading.inputs.front().name;
  if (regionsfile) {
    std::vector<kel::image::Region> regions;
    std::string where;
    if (auto f = kel::image::readRegions(regionsfile, regions, where)) {
      return refuse(f, where.c_str());
    }
    std::size_t input = 0;
    if (auto f = kel::image::checkImage(loaded, regions, regionsfile, input)) {
      return refuse(f, reading.inputs[input].name);
    }
  }
  bool bigEndian;
  if (auto f = kel::image::orderOf(reading, loaded, bigEndian)) return refuse(f, first);
  const uint32_t entry = kel::image::entryOf(reading, loaded);
  // The words stand in the inputs' bytes where they can, which the image
  // keeps until the output is written.
  kel::image::WordPieces words;
  if (auto f = image ? kel::image::imageWords(loaded, bigEndian, words)
                     : kel::image::tableWords(loaded, bigEndian, entry, words)) {
    return refuse(f, first);
  }

  kel::Output out;
  if (!out.open(outfile)) return kel::writeError(outfile);
  const auto &pieces = words.pieces();
  return out.finish(kel::writeKelPieces(out.get(), pieces.data(), pieces.size(), words.addr()));
}
