// imgdump: write a data file's words out as raw binary, Intel HEX,
// S-records or UF2. The words are one image from the load address, or with
// -table the sections of a boot table at their load addresses, the entry
// word as the start address, as the boot loader lays them out in memory.
#include <cstring>
#include <new>
#include <vector>

#include "kelcli.h"
#include "kelimage.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s -be|-le [-format bin|ihex|srec|uf2] [-family family] [-table] [-addr addr] "
    "[-fill byte] [-padto addr] [-align n] [-maxgap n] [-addrsize 2|3|4] [-width n] [-nostart] "
    "[-header text] [-nocount] [-infile file] [-outfile file] [file]\n";
// These texts repeat defaults that the code sets elsewhere, such as bin in Options, and limits
// that parseit checks, such as 2 to 4 for -addrsize, so a change to either has to be made in both
// places.
const kel::Help kHelp = {
    "imgdump",
    kUsage,
    "write a data file out as raw binary, Intel HEX, S-records or UF2",
    {{"-be", "each word's most significant byte first"},
     {"-le", "each word's least significant byte first"},
     {"-format bin|ihex|srec|uf2", "the output's format; default bin"},
     {"-family family", "UF2: a registered name or an ID; list: print the names"},
     {"-table", "read a boot table: sections and entry word"},
     {"-addr addr", "address of the first byte; default the load address"},
     {"-fill byte", "the bytes of the gaps and padding filled, and of UF2's pages; default 0"},
     {"-padto addr", "fill from the image's end up to addr, which it ends before"},
     {"-align n", "fill each run out to multiples of n, a power of two"},
     {"-maxgap n", "fill gaps of at most n bytes; records leave larger ones out"},
     {"-addrsize 2|3|4",
      "records: address bytes (S1, S2, S3; Intel HEX plain, segment, linear); default 4"},
     {"-width n", "records: data bytes to a record; default 16"},
     {"-nostart", "records: no start address record"},
     {"-header text", "S-records: the S0 record's text; default kel"},
     {"-nocount", "S-records: no count record, which they never have"},
     {"-infile file", "input data file, or file; - or left out: standard input"},
     {"-outfile file", "the output; - or left out: standard output"}}};

// What the command line asks for: parseit fills it, and run reads it without changing it. The
// settings that shape the output sit in writing, which goes to the format's writer; the rest
// steers how the input is read and which writer is taken.
struct Options {
  kel::image::DataFiles files;
  kel::image::Format format = kel::image::Format::bin;
  bool table = false;
  // Kept apart from addr because 0 is an address a user may give; run takes the file's load
  // address only while this is false.
  bool addrGiven = false;
  uint32_t addr = 0;
  bool bigEndian = true;
  bool nostart = false;
  const char *family = nullptr;  // -family as given
  bool list = false;             // -family list
  kel::image::WriteOptions writing;
};

// Prints the fault as one line and returns kel::fail's result, so a caller can report and leave in
// one statement. While parseit is still in its loop, o.files.infile holds only what the arguments
// so far have set.
int refuse(const kel::image::Fault &f, const Options &o) {
  return kel::fail("%s\n", kel::image::describe(f, o.files.infile).c_str());
}

// -family list: the registered families on standard output.
int listFamilies() {
  kel::Output out;
  if (!out.open(nullptr)) return kel::writeError(nullptr);
  return out.finish(kel::image::writeFamilies(out.get()) ? 0 : -1);
}

// Fills o from the arguments; 0 means go on, anything else that a message is out. The loop checks
// each value by itself. Rules between options wait until after it, since options come in any
// order: -width may stand before the -format that sets its limit.
int parseit(int ac, char **av, Options &o) {
  using kel::image::Format;
  // A data file does not record the order its words were made in.
  kel::image::Order order = kel::image::Order::input;
  // These three remember the last option given of each kind, so that the checks after the loop can
  // both refuse it for the wrong format and name it in the message.
  const char *recordOption = nullptr;
  const char *srecOption = nullptr;  // an option of S-records alone
  const char *fillOption = nullptr;  // one that fills out raw binary or records
  for (int i = 1; i < ac; ++i) {
    // Taken before optionValue moves i on to the value, so the messages below name the option.
    const char *option = av[i];
    bool taken;                                            // by dataFileOption
    if (kel::image::orderOption(option, order)) continue;  // -be, -le
    if (!std::strcmp(option, "-format")) {
      if (auto f = kel::image::formatArg(kel::optionValue(ac, av, i),
                                         {Format::bin, Format::ihex, Format::srec, Format::uf2},
                                         o.format)) {
        return refuse(f, o);
      }
    } else if (!std::strcmp(option, "-family")) {
      o.family = kel::optionValue(ac, av, i);
      // optionValue gives null when no value follows, which strcmp must not be handed.
      if (o.family && !std::strcmp(o.family, "list")) {
        o.list = true;
        // Leaves at once: later arguments are not looked at and the checks after the loop are
        // passed over, so the list can be had without a byte order or an input file.
        return 0;
      }
      std::uint64_t id;
      if (auto f = kel::image::familyArg(o.family, false, id)) return refuse(f, o);
      o.writing.family = static_cast<uint32_t>(id);
    } else if (!std::strcmp(option, "-table")) {
      o.table = true;
    } else if (!std::strcmp(option, "-addr")) {
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, o.addr)) return kel::kFailure;
      o.addrGiven = true;
    } else if (!std::strcmp(option, "-fill")) {
      if (auto f = kel::image::fillArg(kel::optionValue(ac, av, i), o.writing.fill)) {
        return refuse(f, o);
      }
    } else if (!std::strcmp(option, "-addrsize") || !std::strcmp(option, "-width")) {
      // The second letter tells the two apart: 'a' for -addrsize, 'w' for -width. Their ranges are
      // checked after the loop, as the greatest width depends on the format and the address size.
      uint32_t v;
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, v)) return kel::kFailure;
      (option[1] == 'a' ? o.writing.addrSize : o.writing.width) = v;
      recordOption = option;
    } else if (!std::strcmp(option, "-nostart")) {
      o.nostart = true;
    } else if (!std::strcmp(option, "-padto")) {
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, o.writing.padTo)) {
        return kel::kFailure;
      }
      o.writing.padToGiven = true;
      fillOption = option;
    } else if (!std::strcmp(option, "-align")) {
      uint32_t &n = o.writing.align;
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, n)) return kel::kFailure;
      // n & (n - 1) clears the lowest set bit, so it is 0 just for a power of two: 8 & 7 is 0 and
      // passes, 12 & 11 is 8 and is refused. Zero would pass that test too and is caught first.
      if (!n || (n & (n - 1))) return kel::fail("-align %u: give a power of two\n", n);
      fillOption = option;
    } else if (!std::strcmp(option, "-maxgap")) {
      if (!kel::numberArg(kel::optionValue(ac, av, i), option, o.writing.maxGap)) {
        return kel::kFailure;
      }
      // The flag tells -maxgap 0 from no -maxgap at all.
      o.writing.maxGapGiven = true;
      fillOption = option;
    } else if (!std::strcmp(option, "-header")) {
      const char *text = kel::optionValue(ac, av, i);
      if (!text) return kel::fail("-header needs a text\n");
      o.writing.header = text;
      if (o.writing.header.size() > kel::image::kMaxHeader) {
        return kel::fail("-header: %zu bytes, but an S0 record holds at most %zu\n",
                         o.writing.header.size(), kel::image::kMaxHeader);
      }
      // Set together: recordOption gets the option refused with bin and uf2, srecOption with ihex.
      recordOption = srecOption = option;
    } else if (!std::strcmp(option, "-nocount")) {
      // The S-records have no count record: asked for, it is what they are.
      recordOption = srecOption = option;
    } else if (auto f = kel::image::dataFileOption(ac, av, i, o.files, taken)) {
      // The fault is looked at before taken: a file option that went wrong gets its own message,
      // not the one for an unknown option.
      return refuse(f, o);
    } else if (!taken) {
      kel::fail("unknown option: %s\n", option);
      return kel::usage(kUsage);
    }
  }
  if (auto f = kel::image::dataFileOrder(order, o.bigEndian)) return refuse(f, o);
  if (o.table && o.addrGiven) {
    return kel::fail("-addr sets the image's address: not with -table\n");
  }
  const bool uf2 = o.format == Format::uf2;
  if (uf2 && !o.family) return kel::fail("-format uf2 needs -family\n");
  if (o.family && !uf2) {
    return kel::fail("-family names a UF2 file's family: not with -format %s\n",
                     o.format == Format::bin    ? "bin"
                     : o.format == Format::ihex ? "ihex"
                                                : "srec");
  }
  const bool records = o.format == Format::ihex || o.format == Format::srec;
  if (recordOption && !records) {
    return kel::fail("%s shapes records: not with -format %s\n", recordOption, uf2 ? "uf2" : "bin");
  }
  if (fillOption && uf2) {
    return kel::fail("%s fills raw binary and records: not with -format uf2\n", fillOption);
  }
  // An S-record option also set recordOption, so bin and uf2 were turned away above and ihex is
  // the one format left to name here.
  if (srecOption && o.format != Format::srec) {
    return kel::fail("%s shapes S-records: not with -format ihex\n", srecOption);
  }
  const unsigned size = o.writing.addrSize;
  // This comes before maxWidth so that the limit is worked out from a valid address size. Both
  // checks run for every format, with the defaults where nothing was given.
  if (size < 2 || size > 4) return kel::fail("-addrsize %u: give 2, 3 or 4\n", size);
  const unsigned most = kel::image::maxWidth(o.format, size);
  if (o.writing.width < 1 || o.writing.width > most) {
    return kel::fail("-width %u: a record holds 1 to %u data bytes\n", o.writing.width, most);
  }
  return 0;
}

using Writer = bool (*)(std::FILE *str, const std::vector<kel::image::Section> &sections,
                        const kel::image::WriteOptions &options);

// Picks the function that writes the chosen format. Raw binary is the default branch; parseit lets
// no format through but the four named in its formatArg call.
Writer writerOf(kel::image::Format format) {
  switch (format) {
    case kel::image::Format::ihex:
      return kel::image::writeIhex;
    case kel::image::Format::srec:
      return kel::image::writeSrec;
    case kel::image::Format::uf2:
      return kel::image::writeUf2;
    default:
      return kel::image::writeBin;
  }
}

// Reads the data file, finds its sections and writes them out; 0, or -1
// after a message.
int run(const Options &o) {
  const char *const infile = o.files.infile, *const outfile = o.files.outfile;
  const bool table = o.table;

  int n;
  uint32_t loadAddr;
  kel::Words data;
  if (auto f = kel::image::readDataFile(infile, data, n, loadAddr)) return refuse(f, o);

  // The sections refer to data's words, rewritten in place as bytes.
  std::vector<kel::image::Section> sections;
  uint64_t closing;
  // With -table the address passed is the file's own load address, as parseit refuses -addr beside
  // it.
  if (auto f = kel::image::dataSections(data.get(), n, table, o.bigEndian,
                                        o.addrGiven ? o.addr : loadAddr, sections, closing)) {
    return refuse(f, o);
  }
  // A copy, because o is const and the entry is known only now that the data has been read.
  kel::image::WriteOptions writing = o.writing;
  // Only a boot table brings an entry word, so a plain image gets no start address, with or
  // without -nostart.
  writing.hasEntry = table && !o.nostart;
  writing.entry = table ? data[0] : 0;
  // Done before the output is opened, so an image the format cannot hold is refused without
  // touching an existing output file.
  if (auto f = kel::image::checkWrite(o.format, sections, writing)) return refuse(f, o);
  const Writer write = writerOf(o.format);

  // The sections refer to data's words in place: data outlives the write.
  kel::Output out;
  if (!out.open(outfile)) return kel::writeError(outfile);
  // finish gets the writer's outcome as 0 or -1 and gives the program's result, so a failed write
  // is not reported as success.
  return out.finish(write(out.get(), sections, writing) ? 0 : -1);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  kel::sayWhyOutputsFail();  // after --help, which every program answers alike
  Options o;
  if (parseit(argc, argv, o) != 0) return kel::kFailure;
  // Must come before run: after -family list the other options are unchecked and no input may have
  // been named.
  if (o.list) return listFamilies();
  try {
    return run(o);
  } catch (const std::bad_alloc &) {
    // Unwinding has freed what run made and discarded its unfinished output.
    return kel::fail("out of memory for %s\n", o.files.infile ? o.files.infile : "standard input");
  }
}
