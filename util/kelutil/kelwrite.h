// The data-file writer beyond writeKelFile: words that stand in several
// places written as one file. Part of the data-file library; not installed.
#ifndef KELWRITE_H
#define KELWRITE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kel {

// Words that stand in several places, written as one data file.
struct Piece {
  const std::uint32_t *words;
  std::size_t count;
};

// writeKelFile of the pieces one after another, as if they were one array:
// the header counts all of their words. 0, or -1 when the stream reports an
// error.
int writeKelPieces(std::FILE *str, const Piece *pieces, std::size_t count, std::uint32_t addr);

}  // namespace kel

#endif
