// Loading an image: the format named or told from the first bytes, then that
// format's reader; raw binary is one section at the address given.
#include <new>
#include <utility>

#include "internal.h"
#include "kelhex.h"

namespace kel {
namespace image {

namespace {

// Runs the reader of the format. Where the sections refer to the input in
// place (ELF, raw binary), the image takes the input; the record readers
// keep only the bytes they decode, and the UF2 reader the payloads.
Fault parseFormat(Format format, Buffer input, const LoadOptions &options, Image &image) {
  unsigned char *const data = input.data();
  const std::size_t n = input.size();
  switch (format) {
    case Format::elf:
      image.input = std::move(input);
      return parseElf(data, n, options, image);
    case Format::ihex:
      return parseIhex(data, n, input.mapped(), options.fill, image);
    case Format::srec:
      return parseSrec(data, n, input.mapped(), options.fill, image);
    case Format::uf2:
      return parseUf2(data, n, options, image);
    case Format::bin:
    case Format::guess:
      break;
  }
  if (n == 0) return fault(Fault::noBytes);
  if (n > kAddressSpace - options.addr) return fault(Fault::pastAddress);
  Section s;
  s.addr = options.addr;
  s.from = data;
  s.length = n;
  image.sections.push_back(s);
  image.input = std::move(input);
  return {};
}

// Reads the image in input, of the format named or told from the content.
Fault parseInput(Buffer input, const LoadOptions &options, Image &image) {
  image = Image();
  unsigned char *const data = input.data();
  const std::size_t n = input.size();
  Format format = options.format;
  if (format == Format::guess) {
    // Record files may open with blank lines, which their readers skip.
    std::size_t at = 0;
    while (at < n && isSpace(static_cast<char>(data[at]))) ++at;
    const unsigned char *first = data + at;
    if (isElf(data, n)) {
      format = Format::elf;
    } else if (isUf2(data, n)) {
      format = Format::uf2;
    } else if (n - at >= 1 && first[0] == ':') {
      format = Format::ihex;
    } else if (n - at >= 2 && first[0] == 'S' && first[1] >= '0' && first[1] <= '9') {
      format = Format::srec;
    } else {
      return fault(Fault::unknownFormat);
    }
  }
  if (format != Format::elf && (!options.only.empty() || !options.remove.empty())) {
    Fault f = fault(Fault::notElfSections);
    f.detail = formatTitle(format);
    return f;
  }
  if (format != Format::uf2 && options.familyGiven) {
    Fault f = fault(Fault::familyNotUf2);
    f.detail = formatTitle(format);
    return f;
  }
  Fault f = parseFormat(format, std::move(input), options, image);
  image.format = format;
  image.fill = options.fill;
  return f;
}

}  // namespace

Fault parse(std::vector<unsigned char> &data, const LoadOptions &options, Image &image) {
  const Fault f = parseInput(Buffer(data.data(), data.size(), Buffer::Held::lent), options, image);
  // The bytes are lent for the call alone.
  for (Section &s : image.sections) own(s);
  image.input = Buffer();
  return f;
}

Fault load(const char *fname, const LoadOptions &options, Image &image) {
  // The lists of sections and of their names may not fit in memory.
  try {
    Buffer input;
    if (Fault f = readAll(fname, input)) return f;
    return parseInput(std::move(input), options, image);
  } catch (const std::bad_alloc &) {
    image = Image();
    return fault(Fault::outOfMemory);
  }
}

}  // namespace image
}  // namespace kel
