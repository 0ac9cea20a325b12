// The memory map as an SVG picture: an address axis on the left, a box for
// each section, sections that overlap side by side in red, gaps hatched, and
// the entry address marked.
#include <algorithm>
#include <cmath>

#include "kelinfo.h"

namespace kelinfo {
namespace {

constexpr double kLeft = 118, kLane = 260, kTopEdge = 84;
constexpr std::size_t kMaxLanes = 4;
// Roughly the width of one character of the picture's 12-pixel monospace.
constexpr double kCharWidth = 7.2;

// A size for people: bytes up to 10 KiB, then KiB, MiB or GiB.
std::string sizeText(uint64_t bytes) {
  if (bytes < 10240) return bytesText(bytes);
  const char *const units[] = {"KiB", "MiB", "GiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 2) v /= 1024, ++u;
  return format("%.1f %s", v, units[u]);
}

// An address on the axis: one past the top of memory has nine digits.
std::string addressText(uint64_t a) {
  return format(a < kTop ? "0x%08llx" : "0x%09llx", static_cast<unsigned long long>(a));
}

// Where addresses stand on the picture's vertical axis. The axis is cut at
// every section's start and end into stretches, each a gap or covered by
// sections. When the smallest covered stretch gets room for its label with
// the span drawn to scale, it is; otherwise each covered stretch gets a
// height that grows with the logarithm of its size, and each gap a short
// one, so that 16 bytes and 1 MiB, 4 GiB apart, both read.
class Axis {
 public:
  static constexpr double kMinBox = 30;  // room for a box's two lines
  static constexpr double kMaxLinear = 720;
  static constexpr double kGap = 40;  // a gap cut short

  // The axis of runs, reaching out to address `also` (the entry address)
  // when it lies beyond them.
  Axis(const std::vector<Run> &runs, double top, const uint64_t *also) {
    for (const Run &run : runs) {
      points_.push_back(run.start);
      points_.push_back(run.end);
      if (run.section < 0) gaps_.push_back(run.start);
    }
    const uint64_t lo = runs.front().start;
    const uint64_t hi = *std::max_element(points_.begin(), points_.end());
    if (also && *also < lo) gaps_.insert(gaps_.begin(), *also);
    if (also && *also > hi) gaps_.push_back(hi);
    if (also && (*also < lo || *also > hi)) points_.push_back(*also);
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
    place(top);
  }

  bool linear() const { return linear_; }
  const std::vector<uint64_t> &points() const { return points_; }
  double at(std::size_t i) const { return y_[i]; }
  double bottom() const { return y_.back(); }
  bool gap(std::size_t i) const {
    return std::binary_search(gaps_.begin(), gaps_.end(), points_[i]);
  }

  // The height of address a, within its stretch in proportion.
  double of(uint64_t a) const {
    if (a <= points_.front()) return y_.front();
    if (a >= points_.back()) return y_.back();
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(points_.begin(), points_.end(), a) -
                                 points_.begin()) -
        1;
    const double f =
        static_cast<double>(a - points_[i]) / static_cast<double>(points_[i + 1] - points_[i]);
    return y_[i] + f * (y_[i + 1] - y_[i]);
  }

 private:
  // The height of each point, from top down.
  void place(double top) {
    uint64_t smallest = ~uint64_t{0};
    std::size_t covered = 0;
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
      if (gap(i)) continue;
      smallest = std::min(smallest, points_[i + 1] - points_[i]);
      ++covered;
    }
    const double span = static_cast<double>(points_.back() - points_.front());
    linear_ = span * kMinBox <= kMaxLinear * static_cast<double>(smallest);
    const double target =
        std::min(kMaxLinear, std::max(150.0, 60.0 * static_cast<double>(covered)));
    const double scale = std::max(target / span, kMinBox / static_cast<double>(smallest));
    y_.push_back(top);
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
      const double len = static_cast<double>(points_[i + 1] - points_[i]);
      const double growth = std::log2(len / static_cast<double>(smallest));
      double h = len * scale;
      if (!linear_ && gap(i)) {
        h = std::min(kGap, std::max(kGap / 2, kGap / 2 + 4 * growth));
      } else if (!linear_) {
        h = kMinBox + 16 * growth;
      }
      y_.push_back(y_.back() + h);
    }
  }

  std::vector<uint64_t> points_;
  std::vector<uint64_t> gaps_;  // the starts of the gaps, ascending
  std::vector<double> y_;       // the height of each point
  bool linear_ = true;
};

// What the parts of the picture share.
struct Picture {
  std::FILE *f;
  const SectionWalk &r;
  std::vector<Run> runs;
  std::vector<Overlap> partners;
  std::vector<std::size_t> lane;  // each section's
  double right = 0;               // the right edge of the last lane
  std::optional<Axis> axis;       // none without sections
};

// Sections that overlap go in lanes beside each other, the first free one.
void placeLanes(Picture &p) {
  p.lane.assign(p.r.sections.size(), 0);
  std::vector<uint64_t> laneEnds;
  for (const Run &run : p.runs) {
    if (run.section < 0) continue;
    std::size_t l = 0;
    while (l < laneEnds.size() && laneEnds[l] > run.start) ++l;
    if (l == laneEnds.size() && l < kMaxLanes) laneEnds.push_back(0);
    l = std::min(l, laneEnds.size() - 1);
    laneEnds[l] = std::max(laneEnds[l], run.end);
    p.lane[static_cast<std::size_t>(run.section)] = l;
  }
  const double lanes = static_cast<double>(std::max<std::size_t>(laneEnds.size(), 1));
  p.right = kLeft + lanes * kLane;
}

void svgText(std::FILE *f, const char *text) {
  putText(f, text, Markup::xml);
}

// The document's head, the title and the line under it.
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
}

// A line that breaks the axis across a gap cut short.
void zigzag(std::FILE *f, double from, double to, double y) {
  std::fprintf(f, "<polyline fill=\"none\" stroke=\"#888\" points=\"");
  for (double x = from; x < to + 4; x += 4) {
    std::fprintf(f, "%.1f,%.1f ", std::min(x, to), y + (static_cast<long>(x / 4) % 2 ? 3 : -3));
  }
  std::fprintf(f, "\"/>\n");
}

// Gaps, hatched, and cut short with a zigzag when the axis is not to scale.
void writeGaps(const Picture &p) {
  std::FILE *f = p.f;
  const Axis &axis = *p.axis;
  std::fprintf(
      f,
      "<defs><pattern id=\"hatch\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" "
      "stroke=\"#ddd\" stroke-width=\"3\"/></pattern></defs>\n<g class=\"gaps\">\n");
  const std::vector<uint64_t> &pts = axis.points();
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    if (!axis.gap(i)) continue;
    const double y0 = axis.at(i), y1 = axis.at(i + 1);
    std::fprintf(f,
                 "<rect class=\"gap\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"url(#hatch)\" stroke=\"#bbb\" stroke-dasharray=\"4 3\"/>\n",
                 kLeft + 4, y0, p.right - kLeft - 8, y1 - y0);
    // The label, with the zigzag of a gap cut short on both sides of it.
    const std::string label = "gap, " + sizeText(pts[i + 1] - pts[i]);
    const double mid = (y0 + y1) / 2, centre = (kLeft + p.right) / 2;
    const double half = static_cast<double>(label.size()) * kCharWidth / 2 + 6;
    if (!axis.linear()) {
      zigzag(f, kLeft - 16, centre - half, mid);
      zigzag(f, centre + half, p.right, mid);
    }
    if (y1 - y0 >= 16) {
      std::fprintf(f,
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%s</text>\n",
                   centre, mid + 4, label.c_str());
    }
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

void writeSection(const Picture &p, const Run &run) {
  const uint32_t k = static_cast<uint32_t>(run.section);
  const FoundSection &s = p.r.sections[k];
  const bool overlaps =
      std::binary_search(p.partners.begin(), p.partners.end(), Overlap{k, 0},
                         [](const Overlap &a, const Overlap &b) { return a.first < b.first; });
  const char *fill = overlaps ? "#f6c9c4" : s.key ? "#e3d7f3" : "#cfe3f6";
  const char *stroke = overlaps ? "#c0392b" : s.key ? "#6a4c93" : "#2f6497";
  const double x = kLeft + static_cast<double>(p.lane[k]) * kLane + 4;
  const double y0 = p.axis->of(run.start), y1 = p.axis->of(run.end);
  const std::string m = marks(p.r, p.partners, k, ", ");
  std::fprintf(p.f,
               "<g><title>section %u: 0x%08x-0x%08x, %u bytes, at word %u%s%s</title>\n"
               "<rect class=\"section%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
               "rx=\"3\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\"%s/>\n",
               k, s.addr, s.addr + (s.bytes - 1), s.bytes, s.word, m.empty() ? "" : "; ", m.c_str(),
               overlaps ? " overlap" : "", x, y0, kLane - 8, y1 - y0, fill, stroke,
               static_cast<long>(k) == p.r.entry ? "2.5" : "1.2",
               s.cut ? " stroke-dasharray=\"6 3\"" : "");
  std::fprintf(p.f,
               "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">section %u%s%s</text>\n"
               "<text x=\"%.1f\" y=\"%.1f\">0x%08x, %s</text></g>\n",
               x + 8, y0 + 15, k, m.empty() ? "" : " \xc2\xb7 ", m.c_str(), x + 8, y0 + 28, s.addr,
               sizeText(s.bytes).c_str());
}

// The entry address of a table, on the axis and across the sections.
void writeEntry(const Picture &p, uint32_t e) {
  const double y = p.axis->of(e);
  const double right = p.right;
  const char *colour = p.r.entry >= 0 ? "#d35400" : "#c0392b";
  std::fprintf(p.f,
               "<g class=\"entry\"><title>entry 0x%08x</title>\n"
               "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
               "stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n"
               "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"%s\"/>\n"
               "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">entry 0x%08x%s</text></g>\n",
               e, kLeft - 8, y, right, y, colour, right, y, right + 12, y - 6, right + 12, y + 6,
               colour, right + 16, y + 4, colour, e, p.r.entry >= 0 ? "" : ", in no section");
}

}  // namespace

void writeSvg(std::FILE *f, const SectionWalk &r, const char *name) {
  Picture p{f, r, runsOf(r), partnersOf(r), {}, 0, std::nullopt};
  placeLanes(p);
  const uint64_t entry = r.entryWord.value_or(0);
  if (!p.runs.empty()) p.axis.emplace(p.runs, kTopEdge, r.entryWord ? &entry : nullptr);
  writeHead(p, name);
  if (!p.axis) {
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#555\">no sections</text>\n</svg>\n", kLeft,
                 kTopEdge + 14);
    return;
  }
  std::fprintf(f, "<text x=\"12\" y=\"62\" fill=\"#555\">%s</text>\n",
               p.axis->linear()
                   ? "addresses to scale"
                   : "heights grow with the logarithm of the size; long gaps cut short");
  writeGaps(p);
  writeAxis(p);
  std::fprintf(f, "<g class=\"sections\">\n");
  for (const Run &run : p.runs) {
    if (run.section >= 0) writeSection(p, run);
  }
  std::fprintf(f, "</g>\n");
  if (r.entryWord) writeEntry(p, *r.entryWord);
  std::fprintf(f, "</svg>\n");
}

}  // namespace kelinfo
