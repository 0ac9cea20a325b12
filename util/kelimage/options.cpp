// The options that say how images are read and written: -format, -be, -le,
// and the reading options imgload and kelinfo -like share (-family among
// them), each input's own after it. A bad value comes back as a fault for
// the program to report.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace kel {
namespace image {

namespace {

// Read both ways: formatName looks up a name by format, formatNamed a format by name.
// Format::guess has no row, so no name selects it and formatName gives null for it.
const struct {
  const char *name;
  Format format;
} kFormatNames[] = {{"elf", Format::elf},
                    {"ihex", Format::ihex},
                    {"srec", Format::srec},
                    {"bin", Format::bin},
                    {"uf2", Format::uf2}};

// A missing value (null) is reported as an empty detail.
Fault badNumber(const char *option, const char *value) {
  Fault f = fault(Fault::badNumber);
  f.option = option;
  f.detail = value ? value : "";
  return f;
}

}  // namespace

const char *formatTitle(Format format) {
  switch (format) {
    case Format::elf:
      return "ELF";
    case Format::ihex:
      return "Intel HEX";
    case Format::srec:
      return "S-records";
    case Format::bin:
      return "raw binary";
    case Format::uf2:
      return "UF2";
    case Format::guess:
      break;
  }
  return "";
}

const char *formatName(Format format) {
  for (const auto &n : kFormatNames) {
    if (n.format == format) return n.name;
  }
  return nullptr;
}

// A null name matches nothing, and format is written only on a match.
bool formatNamed(const char *name, Format &format) {
  for (const auto &n : kFormatNames) {
    if (name && !std::strcmp(name, n.name)) {
      format = n.format;
      return true;
    }
  }
  return false;
}

// A known name outside allowed fails just as an unknown one does, and format keeps its old value.
Fault formatArg(const char *value, std::initializer_list<Format> allowed, Format &format) {
  Format named;
  if (formatNamed(value, named) &&
      std::find(allowed.begin(), allowed.end(), named) != allowed.end()) {
    format = named;
    return {};
  }
  Fault f = fault(Fault::badFormatName);
  f.detail = value ? value : "";
  unsigned shift = 0;
  for (Format a : allowed) {
    // Four bits per allowed format, the first in the lowest, so the list's order is kept: {a, b}
    // gives a | b << 4. This needs enumerators below 16 and at most 16 entries in the 64 bits.
    f.value |= std::uint64_t{static_cast<unsigned>(a)} << shift;
    shift += 4;
  }
  return f;
}

bool orderOption(const char *option, Order &order) {
  if (!std::strcmp(option, "-be")) {
    order = Order::be;
  } else if (!std::strcmp(option, "-le")) {
    order = Order::le;
  } else {
    return false;
  }
  return true;
}

Fault dataFileOption(int ac, char **av, int &i, DataFiles &files, bool &taken) {
  const char *option = av[i];
  // Cleared only for an option not known here, so a fault comes back with taken still true.
  taken = true;
  if (!std::strcmp(option, "-infile")) {
    files.infile = fileArg(optionValue(ac, av, i));
  } else if (!std::strcmp(option, "-outfile")) {
    files.outfile = fileArg(optionValue(ac, av, i));
    files.outfileGiven = true;
  } else if (option[0] != '-' || !option[1]) {
    // Reached by a word without a leading '-' and by a lone "-". A second such word is refused,
    // with the first in option and the new one in detail.
    if (files.bare) {
      Fault f = fault(Fault::twoDataFiles);
      f.option = files.bare;
      f.detail = option;
      return f;
    }
    files.bare = option;
    // The same field as -infile sets, so whichever comes later wins.
    files.infile = fileArg(option);
  } else {
    taken = false;
  }
  return {};
}

// Plain data names no byte order of its own, so Order::input is a fault here and bigEndian stays
// as it was.
Fault dataFileOrder(Order order, bool &bigEndian) {
  if (order == Order::input) return fault(Fault::noDataOrder);
  bigEndian = order == Order::be;
  return {};
}

namespace {

const struct {
  const char *name;
  Overlap overlap;
} kOverlaps[] = {{"same", Overlap::same},
                 {"first", Overlap::first},
                 {"last", Overlap::last},
                 {"error", Overlap::error}};

Fault overlapArg(const char *value, Overlap &overlap) {
  for (const auto &o : kOverlaps) {
    if (value && !std::strcmp(value, o.name)) {
      overlap = o.overlap;
      return {};
    }
  }
  Fault f = fault(Fault::badOverlap);
  f.detail = value ? value : "";
  return f;
}

}  // namespace

// -be, -le, -entryAddr, -fill and -overlap are kept in options itself and hold for every input;
// the others go to the one input that current() gives.
Fault readOption(int ac, char **av, int &i, ReadOptions &options, bool &taken) {
  const char *option = av[i];
  InputOptions &input = options.current();
  taken = true;
  if (orderOption(option, options.order)) return {};  // -be, -le
  if (!std::strcmp(option, "-format")) {
    return formatArg(optionValue(ac, av, i),
                     {Format::elf, Format::ihex, Format::srec, Format::bin, Format::uf2},
                     input.load.format);
  }
  if (!std::strcmp(option, "-family")) {
    input.load.familyGiven = true;
    return familyArg(optionValue(ac, av, i), true, input.load.family);
  }
  if (!std::strcmp(option, "-addr") || !std::strcmp(option, "-entryAddr") ||
      !std::strcmp(option, "-offset")) {
    // The second letter tells the three apart: 'a' for -addr, 'e' for -entryAddr, 'o' for -offset.
    // Another option in this branch would need a different one.
    std::uint32_t &to = option[1] == 'a'   ? input.load.addr
                        : option[1] == 'e' ? options.entry
                                           : input.offset;
    const char *value = optionValue(ac, av, i);
    if (!value || !scanNumber(value, to)) return badNumber(option, value);
    // Set only once the number has been scanned, so a bad value never counts as given.
    if (option[1] == 'a') input.addrGiven = true;
    if (option[1] == 'e') options.entryGiven = true;
  } else if (!std::strcmp(option, "-only") || !std::strcmp(option, "-remove")) {
    // Repeated options add up: each name is appended to its list.
    const char *value = optionValue(ac, av, i);
    if (!value) {
      Fault f = fault(Fault::noSectionName);
      f.option = option;
      return f;
    }
    (option[1] == 'o' ? input.load.only : input.load.remove).push_back(value);
  } else if (!std::strcmp(option, "-fill")) {
    options.fillGiven = true;
    return fillArg(optionValue(ac, av, i), options.fill);
  } else if (!std::strcmp(option, "-overlap")) {
    return overlapArg(optionValue(ac, av, i), options.overlap);
  } else if (!std::strcmp(option, "-vaddr")) {
    input.load.vaddr = true;
  } else if (!std::strcmp(option, "-sections")) {
    input.load.sections = true;
  } else if (!std::strcmp(option, "-bss")) {
    input.load.bss = true;
  } else {
    taken = false;
  }
  return {};
}

// A null name stands for standard input, which can be an input only once.
Fault addInput(ReadOptions &options, const char *name) {
  if (!name) {
    for (const InputOptions &in : options.inputs) {
      if (!in.name) return fault(Fault::stdinTwice);
    }
  }
  if (options.inputs.empty()) {
    options.first.name = name;
    // The first input takes over what was gathered in first before any input was named. Later
    // inputs start from defaults, so one input's options don't carry over to the next.
    options.inputs.push_back(std::move(options.first));
    options.first = InputOptions();
  } else {
    InputOptions next;
    next.name = name;
    options.inputs.push_back(std::move(next));
  }
  return {};
}

Fault fillArg(const char *value, unsigned char &fill) {
  std::uint32_t v;
  // Without the range check, 0x100 would be cut to a fill of 0.
  if (!value || !scanNumber(value, v) || v > 0xFF) {
    Fault f = fault(Fault::badFill);
    f.detail = value ? value : "";
    return f;
  }
  fill = static_cast<unsigned char>(v);
  return {};
}

Fault checkReadOptions(ReadOptions &options, const char *&fname) {
  // With no input named, standard input is read, with the options gathered so far. The result can
  // be dropped: the only fault needs an earlier input.
  if (options.inputs.empty()) addInput(options, nullptr);
  for (InputOptions &in : options.inputs) {
    // On a fault fname is left naming the input at issue, null for standard input.
    fname = in.name;
    // Copied only now, because -fill may come after the inputs it applies to.
    in.load.fill = options.fill;
    // Raw binary has no address of its own, and is never guessed.
    const bool bin = in.load.format == Format::bin;
    if (bin && !in.addrGiven) return fault(Fault::binWithoutAddr);
    // Also refuses -addr where the format is still to be guessed, since a guess never gives raw
    // binary.
    if (in.addrGiven && !bin) return fault(Fault::addrWithoutBin);
  }
  fname = nullptr;
  return {};
}

}  // namespace image
}  // namespace kel
