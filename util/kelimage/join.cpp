// Puts loaded bytes in order as an image's runs, for the ELF and the record
// readers.
#include <algorithm>
#include <iterator>
#include <numeric>

#include "internal.h"

namespace kel {
namespace image {

void own(Section &s) {
  if (!s.from) return;
  s.bytes.assign(s.from, s.from + s.length);
  s.from = nullptr;
  s.length = 0;
}

namespace {

std::size_t sizeOf(const Loaded &l) {
  return l.zeros ? l.zeros : l.section.size();
}

// Moves p's section names to s, which has taken p's bytes.
void takeNames(Section &s, Section &p) {
  s.names.insert(s.names.end(), std::make_move_iterator(p.names.begin()),
                 std::make_move_iterator(p.names.end()));
}

}  // namespace

bool join(std::vector<Loaded> &loaded, bool repeatsAgreeing, std::vector<Section> &out,
          Clash &clash, bool &overlapped) {
  std::vector<std::size_t> order(loaded.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return loaded[a].section.addr < loaded[b].section.addr;
  });
  out.clear();
  overlapped = false;
  std::size_t reach = 0;  // the index of the loaded bytes the last run ends with
  std::uint64_t end = 0;  // the address where it ends
  for (std::size_t i : order) {
    Loaded &l = loaded[i];
    const std::size_t n = sizeOf(l);
    if (n == 0) continue;
    Section p = std::move(l.section);
    if (l.zeros) p.length = l.zeros;
    const std::uint64_t pEnd = p.addr + std::uint64_t{n};
    if (!out.empty() && p.addr < end) {
      overlapped = true;
      // Every run so far starts no later than this one, so its bytes below
      // end are all given already, by the runs that reach past its start. A
      // repeat is compared with each of those.
      if (!repeatsAgreeing) {
        clash = {std::min(reach, i), std::max(reach, i), p.addr};
        return false;
      }
      for (std::size_t k = out.size(); k-- > 0 && endOf(out[k]) > p.addr;) {
        const Section &s = out[k];
        const std::uint64_t from = std::max<std::uint64_t>(s.addr, p.addr);
        const std::uint64_t to = std::min(endOf(s), pEnd);
        if (from >= to) continue;
        const unsigned char *pb = p.data() + (from - p.addr), *sb = s.data() + (from - s.addr);
        const auto diff = std::mismatch(pb, pb + (to - from), sb);
        if (diff.first != pb + (to - from)) {
          const std::uint64_t at = from + static_cast<std::uint64_t>(diff.first - pb);
          clash = {std::min(reach, i), std::max(reach, i), at};
          return false;
        }
      }
      if (pEnd <= end) continue;
      // The bytes beyond are a run of their own.
      const std::size_t skip = static_cast<std::size_t>(end - p.addr);
      Section rest;
      rest.addr = static_cast<std::uint32_t>(end);
      if (p.from) {
        rest.from = p.from + skip;
        rest.length = p.length - skip;
      } else {
        rest.bytes.assign(p.bytes.begin() + static_cast<std::ptrdiff_t>(skip), p.bytes.end());
      }
      rest.names = std::move(p.names);
      for (ElfName &n : rest.names) n.addr = std::max(n.addr, rest.addr);
      p = std::move(rest);
    }
    if (!out.empty()) {
      Section &s = out.back();
      if (s.from && p.from && p.addr == endOf(s) && p.from == s.from + s.length) {
        s.length += p.length;
        takeNames(s, p);
        reach = i;
        end = pEnd;
        continue;
      }
    }
    out.push_back(std::move(p));
    reach = i;
    end = pEnd;  // from n: a run of zeros has no bytes yet to give its size
  }
  return true;
}

}  // namespace image
}  // namespace kel
