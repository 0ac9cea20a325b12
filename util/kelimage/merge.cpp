// Several inputs put together as one image: each loaded as its own options
// say, its addresses moved by its offset, and what two give at one address
// decided as -overlap says. Nothing is copied: the sections refer to the
// inputs' bytes, whose images the merged one holds.
#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "internal.h"

namespace kel {
namespace image {

namespace {

// A run of one input's bytes at its moved address, [addr, addr + size),
// counted on past the top of memory where it wraps.
struct Piece {
  std::uint64_t addr;
  const unsigned char *data;
  std::size_t size;
  std::size_t input;
  const Section *from;  // the input's section, for its names
  std::uint64_t shift;  // from's addresses to addr's
};

// The input's runs, each moved by offset: one that passes the top of memory
// goes on from address 0, as two pieces.
void piecesOf(const Image &image, std::size_t input, std::uint32_t offset,
              std::vector<Piece> &out) {
  for (const Section &s : image.sections) {
    const std::uint64_t addr = (s.addr + std::uint64_t{offset}) & (kAddressSpace - 1);
    const std::uint64_t shift = (addr - s.addr) & (kAddressSpace - 1);
    const std::size_t below =
        static_cast<std::size_t>(std::min<std::uint64_t>(s.size(), kAddressSpace - addr));
    out.push_back({addr, s.data(), below, input, &s, shift});
    if (below < s.size()) out.push_back({0, s.data() + below, s.size() - below, input, &s, shift});
  }
}

// An input's name in a message.
const char *shown(const char *name) {
  return name ? name : "standard input";
}

// The name of the ELF section of piece p that holds address at, or "".
std::string nameAt(const Piece &p, std::uint64_t at) {
  const std::uint64_t in = (at - p.shift) & (kAddressSpace - 1);
  std::string name;
  for (const ElfName &n : p.from->names) {
    if (n.addr <= in) name = n.name;
  }
  return name;
}

// What is given at each address, as disjoint stretches of the pieces that
// win there, by address.
class Painting {
 public:
  Painting(const std::vector<const char *> &names, Overlap overlap)
      : names_(names), overlap_(overlap) {}

  // Paints p where nothing is painted yet; what is painted already wins,
  // after the checks that -overlap asks for where the two meet.
  Fault paint(const Piece &p) {
    const std::uint64_t end = p.addr + p.size;
    auto it = painted_.upper_bound(p.addr);
    if (it != painted_.begin() && std::prev(it)->second.end > p.addr) --it;
    std::uint64_t at = p.addr;
    for (; it != painted_.end() && it->first < end; ++it) {
      const Stretch &s = it->second;
      const std::uint64_t from = std::max(at, it->first), to = std::min(end, s.end);
      if (from < to) {
        if (Fault f = meet(s.piece, p, from, to)) return f;
      }
      if (at < it->first) add(p, at, it->first);
      at = std::max(at, s.end);
    }
    if (at < end) add(p, at, end);
    return {};
  }

  // The painted stretches as runs of bytes, by address.
  std::vector<Section> sections() const {
    std::vector<Section> out;
    for (const auto &[addr, s] : painted_) {
      const Piece &p = s.piece;
      Section run;
      run.addr = static_cast<std::uint32_t>(addr);
      run.from = p.data + (addr - p.addr);
      run.length = static_cast<std::size_t>(s.end - addr);
      run.input = p.input;
      // The ELF sections whose bytes these are, found where the input gave
      // them, each from where it begins here.
      const std::uint64_t in = (addr - p.shift) & (kAddressSpace - 1), inEnd = in + run.length;
      const std::vector<ElfName> &names = p.from->names;
      for (std::size_t k = 0; k < names.size(); ++k) {
        const std::uint64_t next = k + 1 < names.size() ? names[k + 1].addr : endOf(*p.from);
        if (next <= in || names[k].addr >= inEnd) continue;
        const std::uint64_t start = std::max<std::uint64_t>(names[k].addr, in);
        run.names.push_back(
            {names[k].name, static_cast<std::uint32_t>((start + p.shift) & (kAddressSpace - 1))});
      }
      out.push_back(std::move(run));
    }
    return out;
  }

 private:
  struct Stretch {
    std::uint64_t end;
    Piece piece;
  };

  void add(const Piece &p, std::uint64_t from, std::uint64_t to) {
    Piece part = p;
    part.addr = from;
    part.data = p.data + (from - p.addr);
    part.size = static_cast<std::size_t>(to - from);
    painted_.emplace(from, Stretch{to, part});
  }

  // Where a, painted first, and b meet at [from, to).
  Fault meet(const Piece &a, const Piece &b, std::uint64_t from, std::uint64_t to) const {
    if (overlap_ == Overlap::first || overlap_ == Overlap::last) return {};
    const unsigned char *x = a.data + (from - a.addr), *y = b.data + (from - b.addr);
    const auto n = static_cast<std::size_t>(to - from);
    const auto differ = std::mismatch(x, x + n, y).first;
    if (overlap_ == Overlap::same && differ == x + n) return {};
    // Named in the order the inputs were given, with their sections where
    // they first differ, or where they meet.
    const Piece &one = a.input < b.input ? a : b, &two = a.input < b.input ? b : a;
    Fault f = fault(overlap_ == Overlap::error ? Fault::inputsOverlap : Fault::inputsDiffer);
    f.value = from;
    f.other = to - 1;
    f.at = overlap_ == Overlap::error ? from : from + static_cast<std::uint64_t>(differ - x);
    f.section = nameAt(one, f.at);
    f.otherSection = nameAt(two, f.at);
    f.otherFile = shown(names_[two.input]);
    failed_ = one.input;
    return f;
  }

  const std::vector<const char *> &names_;
  Overlap overlap_;
  std::map<std::uint64_t, Stretch> painted_;

 public:
  mutable std::size_t failed_ = 0;  // the input a fault names first
};

}  // namespace

Fault loadInputs(const ReadOptions &options, Image &image, const char *&fname) {
  const std::vector<InputOptions> &inputs = options.inputs;
  image = Image();
  if (inputs.size() == 1 && inputs[0].offset == 0) {
    fname = inputs[0].name;
    return load(fname, inputs[0].load, image);
  }
  std::vector<Image> parts(inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    fname = inputs[k].name;
    if (Fault f = load(fname, inputs[k].load, parts[k])) return f;
  }
  return merge(std::move(parts), options, image, fname);
}

Fault merge(std::vector<Image> parts, const ReadOptions &options, Image &image,
            const char *&fname) {
  const std::vector<InputOptions> &inputs = options.inputs;
  image = Image();
  image.names.reserve(inputs.size());
  for (const InputOptions &in : inputs) image.names.push_back(in.name);
  // The byte order and the entry are the first input's that gives one; two
  // that differ must be told which.
  const std::size_t none = inputs.size();
  std::size_t entered = none, ordered = none;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Image &p = parts[k];
    const std::uint32_t entry = p.entry + inputs[k].offset;
    if (p.hasOrder && ordered == none) {
      ordered = k;
      image.hasOrder = true;
      image.bigEndian = p.bigEndian;
    } else if (p.hasOrder && p.bigEndian != image.bigEndian && options.order == Order::input) {
      fname = inputs[ordered].name;
      Fault f = fault(Fault::twoOrders);
      f.otherFile = shown(inputs[k].name);
      return f;
    }
    if (p.hasEntry && entered == none) {
      entered = k;
      image.entered = k;
      image.hasEntry = true;
      image.entry = entry;
    } else if (p.hasEntry && entry != image.entry && !options.entryGiven) {
      fname = inputs[entered].name;
      Fault f = fault(Fault::twoEntries);
      f.value = image.entry;
      f.other = entry;
      f.otherFile = shown(inputs[k].name);
      return f;
    }
  }
  image.format = parts[0].format;
  image.fill = options.fill;
  // Each input's pieces painted in turn, those that win first: the first
  // input's, or with -overlap last the last one's.
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::size_t at = pieces.size();
    piecesOf(parts[k], k, inputs[k].offset, pieces);
    for (std::size_t i = at; i < pieces.size(); ++i) pieces[i].input = k;
  }
  if (options.overlap == Overlap::last) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &a, const Piece &b) { return a.input > b.input; });
  }
  Painting painting(image.names, options.overlap);
  for (const Piece &p : pieces) {
    if (Fault f = painting.paint(p)) {
      fname = inputs[painting.failed_].name;
      return f;
    }
  }
  image.sections = painting.sections();
  image.parts = std::move(parts);
  fname = inputs[0].name;
  if (image.sections.empty()) return fault(Fault::noBytes);
  return {};
}

}  // namespace image
}  // namespace kel
