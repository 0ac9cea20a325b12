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
const char kReadSvg[] = R"(import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
rects = [r for r in root.iter(ns + 'rect')]
boxes = [r for r in rects if 'section' in r.get('class', '').split()]
print('boxes', len(boxes))
print('red', sum('overlap' in r.get('class').split() for r in boxes))
print('gaps', sum(r.get('class') == 'gap' for r in rects))
print('entry', sum(g.get('class') == 'entry' for g in root.iter(ns + 'g')))
print('title', ascii(root.find(ns + 'title').text))
print('readable', all(float(r.get('height')) >= 28 for r in boxes))
print('height', float(root.get('height')) <= 1200)
)";

class Parsed : public testing::Test {
 protected:
  void SetUp() override {
    if (!kt::have("python3")) GTEST_SKIP() << "python3 is not installed (.ci/run installs it)";
  }
  // The "what value" lines of a python script run on file.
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
       {"-like", "image.hex"},
       kel(0x1000, with(kImageTable, 4, 0x556677ff)),
       "sections",
       {"like.image \"image.hex\"", "like.byteOrder \"big-endian\"", "like.entry 4100",
        "like.differences.count 1", "like.differences.0.kind \"differs\"",
        "like.differences.0.start 4100", "like.differences.0.last 4103",
        "like.differences.0.table 1432778751", "like.differences.0.image 1432778632"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    box.write("a.kel", row.input);
    box.write("image.hex", kImage);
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

// A table of sections from (address, byte count) pairs, entered at entry.
std::string sectionTable(uint32_t entry, const std::vector<std::pair<uint32_t, uint32_t>> &s) {
  std::vector<uint32_t> w = {entry};
  for (const auto &[addr, bytes] : s) {
    w.insert(w.end(), {bytes, addr});
    w.insert(w.end(), bytes / 4, 0x5a5a5a5a);
  }
  w.push_back(0);
  return kel(0, w);
}

TEST_F(Parsed, SvgHasABoxPerSectionAndReadsAtEveryScale) {
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string holds;  // what the picture holds
  };
  const std::string readable = "readable True\nheight True\n";
  const Row rows[] = {
      {"one_section_of_16_bytes",
       {},
       sectionTable(0x1000, {{0x1000, 16}}),
       "boxes 1\nred 0\ngaps 0\nentry 1\ntitle 'memory map of a.kel'\n" + readable},
      // Spans from 16 bytes to 4 GiB: each box must still hold its label.
      {"spread_over_4_gib",
       {},
       sectionTable(0x20000, {{0, 16}, {0x20000, 4096}, {0x10000000, 65536}, {0xffffff00, 16}}),
       "boxes 4\nred 0\ngaps 3\nentry 1\ntitle 'memory map of a.kel'\n" + readable},
      {"overlaps_in_red",
       {},
       sectionTable(0x1000, {{0x1000, 16}, {0x1008, 16}, {0x2000, 4}}),
       "boxes 3\nred 2\ngaps 1\nentry 1\ntitle 'memory map of a.kel'\n" + readable},
      {"stream_marks_no_entry_address",
       {"-stream"},
       kel(0, {8, 0x2000, 1, 2, 4, 0x1000, 3, 0, 0}),
       "boxes 2\nred 0\ngaps 1\nentry 0\ntitle 'memory map of a.kel'\n" + readable},
      {"no_sections",
       {},
       kel(0, {0x800, 0}),
       "boxes 0\nred 0\ngaps 0\nentry 0\ntitle 'memory map of a.kel'\n" + readable},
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
    EXPECT_EQ(svg.out, text.out);
    EXPECT_EQ(python(kReadSvg, "a.svg"), row.holds);
  }
}

}  // namespace
