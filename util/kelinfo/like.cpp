// -like: compares what a table's sections load, byte by byte, with the
// image it was made from, laid out as imgload lays it out.
#include <algorithm>
#include <utility>

#include "kelimage.h"
#include "kelinfo.h"

namespace kel::info {
namespace {

// The image's byte at an address; quick when addresses come in ascending
// runs.
class ImageBytes {
 public:
  explicit ImageBytes(const std::vector<kel::image::Section> &sections) : s_(sections) {}

  bool at(uint32_t addr, unsigned char &byte) {
    if (!inside(cur_, addr)) {
      if (cur_ + 1 < s_.size() && inside(cur_ + 1, addr)) {
        ++cur_;
      } else {
        auto it = std::upper_bound(
            s_.begin(), s_.end(), addr,
            [](uint32_t a, const kel::image::Section &sec) { return a < sec.addr; });
        if (it == s_.begin()) return false;
        cur_ = static_cast<std::size_t>(it - s_.begin()) - 1;
        if (!inside(cur_, addr)) return false;
      }
    }
    byte = s_[cur_].data()[addr - s_[cur_].addr];
    return true;
  }
  // The input that gave the byte at() found last.
  std::size_t input() const { return s_[cur_].input; }

 private:
  bool inside(std::size_t k, uint32_t addr) const {
    return k < s_.size() && addr >= s_[k].addr && addr - s_[k].addr < s_[k].size();
  }
  const std::vector<kel::image::Section> &s_;
  std::size_t cur_ = 0;
};

// The ranges where the table's sections and the image differ, the table's
// words read as bytes in the order given. A table byte the image does not
// hold is padding, not a difference, when it is the fill (0 unless -fill
// says) and shares its word with a byte the image holds: that is how imgload
// pads a section's last word and the gaps inside it.
std::vector<Difference> compareBytes(const SectionWalk &r, const uint32_t *w,
                                     const kel::image::Image &image, bool bigEndian) {
  std::vector<Difference> d;
  ImageBytes bytes(image.sections);
  for (const FoundSection &s : r.sections) {
    if (s.cut) continue;
    const uint32_t *payload = w + s.word + 2;
    // The last differs and extra entries, which the next word extends when
    // it continues them.
    std::size_t differing = 0, extending = 0;
    bool differed = false, extended = false;
    for (uint32_t k = 0; k < s.bytes >> 2; ++k) {
      const uint32_t a = s.addr + 4 * k;
      unsigned char tb[4], ib[4] = {0, 0, 0, 0};
      bool held[4], anyHeld = false, differs = false;
      for (unsigned j = 0; j < 4; ++j) {
        tb[j] = static_cast<unsigned char>(payload[k] >> (bigEndian ? 24 - 8 * j : 8 * j));
        held[j] = bytes.at(a + j, ib[j]);
        anyHeld = anyHeld || held[j];
        differs = differs || (held[j] && ib[j] != tb[j]);
      }
      if (differs && differed) {
        d[differing].end = a + 3;
      } else if (differs) {
        uint32_t iw = 0;
        for (unsigned j = 0; j < 4; ++j) iw |= uint32_t{ib[j]} << (bigEndian ? 24 - 8 * j : 8 * j);
        differing = d.size();
        d.push_back({Difference::differs, a, a + 3, payload[k], iw, bytes.input()});
      }
      differed = differs;
      for (unsigned j = 0; j < 4; ++j) {
        const bool extra = !held[j] && (tb[j] != image.fill || !anyHeld);
        if (extra && extended) {
          d[extending].end = a + j;
        } else if (extra) {
          extending = d.size();
          d.push_back({Difference::extra, a + j, a + j});
        }
        extended = extra;
      }
    }
  }
  return d;
}

// The ranges of the image that no section loads. With skipFill (raw binary
// and -fill) the fill bytes are not missed: raw binary holds them where the
// sections it was written from had gaps.
void findLacks(const SectionWalk &r, const kel::image::Image &image, bool skipFill,
               std::vector<Difference> &d) {
  std::vector<std::pair<uint64_t, uint64_t>> loaded;  // [start, end)
  for (const FoundSection &s : r.sections) {
    if (s.cut) continue;
    const uint64_t end = s.addr + uint64_t{s.bytes >> 2} * 4;
    loaded.push_back({s.addr, std::min(end, kTop)});
    if (end > kTop) loaded.push_back({0, end - kTop});
  }
  std::sort(loaded.begin(), loaded.end());
  std::size_t k = 0;
  uint64_t reach = 0;  // the loaded ranges so far cover up to here
  for (const kel::image::Section &s : image.sections) {
    uint64_t at = s.addr;
    const uint64_t end = kel::image::endOf(s);
    while (at < end) {
      while (k < loaded.size() && loaded[k].first <= at)
        reach = std::max(reach, loaded[k++].second);
      if (reach > at) {
        at = reach;
        continue;
      }
      const uint64_t next = std::min(end, k < loaded.size() ? loaded[k].first : end);
      if (!skipFill) {
        d.push_back({Difference::lacks, static_cast<uint32_t>(at), static_cast<uint32_t>(next - 1),
                     0, 0, s.input});
        at = next;
        continue;
      }
      const unsigned char *b = s.data();
      for (; at < next; ++at) {
        if (b[at - s.addr] == image.fill) continue;
        uint64_t last = at;
        while (last + 1 < next && b[last + 1 - s.addr] != image.fill) ++last;
        d.push_back({Difference::lacks, static_cast<uint32_t>(at), static_cast<uint32_t>(last), 0,
                     0, s.input});
        at = last;
      }
    }
  }
}

std::size_t count(const std::vector<Difference> &d, Difference::Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(d.begin(), d.end(), [kind](const Difference &x) { return x.kind == kind; }));
}

}  // namespace

// When the words differ in the order given but not in the other, the table
// was made in the other: that is said first, and the rest is found in the
// order that matches.
Likeness compareWith(const SectionWalk &r, const uint32_t *w, const kel::image::Image &image,
                     bool bigEndian, const kel::image::ReadOptions &reading) {
  Likeness like;
  for (const kel::image::InputOptions &in : reading.inputs) {
    like.images.push_back(in.name ? in.name : "standard input");
  }
  like.bigEndian = bigEndian;
  like.entry = kel::image::entryOf(reading, image);
  like.differences = compareBytes(r, w, image, like.bigEndian);
  if (count(like.differences, Difference::differs) > 0) {
    std::vector<Difference> other = compareBytes(r, w, image, !like.bigEndian);
    if (count(other, Difference::differs) == 0) {
      like.differences = std::move(other);
      like.differences.insert(like.differences.begin(), {Difference::otherOrder});
    }
  }
  findLacks(r, image, reading.fillGiven && image.format == kel::image::Format::bin,
            like.differences);
  std::stable_sort(like.differences.begin(), like.differences.end(),
                   [](const Difference &a, const Difference &b) {
                     const bool aFirst = a.kind == Difference::otherOrder;
                     const bool bFirst = b.kind == Difference::otherOrder;
                     return aFirst != bFirst ? aFirst : !aFirst && a.start < b.start;
                   });
  like.named = elfSectionsOf(image);
  if (r.entryWord && *r.entryWord != like.entry) {
    like.differences.push_back(
        {Difference::entryWord, 0, 0, *r.entryWord, like.entry, image.entered});
  } else if (!r.table && r.entry >= 0 && !holds(r.sections[r.entry], like.entry)) {
    like.differences.push_back({Difference::entrySection, 0, 0, 0, like.entry, image.entered});
  }
  return like;
}

std::vector<Named> elfSectionsOf(const kel::image::Image &image) {
  std::vector<Named> named;
  for (const kel::image::Section &s : image.sections) {
    for (std::size_t k = 0; k < s.names.size(); ++k) {
      const uint64_t end = k + 1 < s.names.size() ? s.names[k + 1].addr : kel::image::endOf(s);
      if (end > s.names[k].addr) named.push_back({s.names[k].addr, end, s.names[k].name});
    }
  }
  return named;
}

// The named sections are sorted and disjoint, so those that meet a range
// run from the first that ends after its start to the last that starts
// before its end. That is two binary searches and the few names shown,
// however many sections there are.
Names elfNames(const Likeness &like, uint64_t start, uint64_t end, std::size_t width) {
  return namesIn(like.named, start, end, width);
}

Names namesIn(const std::vector<Named> &named, uint64_t start, uint64_t end, std::size_t width) {
  Names names;
  auto add = [&](uint64_t from, uint64_t to) {
    if (from >= to) return;
    const auto first = std::upper_bound(named.begin(), named.end(), from,
                                        [](uint64_t a, const Named &n) { return a < n.end; });
    const auto past = std::lower_bound(first, named.end(), to,
                                       [](const Named &n, uint64_t a) { return n.start < a; });
    names.count += static_cast<uint64_t>(past - first);
    for (auto it = first; it != past && names.shown.size() < Names::kShown; ++it) {
      names.shown.push_back(width == std::string::npos ? it->name : fitted(it->name, width));
    }
  };
  add(start, std::min(end, kTop));
  if (end > kTop) add(0, end - kTop);
  return names;
}

std::string namesText(const Names &names) {
  std::string s;
  for (const std::string &n : names.shown) s += (s.empty() ? "" : "+") + n;
  if (names.count > names.shown.size()) {
    s += "+... (" + countText(names.count - names.shown.size()) + " more)";
  }
  return s;
}

std::string imagesText(const Likeness &like) {
  std::string s;
  for (std::size_t k = 0; k < like.images.size(); ++k) {
    s += (k == 0 ? "" : k + 1 == like.images.size() ? " and " : ", ") + like.images[k];
  }
  return s;
}

const Likeness *namer(const std::optional<Likeness> &like) {
  return like && !like->named.empty() ? &*like : nullptr;
}

std::string sectionNote(const Likeness &like, uint64_t start, uint64_t end, std::size_t width) {
  const Names names = elfNames(like, start, end, width);
  return names.count == 0 ? "not in the image" : namesText(names);
}

std::string gapNote(const Likeness &like, uint64_t start, uint64_t end, std::size_t width) {
  const Names names = elfNames(like, start, end, width);
  return names.count == 0 ? "in the image too" : "the image holds " + namesText(names);
}

}  // namespace kel::info
