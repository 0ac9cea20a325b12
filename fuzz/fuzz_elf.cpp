// The ELF reader on any bytes: every fault a value, no read outside the
// input, and what it loads made into a table. The first byte chooses the
// options: bit 1 -vaddr, bit 2 -remove .data, bit 3 -sections. Not -bss,
// whose zeros may rightly take gigabytes, past the fuzzer's limit on one
// allocation.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kelimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<unsigned char> bytes(data + 1, data + size);
  kel::image::LoadOptions options;
  options.format = kel::image::Format::elf;
  options.vaddr = data[0] & 2;
  if (data[0] & 4) options.remove.push_back(".data");
  options.sections = data[0] & 8;
  kel::image::Image image;
  if (kel::image::parse(bytes, options, image)) return 0;
  // Runs ascending and disjoint, each inside the address space.
  std::uint64_t end = 0;
  for (const kel::image::Section &s : image.sections) {
    if (s.size() == 0 || s.addr < end || kel::image::endOf(s) > std::uint64_t{1} << 32) {
      std::abort();
    }
    end = kel::image::endOf(s);
  }
  kel::image::WordPieces words;
  const kel::image::Fault table = kel::image::tableWords(image, true, 0, words);
  std::size_t n = 0;
  for (const kel::Piece &p : words.pieces()) n += p.count;
  if (!table && n != words.count()) std::abort();
  return 0;
}
