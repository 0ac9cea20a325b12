// kelinfo: report the structure of a data file's words, read as a boot table,
// a section stream, checksummed blocks or a packet stream, and fail on every
// structural problem so that a build can use it as a check. One walk of the
// words gives the report as text, as JSON or as a memory map (in text or
// SVG); -like also checks what a table loads against the image it was made
// from.
#include <cstdio>
#include <cstring>
#include <new>

#include "kelcli.h"
#include "kelimage.h"
#include "kelinfo.h"
#include "kelutil.h"

namespace {

using kelinfo::Mode;

const char kUsage[] =
    "usage: %s [-table | -stream | -blocks | -packets] [-json | -map] [-svg file] "
    "[-like image [-format elf|ihex|srec|bin] [-addr addr] [-be|-le] [-vaddr] [-bss]] "
    "[-infile file]\n";
const kel::Help kHelp = {"kelinfo",
                         kUsage,
                         "report and check the structure of a data file's words",
                         {{"-table", "read a boot table, the default"},
                          {"-stream", "read a section stream"},
                          {"-blocks", "read checksummed blocks"},
                          {"-packets", "read a packet stream"},
                          {"-json", "the report as one JSON document"},
                          {"-map", "a memory map instead of the report"},
                          {"-svg file", "also draw the memory map as an SVG picture"},
                          {"-like image", "check that the table loads what image holds"},
                          {"-format elf|ihex|srec|bin", "-like: the image's format"},
                          {"-addr addr", "-like: the address of raw binary's first byte"},
                          {"-be", "-like: big-endian; default but for ELF"},
                          {"-le", "-like: little-endian"},
                          {"-vaddr", "-like: ELF sections at their run addresses"},
                          {"-bss", "-like: zeros for ELF sections without contents"},
                          {"-infile file", "input data file; standard input when left out"},
                          {"-h", "print the usage line on standard error and fail"}}};

// What standard output receives.
enum class Render { text, json, map };

const char *infile = nullptr;
Mode mode = Mode::table;
Render render = Render::text;
const char *svgfile = nullptr;
const char *likefile = nullptr;
kel::image::ReadOptions reading;  // how the -like image is read

int parseit(int ac, char **av) {
  const char *imageOption = nullptr;  // one that says how the -like image is read
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    bool taken;
    const kel::image::Fault f = kel::image::readOption(ac, av, i, reading, taken);
    if (f) return kel::fail("%s\n", kel::image::describe(f, likefile).c_str());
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
    } else if (!std::strcmp(option, "-like")) {
      likefile = kel::optionValue(ac, av, i);
      if (!likefile) return kel::fail("-like needs an image file\n");
    } else if (!std::strcmp(option, "-infile")) {
      infile = kel::optionValue(ac, av, i);  // none: standard input
    } else if (!std::strcmp(option, "-h")) {
      return kel::usage(kUsage);
    } else {
      return kel::fail("unknown option: %s\n", option);
    }
  }
  const char *sectionOption = likefile                ? "-like"
                              : svgfile               ? "-svg"
                              : render == Render::map ? "-map"
                                                      : nullptr;
  if (sectionOption && (mode == Mode::blocks || mode == Mode::packets)) {
    return kel::fail("%s reads sections: give -table or -stream\n", sectionOption);
  }
  if (imageOption && !likefile) {
    return kel::fail("%s says how the -like image is read: give -like\n", imageOption);
  }
  if (likefile) {
    const kel::image::Fault f = kel::image::checkReadOptions(reading);
    if (f) return kel::fail("%s\n", kel::image::describe(f, likefile).c_str());
  }
  return 0;
}

const char *inputName() {
  return infile ? infile : "standard input";
}

// The problems, then the differences from the image, one to a line.
void sayProblems(const kelinfo::Report &r) {
  for (const kelinfo::Problem &p : r.found.problems) {
    std::fprintf(stderr, "%s: word %u: %s\n", kel::name(), p.word, kelinfo::problemText(p).c_str());
  }
  if (!r.like) return;
  for (const kelinfo::Difference &d : r.like->differences) {
    std::fprintf(stderr, "%s: %s: %s\n", kel::name(), inputName(),
                 kelinfo::differenceText(d, *r.like).c_str());
  }
}

int run() {
  int size;
  uint32_t addr;
  kel::Words data(openReadCloseKelFile(infile, &size, &addr));
  if (!data) return kel::readError(infile);
  const uint32_t *w = data.get();
  const uint32_t n = static_cast<uint32_t>(size);

  kelinfo::Report r{infile, addr, n, kelinfo::walk(w, n, mode), std::nullopt};
  if (likefile) {
    kel::image::Image image;
    const kel::image::Fault f = kel::image::load(likefile, reading.load, image);
    if (f) return kel::fail("%s\n", kel::image::describe(f, likefile).c_str());
    r.like = kelinfo::compareWith(r.found.sections, w, image, likefile,
                                  kel::image::bigEndianOf(reading, image));
  }

  // Everything is found before anything is written. The picture is written
  // out before the report, so that a picture that cannot be written leaves
  // standard output empty, and put in place after it, so that a report that
  // cannot be written leaves no picture.
  kel::Output svg;
  if (svgfile) {
    if (!svg.open(svgfile)) return kel::writeError(svgfile);
    kelinfo::writeSvg(svg.get(), r.found.sections, inputName(), kelinfo::namer(r.like));
    if (std::fflush(svg.get()) != 0 || std::ferror(svg.get())) {
      return svg.finish(kel::kFailure);
    }
  }
  if (render == Render::json) {
    kelinfo::jsonReport(r);
  } else {
    kelinfo::printReport(r, render == Render::map);
  }

  kel::Output out;
  out.open(nullptr);  // the report went to standard output: flushed and checked here
  int written = out.finish(0);
  if (svgfile && written == 0) written = svg.finish(0);
  sayProblems(r);
  const bool alike = !r.like || r.like->differences.empty();
  return r.found.problems.empty() && alike ? written : kel::kFailure;
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;
  try {
    return run();
  } catch (const std::bad_alloc &) {
    // The lists of a large input (a section or block every few words) may
    // not fit.
    return kel::fail("out of memory for the report on %s\n", inputName());
  }
}
