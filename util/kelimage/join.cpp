// Joining loaded bytes into an image's sections, which the ELF and record
// readers share.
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

// Puts the n bytes at b at address at, on or after the section's end, with
// zeros between. A section loaded in place stays so when they follow it in
// the input too.
void extend(Section &s, std::uint64_t at, const unsigned char *b, std::size_t n) {
  if (s.from && at == endOf(s) && b == s.from + s.length) {
    s.length += n;
    return;
  }
  own(s);
  s.bytes.resize(static_cast<std::size_t>(at - s.addr), 0);
  s.bytes.insert(s.bytes.end(), b, b + n);
}

// The names of the bytes of p, which are now s's.
void takeNames(Section &s, Section &p) {
  s.names.insert(s.names.end(), std::make_move_iterator(p.names.begin()),
                 std::make_move_iterator(p.names.end()));
}

}  // namespace

bool join(std::vector<Loaded> &loaded, bool repeatsAgreeing, std::vector<Section> &out,
          Clash &clash) {
  std::vector<std::size_t> order(loaded.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return loaded[a].section.addr < loaded[b].section.addr;
  });
  out.clear();
  std::size_t reach = 0;  // the bytes that the current section's end comes from
  for (std::size_t i : order) {
    Section &p = loaded[i].section;
    const unsigned char *pb = p.data();
    const std::size_t pn = p.size();
    if (pn == 0) continue;
    if (!out.empty()) {
      Section &s = out.back();
      const std::uint64_t end = endOf(s), pEnd = endOf(p);
      if (p.addr < end) {
        const std::size_t from = p.addr - s.addr;
        const std::size_t common = static_cast<std::size_t>(std::min(end, pEnd) - p.addr);
        const auto diff = std::mismatch(pb, pb + common, s.data() + from);
        if (!repeatsAgreeing || diff.first != pb + common) {
          const std::size_t off = repeatsAgreeing ? diff.first - pb : 0;
          clash = {std::min(reach, i), std::max(reach, i), p.addr + std::uint64_t{off}};
          return false;
        }
        if (pEnd > end) {
          extend(s, end, pb + common, pn - common);
          reach = i;
        }
        takeNames(s, p);
        continue;
      }
      if (p.addr <= s.addr + padded(s.size())) {
        extend(s, p.addr, pb, pn);
        takeNames(s, p);
        reach = i;
        continue;
      }
    }
    out.push_back(std::move(p));
    reach = i;
  }
  return true;
}

}  // namespace image
}  // namespace kel
