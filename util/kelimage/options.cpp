// The options that say how an image is read and written: -format, -be and
// -le, and imgload's -addr, -vaddr and -bss, which kelinfo's -like takes too.
// A bad one comes back as a fault for the program to report.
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

}  // namespace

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
  if (!std::strcmp(option, "-addr")) {
    const char *value = optionValue(ac, av, i);
    if (!value || !scanNumber(value, options.load.addr)) {
      Fault f = fault(Fault::badAddr);
      f.detail = value ? value : "";
      return f;
    }
    options.addrGiven = true;
  } else if (!std::strcmp(option, "-vaddr")) {
    options.load.vaddr = true;
  } else if (!std::strcmp(option, "-bss")) {
    options.load.bss = true;
  } else {
    taken = false;
  }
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
