// The data-file reader beyond readKelFile on a stream: a named input read
// whole, in parts at once. Part of the data-file library; not installed.
#ifndef KELREAD_H
#define KELREAD_H

#include <cstddef>
#include <cstdint>

#include "kelio.h"

namespace kel {

// readKelFile on in: a large regular file is read whole, in parts at once
// on several processors, and anything else as a stream.
std::uint32_t *readKelFile(Input &in, int *nwords, std::uint32_t *addr);

// Where that reading splits a file: from what file size, at least how many
// lines to a part, and how many lines to one read (22 KiB by default, which
// the first-level cache holds). Tests make them small.
struct PartSizes {
  long long from;
  std::size_t partLines, chunkLines;
};
extern PartSizes partSizes;

}  // namespace kel

#endif
