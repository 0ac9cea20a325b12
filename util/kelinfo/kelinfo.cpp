// kelinfo: report the structure of a data file's words (a boot table, a
// section stream, checksummed blocks or a packet stream) as text, JSON or a
// memory map, and fail on every structural problem, so that a build can use
// it as a check. -like also checks what a table loads against the image it
// was made from; -diff compares the memory that two inputs load; and
// -regions checks that every section lies in the device's memory as the
// linker script names it.
#include <algorithm>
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
    "usage: %s [-table | -stream | -image | -blocks | -packets] [-json | -map] [-svg file] "
    "[-regions file] "
    "[-like image [-format elf|ihex|srec|bin|uf2] [-addr addr] [-offset n] [-vaddr] [-sections] "
    "[-bss] [-only section]... [-remove section]... [-family family]]... "
    "[-diff A [options] B [options]] [-entryAddr addr] [-be|-le] [-fill byte] "
    "[-overlap same|first|last|error] [-infile file] [file]\n";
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
     {"-diff A", "compare the memory that A and B, the next input named, load"},
     {"-image", "-diff: read a side's data file as a memory image"},
     {"-format elf|ihex|srec|bin|uf2", "-like, -diff: the image's format"},
     {"-addr addr", "-like, -diff: the address of raw binary's first byte"},
     {"-offset n", "-like, -diff: added to every address of the image, modulo 2^32"},
     {"-entryAddr addr", "-like: the entry word expected; default the image's"},
     {"-be", "-like, -diff: big-endian; needed but for ELF"},
     {"-le", "-like, -diff: little-endian; needed but for ELF"},
     {"-vaddr", "-like, -diff: ELF sections at their run addresses"},
     {"-sections", "-like, -diff: ELF load addresses as objcopy places them"},
     {"-bss", "-like, -diff: zeros for ELF sections without contents"},
     {"-only section", "-like, -diff: only this ELF section (a pattern; repeatable)"},
     {"-remove section", "-like, -diff: not this ELF section (a pattern; repeatable)"},
     {"-family family", "-like, -diff: the UF2 family whose blocks are read"},
     {"-fill byte", "-like, -diff: the padding; raw binary's gaps of it not missed"},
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
kel::image::ReadOptions reading;    // the -like images or the -diff sides, and the run's options

// How a side of -diff is read: as the data file its layout option says, as
// an image where one of imgload's options follows it, else as its first
// byte tells.
enum class Layout { told, table, stream, image };
struct Side {
  Layout layout = Layout::told;
  const char *layoutOption = nullptr;
  const char *imageOption = nullptr;
};
bool diff = false;
Side sides[2];

// The side that a side's option given now belongs to: those before the
// first are the first's.
Side &currentSide() {
  return sides[reading.inputs.size() < 2 ? 0 : 1];
}

// Options of the whole run rather than of one image.
bool runOption(const char *option) {
  for (const char *o : {"-be", "-le", "-fill", "-entryAddr", "-overlap"}) {
    if (!std::strcmp(option, o)) return true;
  }
  return false;
}

// What parseit checks once every option is in, for -diff.
int checkDiff(const char *bare, const char *sectionOption, bool infileGiven) {
  if (reading.inputs.size() < 2) return kel::fail("-diff compares two inputs: give -diff A B\n");
  if (bare) return kel::fail("-diff compares two inputs: %s is a third\n", bare);
  if (infileGiven) return kel::fail("-diff compares two inputs: -infile names a third\n");
  if (sectionOption)
    return kel::fail("%s reads one data file's sections: not with -diff\n", sectionOption);
  if (mode == Mode::blocks || mode == Mode::packets) {
    return kel::fail("%s loads no memory: give -table, -stream or -image\n",
                     mode == Mode::blocks ? "-blocks" : "-packets");
  }
  if (reading.entryGiven)
    return kel::fail("-entryAddr is the entry -like expects: not with -diff\n");
  if (reading.overlap != kel::image::Overlap::same) {
    return kel::fail("-overlap puts several -like images together: not with -diff\n");
  }
  for (const Side &s : sides) {
    if (s.layoutOption && s.imageOption) {
      return kel::fail("%s reads a data file and %s an image: give one for a side\n",
                       s.layoutOption, s.imageOption);
    }
  }
  const char *fname;
  const kel::image::Fault f = kel::image::checkReadOptions(reading, fname);
  if (f) return kel::fail("%s\n", kel::image::describe(f, fname).c_str());
  return 0;
}

int parseit(int ac, char **av) {
  const char *imageOption = nullptr;  // one that says how the -like image is read
  const char *bare = nullptr;         // the input named without -infile
  bool infileGiven = false;           // -infile: not with -diff
  const char *layoutOption = nullptr;
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    const kel::image::Fault f = kel::image::readOption(ac, av, i, reading, taken);
    if (f) return kel::fail("%s\n", kel::image::describe(f, nullptr).c_str());
    if (taken) {
      imageOption = option;
      if (!runOption(option)) currentSide().imageOption = option;
    } else if (!std::strcmp(option, "-table")) {
      mode = Mode::table;
      currentSide().layout = Layout::table;
      currentSide().layoutOption = option;
    } else if (!std::strcmp(option, "-stream")) {
      mode = Mode::stream;
      currentSide().layout = Layout::stream;
      currentSide().layoutOption = option;
    } else if (!std::strcmp(option, "-image")) {
      currentSide().layout = Layout::image;
      currentSide().layoutOption = layoutOption = option;
    } else if (!std::strcmp(option, "-diff")) {
      const char *a = kel::optionValue(ac, av, i);
      if (!a) return kel::fail("-diff compares two inputs: give -diff A B\n");
      if (diff || !reading.inputs.empty()) {
        return kel::fail("-diff compares two inputs: give -diff once, without -like\n");
      }
      diff = true;
      const char *name = kel::image::fileArg(a);
      if (auto f = kel::image::addInput(reading, name)) {
        return kel::fail("%s\n", kel::image::describe(f, name).c_str());
      }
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
      if (diff) return kel::fail("-like compares a data file with an image: not with -diff\n");
      const char *name = kel::image::fileArg(likefile);
      if (auto f = kel::image::addInput(reading, name)) {
        return kel::fail("%s\n", kel::image::describe(f, name).c_str());
      }
    } else if (!std::strcmp(option, "-infile")) {
      if (diff) return kel::fail("-diff compares two inputs: -infile names a third\n");
      infileGiven = true;
      infile = kel::image::fileArg(kel::optionValue(ac, av, i));  // none: standard input
    } else if (!std::strcmp(option, "-h")) {
      return kel::usage(kUsage);
    } else if (option[0] != '-' || !option[1]) {
      if (diff && reading.inputs.size() == 1) {
        // B, the second side.
        const char *name = kel::image::fileArg(option);
        if (auto f = kel::image::addInput(reading, name)) {
          return kel::fail("%s\n", kel::image::describe(f, name).c_str());
        }
        continue;
      }
      if (bare) return kel::fail("two input files, %s and %s: give one\n", bare, option);
      bare = option;
      infile = kel::image::fileArg(option);
    } else {
      return kel::fail("unknown option: %s\n", option);
    }
  }
  const char *sectionOption = svgfile ? "-svg" : render == Render::map ? "-map" : nullptr;
  if (diff) {
    return checkDiff(bare, sectionOption, infileGiven);
  }
  if (layoutOption) return kel::fail("%s reads a side of -diff: give -diff\n", layoutOption);
  const bool like = !reading.inputs.empty();
  if (like) {
    sectionOption = "-like";
  } else if (regionsfile) {
    sectionOption = "-regions";
  }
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

// The regions of -regions' file, for any report; 0, or -1 after a message.
int readRegionsFile(kel::info::Regions &regions) {
  regions.file = regionsfile;
  std::string where;
  const kel::image::Fault f = kel::image::readRegions(regionsfile, regions.regions, where);
  if (f) return kel::fail("%s\n", kel::image::describe(f, where.c_str()).c_str());
  return 0;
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
    if (readRegionsFile(regions) != 0) return kel::kFailure;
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

// One side of -diff: its memory, and what holds the bytes it refers to.
struct Loaded {
  kel::info::Memory memory;
  std::string kind;
  bool elf = false;
  bool dataFile = false;
  kel::image::Image image;
  kel::Words words;
};

const char *sideName(std::size_t k) {
  return reading.inputs[k].name ? reading.inputs[k].name : "standard input";
}

// Whether a side that names no layout and no image option is a data file:
// its first byte is a digit, as its header opens with 1651 and no image
// opens with one. Standard input is given the byte back.
bool opensAsDataFile(const char *name) {
  int c;
  if (!name) {
    c = std::getc(stdin);
    if (c != EOF) std::ungetc(c, stdin);
  } else {
    std::FILE *f = std::fopen(name, "rb");
    if (!f) return false;  // the image's reader says why
    c = std::getc(f);
    std::fclose(f);
  }
  return c >= '0' && c <= '9';
}

const char *formatTitle(kel::image::Format format) {
  switch (format) {
    case kel::image::Format::elf:
      return "ELF";
    case kel::image::Format::ihex:
      return "Intel HEX";
    case kel::image::Format::srec:
      return "S-records";
    case kel::image::Format::bin:
      return "raw binary";
    case kel::image::Format::uf2:
      return "UF2";
    case kel::image::Format::guess:
      break;
  }
  return "";
}

// A side read as imgload reads its input. 0, or -1 after a message.
int loadImage(std::size_t k, Loaded &side) {
  kel::image::ReadOptions one;
  one.order = reading.order;
  one.fill = reading.fill;
  one.fillGiven = reading.fillGiven;
  one.inputs.push_back(reading.inputs[k]);
  const char *fname;
  if (auto f = kel::image::loadInputs(one, side.image, fname)) {
    return kel::fail("%s\n", kel::image::describe(f, fname).c_str());
  }
  const kel::image::Image &image = side.image;
  for (const kel::image::Section &s : image.sections) {
    side.memory.runs.push_back({s.addr, s.data(), s.size()});
  }
  if (image.hasEntry) side.memory.entry = image.entry;
  side.memory.named = kel::info::elfSectionsOf(image);
  side.memory.coversGaps = image.format == kel::image::Format::bin;
  side.kind = formatTitle(image.format);
  side.elf = image.format == kel::image::Format::elf;
  return 0;
}

// Problems after which what a table or stream loads is not known.
bool unknowable(const kel::info::Problem &p) {
  using P = kel::info::Problem;
  switch (p.kind) {
    case P::headerCut:
    case P::sectionCut:
    case P::oddByteCount:
    case P::rangeWraps:
    case P::noClosingZero:
    case P::overlap:
      return true;
    default:
      return false;
  }
}

// A side read as a data file in its layout, its words turned into bytes in
// the byte order given. 0, or -1 after a message.
int loadDataFile(std::size_t k, Layout layout, bool bigEndian, Loaded &side) {
  const char *name = reading.inputs[k].name;
  int size;
  uint32_t addr;
  if (auto f = kel::image::readDataFile(name, side.words, size, addr)) {
    return kel::fail("%s\n", kel::image::describe(f, name).c_str());
  }
  uint32_t *w = side.words.get();
  const auto n = static_cast<uint32_t>(size);
  side.dataFile = true;
  side.memory.words = true;
  if (layout == Layout::image) {
    const uint64_t bytes = uint64_t{n} * 4;
    if (addr + bytes > kel::info::kTop) {
      return kel::fail("%s: %u words from 0x%08x run past address 0xffffffff\n", sideName(k), n,
                       addr);
    }
    if (n) {
      const kel::image::Section s = kel::image::sectionOfWords(addr, w, bytes, bigEndian);
      side.memory.runs.push_back({s.addr, s.data(), s.size()});
    }
    side.memory.coversGaps = true;
    side.kind = "memory image";
    return 0;
  }
  const kel::info::Walked found =
      kel::info::walk(w, n, layout == Layout::stream ? Mode::stream : Mode::table);
  for (const kel::info::Problem &p : found.problems) {
    if (!unknowable(p)) continue;
    return kel::fail("%s: word %u: %s: what it loads is not known\n", sideName(k), p.word,
                     kel::info::problemText(p).c_str());
  }
  const kel::info::SectionWalk &r = found.sections;
  for (const kel::info::FoundSection &s : r.sections) {
    const kel::image::Section run =
        kel::image::sectionOfWords(s.addr, w + s.word + 2, s.bytes, bigEndian);
    side.memory.runs.push_back({run.addr, run.data(), run.size()});
  }
  std::sort(side.memory.runs.begin(), side.memory.runs.end(),
            [](const kel::info::Span &a, const kel::info::Span &b) { return a.addr < b.addr; });
  if (r.entryWord) side.memory.entry = *r.entryWord;
  side.kind = kel::info::layoutName(r);
  return 0;
}

int runDiff() {
  Loaded loaded[2];
  Layout layouts[2];
  for (std::size_t k = 0; k < 2; ++k) {
    const Side &s = sides[k];
    const bool image =
        s.layout == Layout::told && (s.imageOption || !opensAsDataFile(reading.inputs[k].name));
    layouts[k] = image ? Layout::told : s.layout == Layout::told ? Layout::table : s.layout;
    if (image && loadImage(k, loaded[k]) != 0) return kel::kFailure;
  }
  // The byte order of the data files: -be or -le, else an ELF side's own.
  std::optional<bool> bigEndian;
  for (std::size_t k = 0; k < 2; ++k) {
    if (layouts[k] == Layout::told) continue;
    if (!bigEndian) {
      if (reading.order != kel::image::Order::input) {
        bigEndian = reading.order == kel::image::Order::be;
      } else if (loaded[1 - k].image.hasOrder) {
        bigEndian = loaded[1 - k].image.bigEndian;
      } else {
        return kel::fail(
            "%s: a data file does not say which byte of a word comes first: give -be or -le\n",
            sideName(k));
      }
    }
    if (loadDataFile(k, layouts[k], *bigEndian, loaded[k]) != 0) return kel::kFailure;
  }

  kel::info::DiffReport r;
  for (std::size_t k = 0; k < 2; ++k) {
    r.files[k] = reading.inputs[k].name;
    r.kinds[k] = loaded[k].kind;
    r.elf[k] = loaded[k].elf;
    r.dataFile[k] = loaded[k].dataFile;
  }
  r.bigEndian = bigEndian;
  r.diff =
      kel::info::compareMemory(loaded[0].memory, loaded[1].memory, reading.fill, reading.fillGiven);
  // -regions: each side's runs against the device's memory, each that does
  // not fit a problem.
  bool misfit = false;
  if (regionsfile) {
    kel::info::Regions regions;
    if (readRegionsFile(regions) != 0) return kel::kFailure;
    for (std::size_t k = 0; k < 2; ++k) {
      std::vector<kel::image::Range> ranges;
      for (const kel::info::Span &run : loaded[k].memory.runs) {
        if (run.size) ranges.push_back({run.addr, uint64_t{run.addr} + run.size});
      }
      kel::image::RegionCheck check = kel::image::checkRegions(regions.regions, ranges);
      for (const kel::image::RegionCheck::Misfit &m : check.misfits) {
        const kel::image::Range &g = ranges[m.range];
        const kel::image::Fault f =
            kel::image::regionFault(regions.regions, regionsfile, m.fit, g.start, g.end, "");
        kel::fail("%s\n", kel::image::describe(f, sideName(k)).c_str());
        misfit = true;
      }
      r.regions[k] = regions;
      r.regions[k]->used = std::move(check.used);
      r.regions[k]->holder = std::move(check.holder);
    }
  }
  if (render == Render::json) {
    kel::info::jsonDiff(r);
  } else {
    kel::info::printDiff(r);
  }
  kel::Output out;
  out.open(nullptr);  // the report went to standard output: flushed and checked here
  if (out.finish(0) != 0) return kel::kFailure;
  return r.diff.differences() || misfit ? kFound : 0;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  kel::sayWhyOutputsFail();  // after --help, which every program answers alike
  if (parseit(argc, argv) != 0) return kel::kFailure;
  try {
    return diff ? runDiff() : run();
  } catch (const std::bad_alloc &) {
    // The lists of a large input (a section or block every few words) may
    // not fit in memory.
    if (diff) return kel::fail("out of memory comparing %s and %s\n", sideName(0), sideName(1));
    return kel::fail("out of memory for the report on %s\n", inputName());
  }
}
