// kelinfo: report the structure of a data file's words (a boot table, a
// section stream, checksummed blocks or a packet stream) as text, JSON or a
// memory map, and fail on every structural problem, so that a build can use
// it as a check. -like also checks what a table loads against the image it
// was made from, and -regions that every section lies in the device's
// memory as the linker script names it.
#include <cstdio>
#include <cstring>
#include <new>

#include "kelcli.h"
#include "kelimage.h"
#include "kelinfo.h"
#include "kelutil.h"

namespace {

using kel::info::Mode;

const char kUsage[] =
    "usage: %s [-table | -stream | -blocks | -packets] [-json | -map] [-svg file] "
    "[-regions file] "
    "[-like image [-format elf|ihex|srec|bin|uf2] [-addr addr] [-offset n] [-vaddr] [-sections] "
    "[-bss] [-only section]... [-remove section]... [-family family]]... [-entryAddr addr] "
    "[-be|-le] [-fill byte] [-overlap same|first|last|error] [-infile file] [file]\n";
const kel::Help kHelp = {
    "kelinfo",
    kUsage,
    "report and check the structure of a data file's words",
    {{"-table", "read a boot table, the default"},
     {"-stream", "read a section stream"},
     {"-blocks", "read checksummed blocks"},
     {"-packets", "read a packet stream"},
     {"-json", "the report as one JSON document"},
     {"-map", "a memory map instead of the report"},
     {"-svg file", "also draw the memory map as an SVG picture"},
     {"-regions file", "every section in the device's memory, from a linker script"},
     {"-like image", "check that the table loads what image holds; repeatable"},
     {"-format elf|ihex|srec|bin|uf2", "-like: the image's format"},
     {"-addr addr", "-like: the address of raw binary's first byte"},
     {"-offset n", "-like: added to every address of the image, modulo 2^32"},
     {"-entryAddr addr", "-like: the entry word expected; default the image's"},
     {"-be", "-like: big-endian; needed but for ELF"},
     {"-le", "-like: little-endian; needed but for ELF"},
     {"-vaddr", "-like: ELF sections at their run addresses"},
     {"-sections", "-like: ELF load addresses as objcopy places them"},
     {"-bss", "-like: zeros for ELF sections without contents"},
     {"-only section", "-like: only this ELF section (a pattern; repeatable)"},
     {"-remove section", "-like: not this ELF section (a pattern; repeatable)"},
     {"-family family", "-like: the UF2 family whose blocks are read"},
     {"-fill byte", "-like: the padding; raw binary's gaps of it not missed"},
     {"-overlap same|first|last|error", "-like: what two images give at one address"},
     {"-infile file", "input data file, or file; - or left out: standard input"},
     {"-h", "print the usage line on standard error and fail"}}};

// The exit statuses: 0 nothing found, kFound something found, kFailure
// could not look.
constexpr int kFound = 1;

// What standard output receives.
enum class Render { text, json, map };

const char *infile = nullptr;
Mode mode = Mode::table;
Render render = Render::text;
const char *svgfile = nullptr;
const char *regionsfile = nullptr;  // -regions
kel::image::ReadOptions reading;    // the -like images, each with its own options, and the run's

int parseit(int ac, char **av) {
  const char *imageOption = nullptr;  // one that says how the -like image is read
  const char *bare = nullptr;         // the input named without -infile
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    const kel::image::Fault f = kel::image::readOption(ac, av, i, reading, taken);
    if (f) return kel::fail("%s\n", kel::image::describe(f, nullptr).c_str());
    if (taken) {
      imageOption = option;
    } else if (!std::strcmp(option, "-table")) {
      mode = Mode::table;
    } else if (!std::strcmp(option, "-stream")) {
      mode = Mode::stream;
    } else if (!std::strcmp(option, "-blocks")) {
      mode = Mode::blocks;
    } else if (!std::strcmp(option, "-packets")) {
      mode = Mode::packets;
    } else if (!std::strcmp(option, "-json")) {
      render = Render::json;
    } else if (!std::strcmp(option, "-map")) {
      render = Render::map;
    } else if (!std::strcmp(option, "-svg")) {
      svgfile = kel::optionValue(ac, av, i);
      if (!svgfile) return kel::fail("-svg needs a file name\n");
    } else if (!std::strcmp(option, "-regions")) {
      regionsfile = kel::optionValue(ac, av, i);
      if (!regionsfile) return kel::fail("-regions needs a linker script or a regions file\n");
    } else if (!std::strcmp(option, "-like")) {
      const char *likefile = kel::optionValue(ac, av, i);
      if (!likefile) return kel::fail("-like needs an image file\n");
      const char *name = kel::image::fileArg(likefile);
      if (auto f = kel::image::addInput(reading, name)) {
        return kel::fail("%s\n", kel::image::describe(f, name).c_str());
      }
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::image::fileArg(kel::optionValue(ac, av, i));  // none: standard input
    } else if (!std::strcmp(option, "-h")) {
      return kel::usage(kUsage);
    } else if (option[0] != '-' || !option[1]) {
      if (bare) return kel::fail("two input files, %s and %s: give one\n", bare, option);
      bare = option;
      infile = kel::image::fileArg(option);
    } else {
      return kel::fail("unknown option: %s\n", option);
    }
  }
  const bool like = !reading.inputs.empty();
  const char *sectionOption = like                    ? "-like"
                              : regionsfile           ? "-regions"
                              : svgfile               ? "-svg"
                              : render == Render::map ? "-map"
                                                      : nullptr;
  if (sectionOption && (mode == Mode::blocks || mode == Mode::packets)) {
    return kel::fail("%s reads sections: give -table or -stream\n", sectionOption);
  }
  if (imageOption && !like) {
    return kel::fail("%s says how the -like image is read: give -like\n", imageOption);
  }
  if (like) {
    const char *fname;
    const kel::image::Fault f = kel::image::checkReadOptions(reading, fname);
    if (f) return kel::fail("%s\n", kel::image::describe(f, fname).c_str());
    for (const kel::image::InputOptions &in : reading.inputs) {
      if (!in.name && !infile) {
        return kel::fail(
            "standard input is read once: give the data file or the -like image by "
            "name\n");
      }
    }
  }
  return 0;
}

const char *inputName() {
  return infile ? infile : "standard input";
}

// The problems, then the differences from the image, one to a line.
void sayProblems(const kel::info::Report &r) {
  for (const kel::info::Problem &p : r.found.problems) {
    std::fprintf(stderr, "%s: word %u: %s\n", kel::name(), p.word,
                 kel::info::problemText(p, r.regions ? &*r.regions : nullptr).c_str());
  }
  if (!r.like) return;
  for (const kel::info::Difference &d : r.like->differences) {
    std::fprintf(stderr, "%s: %s: %s\n", kel::name(), inputName(),
                 kel::info::differenceText(d, *r.like).c_str());
  }
}

int run() {
  int size;
  uint32_t addr;
  kel::Words data;
  if (auto f = kel::image::readDataFile(infile, data, size, addr)) {
    return kel::fail("%s\n", kel::image::describe(f, infile).c_str());
  }
  const uint32_t *w = data.get();
  const uint32_t n = static_cast<uint32_t>(size);

  kel::info::Report r{infile, addr, n, kel::info::walk(w, n, mode), std::nullopt, std::nullopt};
  if (!reading.inputs.empty()) {
    kel::image::Image image;
    const char *imagefile;
    const kel::image::Fault f = kel::image::loadInputs(reading, image, imagefile);
    if (f) return kel::fail("%s\n", kel::image::describe(f, imagefile).c_str());
    bool bigEndian;
    const kel::image::Fault order = kel::image::orderOf(reading, image, bigEndian);
    if (order) {
      return kel::fail("%s\n", kel::image::describe(order, reading.inputs[0].name).c_str());
    }
    r.like = kel::info::compareWith(r.found.sections, w, image, bigEndian, reading);
  }
  if (regionsfile) {
    kel::info::Regions regions;
    regions.file = regionsfile;
    std::string where;
    const kel::image::Fault f = kel::image::readRegions(regionsfile, regions.regions, where);
    if (f) return kel::fail("%s\n", kel::image::describe(f, where.c_str()).c_str());
    kel::info::fitRegions(r.found, regions);
    r.regions = std::move(regions);
  }

  // Everything is found before anything is written. The picture is written
  // before the report, so that a picture that fails leaves standard output
  // empty; it is put in place after the report, so that a report that fails
  // leaves no picture.
  kel::Output svg;
  if (svgfile) {
    if (!svg.open(svgfile)) return kel::writeError(svgfile);
    kel::info::writeSvg(svg.get(), r.found.sections, inputName(), kel::info::namer(r.like),
                        r.regions ? &*r.regions : nullptr);
    if (std::fflush(svg.get()) != 0 || std::ferror(svg.get())) {
      return svg.finish(kel::kFailure);
    }
  }
  if (render == Render::json) {
    kel::info::jsonReport(r);
  } else {
    kel::info::printReport(r, render == Render::map);
  }

  kel::Output out;
  out.open(nullptr);  // the report went to standard output: flushed and checked here
  int written = out.finish(0);
  if (svgfile && written == 0) written = svg.finish(0);
  sayProblems(r);
  const bool alike = !r.like || r.like->differences.empty();
  if (written != 0) return kel::kFailure;
  return r.found.problems.empty() && alike ? 0 : kFound;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;
  try {
    return run();
  } catch (const std::bad_alloc &) {
    // The lists of a large input (a section or block every few words) may
    // not fit in memory.
    return kel::fail("out of memory for the report on %s\n", inputName());
  }
}
