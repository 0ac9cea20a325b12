// The memory map as an SVG picture: an address axis on the left, a box for
// each section, sections that overlap side by side in red, gaps hatched, the
// entry address marked. Past kMaxItems boxes and gaps, runs of small sections
// are drawn as one box each, so that the picture stays small.
#include <algorithm>
#include <cmath>

#include "kelinfo.h"

namespace kel::info {
namespace {

constexpr double kLeft = 118, kLane = 300, kTopEdge = 84;
constexpr std::size_t kMaxLanes = 4;
// The picture's 12-pixel monospace: the advance of a character (0.602 em),
// and how far its letters reach above and below the baseline, rounded up.
constexpr double kCharWidth = 7.25, kAscent = 9.5, kDescent = 3;
// A box's two lines of label, from its top edge, and its room for them.
constexpr double kLine1 = 14, kLine2 = 27;
constexpr double kLabelInset = 8;
constexpr std::size_t kBoxChars =
    static_cast<std::size_t>((kLane - 8 - 2 * kLabelInset) / kCharWidth);
// Boxes and gaps drawn at most: a picture of a few MB however many sections.
constexpr std::size_t kMaxItems = 2000;

// A size for people: bytes up to 10 KiB, then KiB, MiB or GiB.
std::string sizeText(uint64_t bytes) {
  if (bytes < 10240) return bytesText(bytes);
  const char *const units[] = {"KiB", "MiB", "GiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 2) v /= 1024, ++u;
  return format("%.1f %s", v, units[u]);
}

// An address on the axis: the one past the top of memory has no eight digits.
std::string addressText(uint64_t a) {
  return a < kTop ? format("0x%08llx", static_cast<unsigned long long>(a)) : "top of memory";
}

// What a box stands for: a section, the part of a wrapping section on from
// address 0, or a run of small sections with the gaps between them.
struct Box {
  uint64_t start, end;
  long section;              // -1 for a run
  bool wrapped;              // the part on from address 0
  uint32_t count;            // the sections of a run
  bool entry, overlap, cut;  // of a run: of any of its sections
  std::size_t lane;
};

// Each section's range as a box, or two when it wraps on from address 0, in
// the order of their addresses.
std::vector<Box> partsOf(const SectionWalk &r, const std::vector<Partners> &partners) {
  std::vector<Box> parts;
  for (uint32_t k = 0; k < r.sections.size(); ++k) {
    const FoundSection &s = r.sections[k];
    const uint64_t end = rangeEnd(s);
    const Box b{s.addr,
                std::min(end, kTop),
                k,
                false,
                1,
                static_cast<long>(k) == r.entry,
                partners[k].count > 0,
                s.cut,
                0};
    parts.push_back(b);
    if (end > kTop) {
      parts.push_back(b);
      parts.back().start = 0;
      parts.back().end = end - kTop;
      parts.back().wrapped = true;
    }
  }
  std::sort(parts.begin(), parts.end(), [](const Box &a, const Box &b) {
    return a.start != b.start ? a.start < b.start : a.section < b.section;
  });
  return parts;
}

// How parts are joined into boxes: a box takes a run of up to `most` parts
// under `small` bytes each, with gaps under `small` between them, and past
// `most` any small part that overlaps it. A small of 0 joins none.
struct Grouping {
  uint64_t small;
  std::size_t most;
};

// How many boxes and gaps the grouping gives; the boxes go to out when it
// is given.
std::size_t group(const std::vector<Box> &parts, Grouping g, std::vector<Box> *out) {
  std::size_t items = 0;
  std::size_t run = 0;  // the parts of the last box, while it may take the next small one
  uint64_t reach = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Box &p = parts[i];
    const bool isSmall = p.end - p.start < g.small;
    const bool gap = i > 0 && p.start > reach;
    // A box full takes no more, but for parts that overlap it: boxes that
    // stand on one another would hide their labels.
    const bool full = run >= g.most && p.start >= reach;
    if (run > 0 && !full && isSmall && (!gap || p.start - reach < g.small)) {
      ++run;
      if (out) {
        Box &b = out->back();
        b.end = std::max(b.end, p.end);
        b.section = -1;
        ++b.count;
        b.entry = b.entry || p.entry;
        b.overlap = b.overlap || p.overlap;
        b.cut = b.cut || p.cut;
      }
    } else {
      items += gap ? 2 : 1;
      if (out) out->push_back(p);
      run = isSmall ? 1 : 0;
    }
    reach = std::max(reach, p.end);
  }
  return items;
}

// Where addresses stand on the picture's vertical axis. Every box's start
// and end cut the axis into stretches, each a gap or covered by boxes. The
// axis is drawn to scale when that gives the smallest box room for its
// label, each gap room for its own, and a gap that holds the entry address
// room for both. Otherwise each covered stretch gets a height that grows with
// the logarithm of its size, and each gap a short one, so that 16 bytes and
// 1 MiB, 4 GiB apart, can both be read.
class Axis {
 public:
  static constexpr double kMinBox = 34;  // room for a box's two lines
  static constexpr double kMinGap = 18;  // for a gap's label
  static constexpr double kEntryGap = 44;
  static constexpr double kMaxLinear = 720;
  static constexpr double kGap = 40;  // a gap cut short

  // The axis of boxes (by start), reaching out to the address `stray` (an
  // entry address in no section) when it lies beyond them.
  Axis(const std::vector<Box> &boxes, double top, const uint32_t *stray) {
    uint64_t reach = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      points_.push_back(boxes[i].start);
      points_.push_back(boxes[i].end);
      if (i > 0 && boxes[i].start > reach) gaps_.push_back(reach);
      reach = std::max(reach, boxes[i].end);
    }
    const uint64_t lo = boxes.front().start, hi = reach;
    if (stray && *stray < lo) gaps_.insert(gaps_.begin(), *stray);
    if (stray && *stray > hi) gaps_.push_back(hi);
    if (stray && (*stray < lo || *stray > hi)) points_.push_back(*stray);
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
    if (stray) {
      const std::size_t i = stretchOf(*stray);
      if (i + 1 < points_.size() && gap(i)) entryGap_ = i;
    }
    place(top);
  }

  bool linear() const { return linear_; }
  const std::vector<uint64_t> &points() const { return points_; }
  double at(std::size_t i) const { return y_[i]; }
  double bottom() const { return y_.back(); }
  bool gap(std::size_t i) const {
    return std::binary_search(gaps_.begin(), gaps_.end(), points_[i]);
  }
  // The gap stretch that holds the stray entry address, or kNone.
  std::size_t entryGap() const { return entryGap_; }

  // The height of address a, within its stretch in proportion.
  double of(uint64_t a) const {
    if (a <= points_.front()) return y_.front();
    if (a >= points_.back()) return y_.back();
    const std::size_t i = stretchOf(a);
    const double f =
        static_cast<double>(a - points_[i]) / static_cast<double>(points_[i + 1] - points_[i]);
    return y_[i] + f * (y_[i + 1] - y_[i]);
  }

  // The height of an entry address, which stands inside a gap that holds it,
  // clear of its edges: there it would look like the end of the box above.
  double entryAt(uint64_t e) const {
    if (entryGap_ == kNone) return of(e);
    const double y0 = y_[entryGap_], y1 = y_[entryGap_ + 1];
    if (linear_) return std::min(std::max(of(e), y0 + 6), y1 - 6);
    const bool early = e - points_[entryGap_] < (points_[entryGap_ + 1] - points_[entryGap_]) / 2;
    return early ? y0 + 10 : y1 - 10;
  }

  static constexpr std::size_t kNone = ~std::size_t{0};

 private:
  std::size_t stretchOf(uint64_t a) const {
    return static_cast<std::size_t>(std::upper_bound(points_.begin(), points_.end(), a) -
                                    points_.begin()) -
           1;
  }

  // The height of each point, from top down.
  void place(double top) {
    uint64_t smallest = ~uint64_t{0};
    double scale = 0;  // what the boxes, the gaps and the entry need at least, per byte
    std::size_t covered = 0;
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
      const uint64_t len = points_[i + 1] - points_[i];
      const double need = !gap(i) ? kMinBox : i == entryGap_ ? kEntryGap : kMinGap;
      scale = std::max(scale, need / static_cast<double>(len));
      if (gap(i)) continue;
      smallest = std::min(smallest, len);
      ++covered;
    }
    const double span = static_cast<double>(points_.back() - points_.front());
    const double target =
        std::min(kMaxLinear, std::max(150.0, 60.0 * static_cast<double>(covered)));
    scale = std::max(scale, target / span);
    linear_ = span * scale <= kMaxLinear;
    y_.push_back(top);
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
      const double len = static_cast<double>(points_[i + 1] - points_[i]);
      const double growth = std::log2(len / static_cast<double>(smallest));
      double h = len * scale;
      if (!linear_ && gap(i)) {
        h = std::min(kGap, std::max(kGap / 2, kGap / 2 + 4 * growth));
        if (i == entryGap_) h = kEntryGap;
      } else if (!linear_) {
        h = kMinBox + 16 * growth;
      }
      y_.push_back(y_.back() + h);
    }
  }

  std::vector<uint64_t> points_;
  std::vector<uint64_t> gaps_;  // the starts of the gaps, ascending
  std::vector<double> y_;       // the height of each point
  std::size_t entryGap_ = kNone;
  bool linear_ = true;
};

// A line of text on the picture, by its baseline.
struct Label {
  double x, y;
  std::string text;

  double width() const { return static_cast<double>(textLength(text)) * kCharWidth; }
};

// What the parts of the picture share.
struct Picture {
  std::FILE *f;
  const SectionWalk &r;
  const Likeness *names;
  std::vector<Partners> partners;
  std::vector<Box> boxes;
  uint64_t small = 0;            // the runs of sections under this many bytes are one box
  double right = 0;              // the right edge of the last lane
  std::optional<Axis> axis;      // none without sections
  std::vector<Label> labels;     // those drawn so far, which the entry line goes round
  std::optional<double> entryY;  // the height of a table's entry address
};

void svgText(std::FILE *f, const std::string &text) {
  putText(f, text.c_str(), Markup::xml);
}

void writeLabel(Picture &p, const Label &l, const char *attributes) {
  std::fprintf(p.f, "<text x=\"%.1f\" y=\"%.1f\"%s>", l.x, l.y, attributes);
  svgText(p.f, l.text);
  std::fprintf(p.f, "</text>\n");
  p.labels.push_back(l);
}

// Boxes that overlap go in lanes beside each other, the first free one.
void placeLanes(Picture &p) {
  std::vector<uint64_t> laneEnds;
  for (Box &b : p.boxes) {
    std::size_t l = 0;
    while (l < laneEnds.size() && laneEnds[l] > b.start) ++l;
    if (l == laneEnds.size() && l < kMaxLanes) laneEnds.push_back(0);
    l = std::min(l, laneEnds.size() - 1);
    laneEnds[l] = std::max(laneEnds[l], b.end);
    b.lane = l;
  }
  const double lanes = static_cast<double>(std::max<std::size_t>(laneEnds.size(), 1));
  p.right = kLeft + lanes * kLane;
}

// The document's head, the title and the lines under it.
void writeHead(const Picture &p, const char *name) {
  std::FILE *f = p.f;
  // Room for the entry's label on the right.
  const double width = p.right + 16 + 32 * kCharWidth + 12;
  const double height = (p.axis ? p.axis->bottom() : kTopEdge + 30) + 24;
  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans Mono, monospace\" "
               "font-size=\"12\">\n",
               width, height, width, height);
  std::fprintf(f, "<title>memory map of ");
  svgText(f, name);
  std::fprintf(f, "</title>\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  std::fprintf(f, "<text x=\"12\" y=\"24\" font-size=\"15\" font-weight=\"bold\">memory map of ");
  svgText(f, name);
  std::fprintf(f, "</text>\n<text x=\"12\" y=\"44\">%s, %zu section%s", layoutName(p.r),
               p.r.sections.size(), p.r.sections.size() == 1 ? "" : "s");
  if (p.r.entryWord) std::fprintf(f, ", entry 0x%08x", *p.r.entryWord);
  std::fprintf(f, "</text>\n");
  if (!p.axis) return;
  std::fprintf(f, "<text x=\"12\" y=\"62\" fill=\"#555\">%s</text>\n",
               p.axis->linear()
                   ? "addresses to scale"
                   : "heights grow with the logarithm of the size; long gaps cut short");
  if (p.small) {
    std::fprintf(f,
                 "<text x=\"12\" y=\"80\" fill=\"#555\">runs of sections under %s, with the "
                 "gaps between them, in one box</text>\n",
                 sizeText(p.small).c_str());
  }
}

// A line that breaks the axis across a gap cut short.
void zigzag(std::FILE *f, double from, double to, double y) {
  std::fprintf(f, "<polyline fill=\"none\" stroke=\"#888\" points=\"");
  for (double x = from; x < to + 4; x += 4) {
    std::fprintf(f, "%.1f,%.1f ", std::min(x, to), y + (static_cast<long>(x / 4) % 2 ? 3 : -3));
  }
  std::fprintf(f, "\"/>\n");
}

// The room for the label of a gap from y0 to y1. Where the entry line at ye
// crosses the gap, the label takes the side with more room if a line of text
// fits there; otherwise it takes all of it and the entry line goes round it.
std::pair<double, double> roomIn(double y0, double y1, const double *ye) {
  const double top = y0 + 1, bottom = y1 - 1;
  if (!ye) return {top, bottom};
  const double above = *ye - 3 - top, below = bottom - (*ye + 3);
  if (std::max(above, below) < kAscent + kDescent) return {top, bottom};
  return above >= below ? std::make_pair(top, *ye - 3) : std::make_pair(*ye + 3, bottom);
}

// Gaps, hatched, and cut short with a zigzag when the axis is not to scale.
// With an image that names its sections, a gap it leaves too is marked so,
// and one where it holds bytes drawn in red with their names.
void writeGaps(Picture &p) {
  std::FILE *f = p.f;
  const Axis &axis = *p.axis;
  std::fprintf(
      f,
      "<defs><pattern id=\"hatch\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" "
      "stroke=\"#ddd\" stroke-width=\"3\"/></pattern>"
      "<pattern id=\"held\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" "
      "stroke=\"#f3d3cf\" stroke-width=\"3\"/></pattern></defs>\n<g class=\"gaps\">\n");
  const std::vector<uint64_t> &pts = axis.points();
  const double width = p.right - kLeft - 8, centre = (kLeft + p.right) / 2;
  // Room for a zigzag on each side of a label, or a margin.
  const std::size_t chars =
      static_cast<std::size_t>((width - (axis.linear() ? 16 : 24)) / kCharWidth);
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    if (!axis.gap(i)) continue;
    const double y0 = axis.at(i), y1 = axis.at(i + 1);
    std::vector<std::string> lines = {"gap, " + sizeText(pts[i + 1] - pts[i])};
    bool held = false;  // the image holds bytes that the table leaves out here
    if (p.names) {
      held = elfNames(*p.names, pts[i], pts[i + 1]).count > 0;
      lines.push_back(gapNote(*p.names, pts[i], pts[i + 1], kBoxChars));
    }
    std::fprintf(f,
                 "<g class=\"gap\"><rect class=\"gap\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                 "height=\"%.1f\" fill=\"url(#%s)\" stroke=\"%s\" stroke-dasharray=\"4 3\"/>\n",
                 kLeft + 4, y0, width, y1 - y0, held ? "held" : "hatch", held ? "#c0392b" : "#bbb");
    const bool entered = p.entryY && i == axis.entryGap();
    const auto [top, bottom] = roomIn(y0, y1, entered ? &*p.entryY : nullptr);
    // Two lines where they fit, else one.
    if (lines.size() == 2 && bottom - top < kAscent + kDescent + 13) {
      lines = {lines[0] + ", " + lines[1]};
    }
    const double block = kAscent + kDescent + 13 * static_cast<double>(lines.size() - 1);
    const double mid = (top + bottom) / 2;
    double widest = 0;
    std::vector<Label> labels;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string text = fitted(lines[k], chars);
      const double w = static_cast<double>(textLength(text)) * kCharWidth;
      widest = std::max(widest, w);
      labels.push_back(
          {centre - w / 2, mid - block / 2 + kAscent + 13 * static_cast<double>(k), text});
    }
    // The zigzag of a gap cut short, on both sides of the label.
    if (!axis.linear()) {
      zigzag(f, kLeft - 16, centre - widest / 2 - 6, mid);
      zigzag(f, centre + widest / 2 + 6, p.right, mid);
    }
    for (const Label &l : labels) writeLabel(p, l, held ? " fill=\"#a93226\"" : " fill=\"#555\"");
    std::fprintf(f, "</g>\n");
  }
  std::fprintf(f, "</g>\n");
}

// The regions behind the sections, each a band across the lanes where it
// meets the axis, named on the right with its use.
void writeRegions(Picture &p, const Regions &regions) {
  std::FILE *f = p.f;
  const Axis &axis = *p.axis;
  const uint64_t lo = axis.points().front(), hi = axis.points().back();
  std::fprintf(f, "<g class=\"regions\">\n");
  double labelled = -100;
  for (std::size_t k = 0; k < regions.regions.size(); ++k) {
    const kel::image::Region &g = regions.regions[k];
    const uint64_t from = std::max(g.origin, lo), to = std::min(g.end(), hi);
    if (from >= to) continue;
    const double y0 = axis.of(from), y1 = axis.of(to);
    const std::string use = g.length
                                ? format("%.2f%% used", static_cast<double>(regions.used[k]) *
                                                            100.0 / static_cast<double>(g.length))
                                : std::string("empty");
    std::fprintf(f, "<g class=\"region\"><title>");
    svgText(f, format("region %s%s%s%s: 0x%08llx-0x%08llx, %s, %s", g.name.c_str(),
                      g.attributes.empty() ? "" : " (", g.attributes.c_str(),
                      g.attributes.empty() ? "" : ")", static_cast<unsigned long long>(g.origin),
                      static_cast<unsigned long long>(g.end() - 1), sizeText(g.length).c_str(),
                      use.c_str()));
    std::fprintf(f,
                 "</title>\n<rect class=\"region\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                 "height=\"%.1f\" fill=\"#f7f1d5\" stroke=\"#a08f3c\" "
                 "stroke-dasharray=\"2 2\"/>\n",
                 kLeft, y0, p.right - kLeft, y1 - y0);
    const double y = std::max(y0 + kAscent + 2, labelled + 13);
    labelled = y;
    std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#7a6a1a\">", p.right + 6, y);
    svgText(f, fitted(g.name, 16) + " " + use);
    std::fprintf(f, "</text></g>\n");
  }
  std::fprintf(f, "</g>\n");
}

// The axis, with each start and end labelled where there is room.
void writeAxis(const Picture &p) {
  std::FILE *f = p.f;
  const Axis &axis = *p.axis;
  const std::vector<uint64_t> &pts = axis.points();
  std::fprintf(f, "<g class=\"axis\" fill=\"#333\">\n");
  std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n",
               kLeft - 8, axis.at(0), kLeft - 8, axis.bottom());
  double labelled = -100;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double y = axis.at(i);
    std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n",
                 kLeft - 13, y, kLeft - 8, y);
    if (y - labelled < 13) continue;
    labelled = y;
    std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 16,
                 y + 4, addressText(pts[i]).c_str());
  }
  std::fprintf(f, "</g>\n");
}

// A box's title, which viewers show on pointing at it, and its two lines.
struct BoxText {
  std::string title, first, second;
};

BoxText sectionText(const Picture &p, const Box &b) {
  const uint32_t k = static_cast<uint32_t>(b.section);
  const FoundSection &s = p.r.sections[k];
  const std::string m = marks(p.r, p.partners[k], k, ", ");
  BoxText t;
  t.title = format("section %u: 0x%08x-0x%08x, %u bytes, at word %u%s%s", k, s.addr,
                   s.addr + (s.bytes - 1), s.bytes, s.word, m.empty() ? "" : "; ", m.c_str());
  std::string where =
      format("0x%08x, %s", static_cast<uint32_t>(b.start), sizeText(s.bytes).c_str());
  if (b.wrapped) {
    where = format("0x%08x, %s of %s", 0u, sizeText(b.end).c_str(), sizeText(s.bytes).c_str());
  }
  t.first = format("section %u", k);
  if (p.names) {
    // The names first, as a firmware's engineer reads the map; the marks after the size.
    const std::string note = sectionNote(*p.names, b.start, b.end, kBoxChars);
    t.title += "; " + note;
    t.first += " \xc2\xb7 " + note;
    t.second = where + (m.empty() ? "" : " \xc2\xb7 " + m);
  } else {
    t.first += m.empty() ? "" : " \xc2\xb7 " + m;
    t.second = where;
  }
  return t;
}

BoxText runText(const Picture &p, const Box &b) {
  std::string m;
  if (b.entry) m += ", entry";
  if (b.cut) m += ", cut";
  if (b.overlap) m += ", overlaps";
  if (!m.empty()) m = " \xc2\xb7 " + m.substr(2);
  BoxText t;
  t.title = format("%u sections at 0x%08x-0x%08x, each under %s, and the gaps between them",
                   b.count, static_cast<uint32_t>(b.start), static_cast<uint32_t>(b.end - 1),
                   sizeText(p.small).c_str());
  t.first = format("%u sections", b.count) + m;
  t.second =
      format("0x%08x, %s", static_cast<uint32_t>(b.start), sizeText(b.end - b.start).c_str());
  return t;
}

void writeBox(Picture &p, const Box &b) {
  const bool run = b.section < 0;
  const bool key = !run && p.r.sections[static_cast<std::size_t>(b.section)].key;
  const char *fill = b.overlap ? "#f6c9c4" : key ? "#e3d7f3" : run ? "#dfe6ee" : "#cfe3f6";
  const char *stroke = b.overlap ? "#c0392b" : key ? "#6a4c93" : run ? "#5b7083" : "#2f6497";
  const double x = kLeft + static_cast<double>(b.lane) * kLane + 4;
  const double y0 = p.axis->of(b.start), y1 = p.axis->of(b.end);
  const BoxText t = run ? runText(p, b) : sectionText(p, b);
  std::fprintf(p.f, "<g><title>");
  svgText(p.f, t.title);
  std::fprintf(p.f,
               "</title>\n<rect class=\"section%s%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
               "height=\"%.1f\" rx=\"3\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\"%s/>\n",
               b.overlap ? " overlap" : "", run ? " run" : "", x, y0, kLane - 8, y1 - y0, fill,
               stroke, b.entry && !run ? "2.5" : "1.2", b.cut ? " stroke-dasharray=\"6 3\"" : "");
  // The lines move below the entry address's line where it would cross
  // them and the box has room.
  double top = y0;
  if (p.entryY) {
    const double ye = *p.entryY;
    const double from = y0 + kLine1 - kAscent, to = y0 + kLine2 + kDescent;
    if (ye >= from - 2 && ye <= to + 2 && y1 - 1 - (ye + 3) >= to - from)
      top = ye + 3 - (from - y0);
  }
  writeLabel(p, {x + kLabelInset, top + kLine1, fitted(t.first, kBoxChars)},
             " font-weight=\"bold\"");
  writeLabel(p, {x + kLabelInset, top + kLine2, fitted(t.second, kBoxChars)}, "");
  std::fprintf(p.f, "</g>\n");
}

// The entry address of a table, on the axis and across the boxes, round
// the labels in its way.
void writeEntry(const Picture &p, uint32_t e, double y) {
  const double right = p.right;
  const char *colour = p.r.entry >= 0 ? "#d35400" : "#c0392b";
  std::fprintf(p.f, "<g class=\"entry\"><title>entry 0x%08x</title>\n", e);
  std::vector<std::pair<double, double>> cuts;
  for (const Label &l : p.labels) {
    if (y >= l.y - kAscent - 1.5 && y <= l.y + kDescent + 1.5) {
      cuts.push_back({l.x - 4, l.x + l.width() + 4});
    }
  }
  std::sort(cuts.begin(), cuts.end());
  double x = kLeft - 8;
  auto segment = [&](double to) {
    if (to <= x) return;
    std::fprintf(p.f,
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                 "stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n",
                 x, y, to, y, colour);
  };
  for (const auto &[from, to] : cuts) {
    segment(std::min(from, right));
    x = std::max(x, to);
  }
  segment(right);
  std::fprintf(p.f,
               "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"%s\"/>\n"
               "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">entry 0x%08x%s</text></g>\n",
               right, y, right + 12, y - 6, right + 12, y + 6, colour, right + 16, y + 4, colour, e,
               p.r.entry >= 0 ? "" : ", in no section");
}

}  // namespace

void writeSvg(std::FILE *f, const SectionWalk &r, const char *name, const Likeness *names,
              const Regions *regions) {
  Picture p{f, r, names, partnersOf(r), {}, 0, 0, std::nullopt, {}, std::nullopt};
  const std::vector<Box> parts = partsOf(r, p.partners);
  // First the smallest size under which sections must be joined, then the
  // fewest parts to a box that keep to kMaxItems: a million sections alike
  // make a thousand boxes, not one.
  Grouping g{0, parts.size()};
  if (group(parts, g, nullptr) > kMaxItems) {
    g.small = 2;
    while (group(parts, g, nullptr) > kMaxItems) g.small *= 2;
    std::size_t lo = 1, hi = parts.size();  // the fewest that will do lies in [lo, hi]
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (group(parts, {g.small, mid}, nullptr) > kMaxItems) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    g.most = lo;
    p.small = g.small;
  }
  group(parts, g, &p.boxes);
  placeLanes(p);
  // The entry address of a table that no section holds.
  const uint32_t *stray = r.entryWord && r.entry < 0 ? &*r.entryWord : nullptr;
  if (!p.boxes.empty()) p.axis.emplace(p.boxes, kTopEdge + (p.small ? 18 : 0), stray);
  writeHead(p, name);
  if (!p.axis) {
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#555\">no sections</text>\n</svg>\n", kLeft,
                 kTopEdge + 14);
    return;
  }
  if (r.entryWord) p.entryY = stray ? p.axis->entryAt(*stray) : p.axis->of(*r.entryWord);
  if (regions) writeRegions(p, *regions);
  writeGaps(p);
  writeAxis(p);
  std::fprintf(f, "<g class=\"sections\">\n");
  for (const Box &b : p.boxes) writeBox(p, b);
  std::fprintf(f, "</g>\n");
  if (r.entryWord) writeEntry(p, *r.entryWord, *p.entryY);
  std::fprintf(f, "</svg>\n");
}

}  // namespace kel::info
