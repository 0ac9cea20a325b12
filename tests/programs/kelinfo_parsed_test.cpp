// kelinfo's JSON and SVG, read back by Python's parsers.
#include <string>
#include <utility>
#include <vector>

#include "imgtools.h"
#include "kelinfo_inputs.h"

namespace {

using kt::kel;
using namespace kelinfo_test;

// Writes the JSON document in argv[1] as one "path value" line per value
// (and "path.count n" per list) to argv[2], and its problems and differences
// as kelinfo prints them on standard error to argv[3].
const char kReadJson[] = R"(import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
flat = open(sys.argv[2], 'w', encoding='utf-8')
def walk(path, v):
    if isinstance(v, dict):
        for k, x in v.items(): walk(path + [k], x)
    elif isinstance(v, list):
        flat.write('%s.count %d\n' % ('.'.join(path), len(v)))
        for i, x in enumerate(v): walk(path + [str(i)], x)
    else:
        flat.write('%s %s\n' % ('.'.join(path), json.dumps(v)))
walk([], d)
said = open(sys.argv[3], 'w', encoding='utf-8')
for p in d['problems']: said.write('kelinfo: word %d: %s\n' % (p['word'], p['text']))
for x in d.get('like', {}).get('differences', []):
    said.write('kelinfo: %s: %s\n' % (d['file'], x['text']))
)";

// What a picture holds, one "what value" line each.
const char kReadSvg[] = R"(import os, sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
rects = [r for r in root.iter(ns + 'rect')]
boxes = [r for r in rects if 'section' in r.get('class', '').split()]
print('boxes', len(boxes))
# A box of a run of sections says how many in its first line.
drawn = 0
for g in root.iter(ns + 'g'):
    r = g.find(ns + 'rect')
    if r is not None and 'section' in r.get('class', '').split():
        first = g.find(ns + 'text').text
        drawn += int(first.split()[0]) if 'run' in r.get('class').split() else 1
print('sections drawn', drawn)
print('red', sum('overlap' in r.get('class').split() for r in boxes))
print('gaps', sum(r.get('class') == 'gap' for r in rects))
print('entry', sum(g.get('class') == 'entry' for g in root.iter(ns + 'g')))
print('title', ascii(root.find(ns + 'title').text))
print('readable', all(float(r.get('height')) >= 28 for r in boxes))
print('height', float(root.get('height')) <= 1200)
print('small', os.path.getsize(sys.argv[1]) < 3000000)
)";

// The geometry of a picture as a renderer of its monospace font lays it
// out: whether every label of a box or gap lies inside it, whether the entry
// line crosses no label, whether an entry line in a gap keeps off its edges,
// whether every axis label is an address of eight digits, whether every gap
// is labelled; then the first line of each box.
const char kCheckSvg[] = R"(import re, sys, xml.etree.ElementTree as ET
sys.stdout.reconfigure(encoding='utf-8')
ADVANCE, UP, DOWN = 7.23, 9.2, 2.9  # DejaVu Sans Mono at 12 px
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
def at(e, *keys): return [float(e.get(k)) for k in keys]
labels, firsts, gapRects = [], [], []
inside = labelled = True
for g in root.iter(ns + 'g'):
    rect = g.find(ns + 'rect')
    kind = rect.get('class', '').split() if rect is not None else []
    if 'section' not in kind and 'gap' not in kind: continue
    x, y, w, h = at(rect, 'x', 'y', 'width', 'height')
    texts = g.findall(ns + 'text')
    for t in texts:
        tx, ty = at(t, 'x', 'y')
        box = (tx, ty - UP, tx + ADVANCE * len(t.text), ty + DOWN)
        labels.append(box)
        if box[0] < x or box[2] > x + w or box[1] < y + 0.6 or box[3] > y + h - 0.6:
            inside = False
            print('outside:', t.text, box, (x, y, w, h))
    if 'gap' in kind:
        gapRects.append((y, y + h))
        labelled = labelled and len(texts) > 0
    else:
        firsts.append(texts[0].text)
clear = edges = True
for g in root.iter(ns + 'g'):
    if g.get('class') != 'entry': continue
    for line in g.findall(ns + 'line'):
        x1, y1, x2, y2 = at(line, 'x1', 'y1', 'x2', 'y2')
        for (a, b, c, d) in labels:
            if b <= y1 <= d and x1 < c and x2 > a:
                clear = False
                print('crosses:', (x1, y1, x2), (a, b, c, d))
        for (top, bottom) in gapRects:
            if top < y1 < bottom and min(y1 - top, bottom - y1) < 4: edges = False
ticks = all(re.fullmatch('0x[0-9a-f]{8}|top of memory', t.text)
            for g in root.iter(ns + 'g') if g.get('class') == 'axis'
            for t in g.findall(ns + 'text'))
print('inside', inside)
print('clear', clear)
print('edges', edges)
print('ticks', ticks)
print('labelled', labelled)
for f in firsts: print('box', f)
)";

class Parsed : public testing::Test {
 protected:
  void SetUp() override {
    if (!kt::have("python3")) GTEST_SKIP() << "python3 is not installed (.ci/run installs it)";
  }
  // The "what value" lines that a Python script prints, run on file.
  std::string python(const char *script, const std::string &file, const std::string &more = "") {
    box.write("read.py", script);
    if (kt::sh(box, "python3 read.py '" + file + "' " + more + " > parsed.txt 2>&1") != 0) {
      ADD_FAILURE() << box.read("parsed.txt");
      return "";
    }
    return box.read("parsed.txt");
  }
  kt::Sandbox box;
};

// The value on the line of a report or listing that starts with key.
std::string valueOf(const std::string &text, const std::string &key) {
  const std::size_t at = text.find("\n" + key);
  if (at == std::string::npos && text.rfind(key, 0) != 0) return "<none>";
  const std::size_t from = (at == std::string::npos ? 0 : at + 1) + key.size();
  std::string v = text.substr(from, text.find('\n', from) - from);
  return v.erase(0, v.find_first_not_of(' '));
}

TEST_F(Parsed, JsonHoldsWhatTheTextReportHolds) {
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    const char *items;               // the text report's count line and the JSON list
    std::vector<std::string> holds;  // "path value" lines of the JSON
  };
  const Row rows[] = {
      {"table",
       {},
       kTwoSections,
       "sections",
       {"layout \"boot table\"", "loadAddress 4096", "wordCount 10", "entryWord 8196",
        "sections.0.word 1", "sections.0.address 4096", "sections.0.byteCount 4",
        "sections.0.last 4099", "sections.1.address 8192", "sections.1.payloadWords 2",
        "sections.1.key false", "sections.1.cut false", "entrySection 1", "closingZeros.0 8",
        "wordsAfter 1"}},
      {"keyed_image_with_problems",
       {},
       kel(0x800, keyed(0x1000, 0x2000)),
       "sections",
       {"layout \"keyed boot image\"", "sections.1.key true", "sections.1.byteCount 528",
        "problems.0.word 137"}},
      {"stream_closed_by_one_zero",
       {"-stream"},
       kel(0x1000, {4, 0x1000, 0xa, 0, 5}),
       "sections",
       {"layout \"section stream\"", "entryWord null", "entrySection 0", "closingZeros.count 1",
        "closingZeros.0 3", "wordsAfter null"}},
      {"overlap",
       {},
       kel(0, {0x1000, 8, 0x1000, 1, 2, 8, 0x1004, 3, 4, 0}),
       "sections",
       {"problems.0.word 5",
        "problems.0.text \"section 1 overlaps section 0 at 0x00001004-0x00001007\""}},
      {"blocks",
       {"-blocks"},
       kel(0, {0x0008974b, 0x12345678, 0x0008864a, 0x9abcdef1, 0x0010ffef}),
       "blocks",
       {"layout \"checksummed blocks\"", "blocks.0.verifies true", "blocks.1.word 2",
        "blocks.1.size 8", "blocks.1.checksum 34378", "blocks.1.sum 1", "blocks.1.verifies false",
        "blocks.2.cut true", "blocks.2.sum null"}},
      {"packets",
       {"-packets"},
       kel(0xa, {12, 0xa, 0xb, 16, 0xd}),
       "packets",
       {"layout \"packet stream\"", "loadAddress 10", "packets.0.length 12",
        "packets.0.payloadWords 2", "packets.0.file \"pkt00.kel\"", "packets.1.cut true"}},
      {"like",
       {"-be", "-like", "image.hex"},
       kel(0x1000, with(kImageTable, 4, 0x556677ff)),
       "sections",
       {"like.image \"image.hex\"", "like.byteOrder \"big-endian\"", "like.entry 4100",
        "like.differences.count 1", "like.differences.0.kind \"differs\"",
        "like.differences.0.start 4100", "like.differences.0.last 4103",
        "like.differences.0.table 1432778751", "like.differences.0.image 1432778632"}},
      {"regions",
       {"-regions", "m.ld"},
       kTwoSections,
       "sections",
       {"regions.file \"m.ld\"", "regions.regions.count 2", "regions.regions.0.name \"FLASH\"",
        "regions.regions.0.attributes \"rx\"", "regions.regions.0.origin 4096",
        "regions.regions.0.length 4096", "regions.regions.0.used 4",
        "regions.regions.0.percent 0.1",
        "regions.regions.0.usage \"           FLASH:           4 B         4 KB      0.10%\"",
        "regions.regions.1.attributes \"\"", "regions.regions.1.used 4",
        "regions.regions.1.percent 100.0", "sections.0.region \"FLASH\"", "sections.1.region null",
        "problems.0.word 4"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    box.write("image.hex", kImage);
    box.write("m.ld", "# kel regions\nFLASH 0x1000 4K rx\nSMALL 0x2000 4\n");
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-infile", "a.kel"});
    const kt::Result text = box.run("kelinfo", args);
    args.push_back("-json");
    const kt::Result json = box.run("kelinfo", args);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, text.err);
    box.write("out.json", json.out);
    python(kReadJson, "out.json", "flat.txt said.txt");
    const std::string flat = box.read("flat.txt");
    EXPECT_EQ(box.read("said.txt"), json.err);
    EXPECT_EQ(valueOf(flat, "file "), "\"a.kel\"");
    EXPECT_EQ(valueOf(flat, std::string(row.items) + ".count "), valueOf(text.out, row.items));
    EXPECT_EQ(valueOf(flat, "problems.count "), valueOf(text.out, "problems"));
    for (const std::string &h : row.holds) {
      EXPECT_NE(("\n" + flat).find("\n" + h + "\n"), std::string::npos) << h << " in\n" << flat;
    }
  }
}

// A file name is text from outside: quotes, backslashes, control characters
// and bytes of no UTF-8 character must not break the document.
TEST_F(Parsed, FileNamesAreEscaped) {
  const std::string name = "q\"b\\c\n<&'>\xff.kel";
  box.write(name, kTwoSections);
  kt::Result r = box.run("kelinfo", {"-json", "-svg", "a.svg", "-infile", name});
  ASSERT_EQ(r.status, 0) << r.err;
  box.write("out.json", r.out);
  python(kReadJson, "out.json", "flat.txt said.txt");
  EXPECT_EQ(valueOf(box.read("flat.txt"), "file "), "\"q\\\"b\\\\c\\n<&'>\\ufffd.kel\"");
  EXPECT_EQ(valueOf(python(kReadSvg, "a.svg"), "title "),
            "'memory map of q\"b\\\\c\\n<&\\'>\\ufffd.kel'");
}

// The regions stand behind the sections: drawn before them, a band for each
// region that meets the span, titled with its range and use.
TEST_F(Parsed, SvgDrawsTheRegionsBehindTheSections) {
  box.write("a.kel", kel(0, sectionWords(0x1000, {{0x1000, 16}, {0x1400, 8}, {0x20000000, 4}})));
  box.write("m.ld",
            "MEMORY { FLASH (rx) : o = 0x1000, l = 4K  RAM : o = 0x20000000, l = 1M\n"
            "  FAR : o = 0x90000000, l = 4K }\n");
  const kt::Result r = box.run("kelinfo", {"-regions", "m.ld", "-svg", "a.svg", "a.kel"});
  ASSERT_EQ(r.status, 0) << r.err;
  const char script[] = R"(import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
order = [r.get('class', '').split()[0] for r in root.iter(ns + 'rect') if r.get('class')]
print('order', ' '.join(k for i, k in enumerate(order) if i == 0 or order[i - 1] != k))
for g in root.iter(ns + 'g'):
    if g.get('class') == 'region':
        print('region', g.find(ns + 'title').text, '|', g.find(ns + 'text').text)
)";
  EXPECT_EQ(python(script, "a.svg"),
            "order region gap section\n"
            "region region FLASH (rx): 0x00001000-0x00001fff, 4096 bytes, 25.20% used | FLASH "
            "25.20% used\n"
            "region region RAM: 0x20000000-0x200fffff, 1.0 MiB, 0.00% used | RAM 0.00% used\n");
  // The sections' picture is the one without regions, but for them.
  const kt::Result plain = box.run("kelinfo", {"-svg", "b.svg", "a.kel"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(python(kCheckSvg, "a.svg"), python(kCheckSvg, "b.svg"));
}

// A table of sections from (address, byte count) pairs, entered at entry.
std::string sectionTable(uint32_t entry, const std::vector<std::pair<uint32_t, uint32_t>> &s) {
  return kel(0, sectionWords(entry, s));
}

TEST_F(Parsed, SvgHasABoxPerSectionAndReadsAtEveryScale) {
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string holds;  // what the picture holds
  };
  const std::string readable = "readable True\nheight True\nsmall True\n";
  // Contiguous sections of 4 bytes, entered at the first.
  std::vector<std::pair<uint32_t, uint32_t>> many;
  for (uint32_t k = 0; k < 200000; ++k) many.push_back({0x1000 + 4 * k, 4});
  const Row rows[] = {
      {"one_section_of_16_bytes",
       {},
       sectionTable(0x1000, {{0x1000, 16}}),
       "boxes 1\nsections drawn 1\nred 0\ngaps 0\nentry 1\ntitle 'memory map of a.kel'\n" +
           readable},
      // Spans from 16 bytes to 4 GiB: each box must still hold its label.
      {"spread_over_4_gib",
       {},
       sectionTable(0x20000, {{0, 16}, {0x20000, 4096}, {0x10000000, 65536}, {0xffffff00, 16}}),
       "boxes 4\nsections drawn 4\nred 0\ngaps 3\nentry 1\ntitle 'memory map of a.kel'\n" +
           readable},
      {"overlaps_in_red",
       {},
       sectionTable(0x1000, {{0x1000, 16}, {0x1008, 16}, {0x2000, 4}}),
       "boxes 3\nsections drawn 3\nred 2\ngaps 1\nentry 1\ntitle 'memory map of a.kel'\n" +
           readable},
      {"stream_marks_no_entry_address",
       {"-stream"},
       kel(0, {8, 0x2000, 1, 2, 4, 0x1000, 3, 0, 0}),
       "boxes 2\nsections drawn 2\nred 0\ngaps 1\nentry 0\ntitle 'memory map of a.kel'\n" +
           readable},
      // Past a few thousand boxes, runs of small sections are one box each:
      // a picture of a few MB, however many sections.
      {"two_hundred_thousand_sections",
       {},
       sectionTable(0x1000, many),
       "boxes 2000\nsections drawn 200000\nred 0\ngaps 0\nentry 1\ntitle 'memory map of a.kel'\n"
       "readable True\nheight False\nsmall True\n"},
      {"no_sections",
       {},
       kel(0, {0x800, 0}),
       "boxes 0\nsections drawn 0\nred 0\ngaps 0\nentry 0\ntitle 'memory map of a.kel'\n" +
           readable},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-svg", "a.svg", "-infile", "a.kel"});
    const kt::Result svg = box.run("kelinfo", args);
    args.erase(args.end() - 4, args.end() - 2);
    const kt::Result text = box.run("kelinfo", args);
    EXPECT_EQ(svg.status, text.status);
    EXPECT_TRUE(kt::sameText(svg.out, text.out));
    EXPECT_EQ(python(kReadSvg, "a.svg"), row.holds);
  }
}

// The pictures of odd layouts, each as the map shows it.
struct Odd {
  const char *name;
  std::string input;
  std::string boxes;  // the first line of each box
};

const std::vector<Odd> &oddPictures() {
  static const std::vector<Odd> rows = {
      {"tiny_gap_to_scale", sectionTable(0x1000, {{0x1000, 16}, {0x1014, 16}}),
       "box section 0 \xc2\xb7 entry\nbox section 1\n"},
      {"tiny_gap_between_large_sections", sectionTable(0x1000, {{0x1000, 1024}, {0x1404, 1024}}),
       "box section 0 \xc2\xb7 entry\nbox section 1\n"},
      {"tiny_gap_cut_short", sectionTable(0x1000, {{0x1000, 1024}, {0x1404, 16}, {0x100000, 16}}),
       "box section 0 \xc2\xb7 entry\nbox section 1\nbox section 2\n"},
      // An entry address in a gap cut short, just past a section and in the
      // middle: inside the gap, off its edges and off its label.
      {"entry_just_past_a_section", sectionTable(0x1014, {{0x1000, 16}, {0x1000000, 16}}),
       "box section 0\nbox section 1\n"},
      {"entry_amid_a_gap", sectionTable(0x500000, {{0x1000, 16}, {0x1000000, 16}}),
       "box section 0\nbox section 1\n"},
      {"entry_in_a_gap_to_scale", sectionTable(0x1020, {{0x1000, 16}, {0x1040, 16}}),
       "box section 0\nbox section 1\n"},
      // Drawn at the top of memory and on from 0, with no tick past it.
      {"wraps", sectionTable(0xfffffff8, {{0xfffffff0, 32}, {0x100, 16}}),
       "box section 0 \xc2\xb7 entry, wraps\nbox section 1\nbox section 0 \xc2\xb7 entry, wraps\n"},
      // The smallest box beside a larger one, and the entry line across its label.
      {"small_box", sectionTable(0x1008, {{0x1000, 16}, {0x1010, 64}, {0x100000, 16}}),
       "box section 0 \xc2\xb7 entry\nbox section 1\nbox section 2\n"},
      {"three_way_overlap", sectionTable(0x1000, {{0x1000, 1024}, {0x1200, 1024}, {0x1300, 64}}),
       "box section 0 \xc2\xb7 entry, overlaps 1 2\nbox section 1 \xc2\xb7 overlaps 0 2\n"
       "box section 2 \xc2\xb7 overlaps 0 1\n"},
  };
  return rows;
}

const char kGeometryHolds[] = "inside True\nclear True\nedges True\nticks True\nlabelled True\n";

TEST_F(Parsed, OddPicturesKeepTheirLabelsInsideAndClear) {
  for (const Odd &row : oddPictures()) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    box.run("kelinfo", {"-svg", "a.svg", "-infile", "a.kel"});
    EXPECT_EQ(python(kCheckSvg, "a.svg"), kGeometryHolds + row.boxes);
  }
}

TEST_F(Parsed, OddPicturesConvert) {
  if (!kt::have("rsvg-convert")) {
    GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin; .ci/run installs it)";
  }
  for (const Odd &row : oddPictures()) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    box.run("kelinfo", {"-svg", "a.svg", "-infile", "a.kel"});
    ASSERT_EQ(kt::sh(box, "rsvg-convert a.svg -o a.png 2> convert.err"), 0)
        << box.read("convert.err");
    EXPECT_EQ(box.read("a.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

}  // namespace
