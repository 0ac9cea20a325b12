// The options that say how an image is read and written: -format, -be, -le,
// and the reading options imgload and kelinfo -like share. A bad value comes
// back as a fault for the program to report.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace kel {
namespace image {

namespace {

const struct {
  const char *name;
  Format format;
} kFormatNames[] = {
    {"elf", Format::elf}, {"ihex", Format::ihex}, {"srec", Format::srec}, {"bin", Format::bin}};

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

bool formatNamed(const char *name, Format &format) {
  for (const auto &n : kFormatNames) {
    if (name && !std::strcmp(name, n.name)) {
      format = n.format;
      return true;
    }
  }
  return false;
}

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

Fault readOption(int ac, char **av, int &i, ReadOptions &options, bool &taken) {
  const char *option = av[i];
  taken = true;
  if (orderOption(option, options.order)) return {};  // -be, -le
  if (!std::strcmp(option, "-format")) {
    return formatArg(optionValue(ac, av, i), {Format::elf, Format::ihex, Format::srec, Format::bin},
                     options.load.format);
  }
  if (!std::strcmp(option, "-addr") || !std::strcmp(option, "-entryAddr")) {
    const bool addr = option[1] == 'a';
    const char *value = optionValue(ac, av, i);
    if (!value || !scanNumber(value, addr ? options.load.addr : options.entry)) {
      return badNumber(option, value);
    }
    (addr ? options.addrGiven : options.entryGiven) = true;
  } else if (!std::strcmp(option, "-only") || !std::strcmp(option, "-remove")) {
    const char *value = optionValue(ac, av, i);
    if (!value) {
      Fault f = fault(Fault::noSectionName);
      f.option = option;
      return f;
    }
    (option[1] == 'o' ? options.load.only : options.load.remove).push_back(value);
  } else if (!std::strcmp(option, "-fill")) {
    options.fillGiven = true;
    return fillArg(optionValue(ac, av, i), options.load.fill);
  } else if (!std::strcmp(option, "-vaddr")) {
    options.load.vaddr = true;
  } else if (!std::strcmp(option, "-sections")) {
    options.load.sections = true;
  } else if (!std::strcmp(option, "-bss")) {
    options.load.bss = true;
  } else {
    taken = false;
  }
  return {};
}

Fault fillArg(const char *value, unsigned char &fill) {
  std::uint32_t v;
  if (!value || !scanNumber(value, v) || v > 0xFF) {
    Fault f = fault(Fault::badFill);
    f.detail = value ? value : "";
    return f;
  }
  fill = static_cast<unsigned char>(v);
  return {};
}

Fault checkReadOptions(const ReadOptions &options) {
  // Raw binary has no address of its own, and is never guessed.
  const bool bin = options.load.format == Format::bin;
  if (bin && !options.addrGiven) return fault(Fault::binWithoutAddr);
  if (options.addrGiven && !bin) return fault(Fault::addrWithoutBin);
  return {};
}

}  // namespace image
}  // namespace kel
