// The report as one JSON document, and putText, which writes text from
// outside so that it cannot break a JSON or XML document.
#include <algorithm>
#include <cstring>

#include "kelinfo.h"

namespace kel::info {
namespace {

// The length of the valid UTF-8 character at p, of the n bytes left: 1 to 4,
// or 0 when the bytes make none.
std::size_t utf8Length(const unsigned char *p, std::size_t n) {
  // Reads p[0] without looking at n, so a caller must have at least one byte left.
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only open overlong forms, so
  // these bytes fall through to the last branch and give 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // not overlong
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // A smaller second byte would spell a value below U+10000, which has a shorter form.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // not past U+10FFFF
  } else {
    return 0;
  }
  // The length is compared first, so a character cut off by the end of the text gives 0 and p[1]
  // is not read past it.
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return len;
}

// The text must not be null, as putText takes its strlen. Callers whose name may be null write a
// bare null instead of calling this.
void jsonString(const char *text) {
  std::putchar('"');
  putText(stdout, text, Markup::json);
  std::putchar('"');
}

// A number, or null when there is none.
void jsonNumber(bool present, unsigned long long value) {
  if (present) {
    std::printf("%llu", value);
  } else {
    std::printf("null");
  }
}

const char *jsonBool(bool b) {
  return b ? "true" : "false";
}

// Items one to a line, between "[" and "]".
template <class Item, class Print>
void jsonList(const char *key, const std::vector<Item> &items, Print print) {
  // The list closes with "],", so the caller must write another member after it or the document
  // would end in a stray comma.
  std::printf("  \"%s\": [", key);
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::printf("%s\n    {", k ? "," : "");
    // print writes only the members between the braces. It also gets the index, which jsonSections
    // uses to look up a section's region.
    print(items[k], k);
    std::putchar('}');
  }
  std::printf("%s],\n", items.empty() ? "" : "\n  ");
}

// ", "elfSections": [...], "elfSectionCount": n" of the image's sections in
// [start, end): the first few, and how many there are.
void jsonNames(const Likeness *names, uint64_t start, uint64_t end) {
  // Without an image nothing is written. Otherwise the output opens with a comma, so it must
  // follow another member of the same object.
  if (!names) return;
  std::printf(", \"elfSections\": [");
  const Names found = elfNames(*names, start, end);
  for (std::size_t k = 0; k < found.shown.size(); ++k) {
    if (k) std::printf(", ");
    jsonString(found.shown[k].c_str());
  }
  std::printf("], \"elfSectionCount\": %llu", static_cast<unsigned long long>(found.count));
}

void jsonSections(const SectionWalk &r, const Likeness *names, const Regions *regions) {
  std::printf("  \"layout\": \"%s\",\n  \"entryWord\": ", layoutName(r));
  // value_or keeps the absent case defined: the 0 it yields is passed along, but null is what gets
  // printed.
  jsonNumber(r.entryWord.has_value(), r.entryWord.value_or(0));
  std::printf(",\n");
  jsonList("sections", r.sections, [names, regions](const FoundSection &s, std::size_t k) {
    // "last" is the address of the last byte, not one past it, so a section that reaches the top
    // of memory still fits 32 bits. Eight bytes at 4096 give last 4103 and payloadWords 2.
    std::printf(
        "\"word\": %u, \"address\": %u, \"byteCount\": %u, \"last\": %u, \"payloadWords\": %u, "
        "\"key\": %s, \"cut\": %s",
        s.word, s.addr, s.bytes, s.addr + (s.bytes - 1), s.bytes >> 2, jsonBool(s.key),
        jsonBool(s.cut));
    jsonNames(names, s.addr, rangeEnd(s));
    if (regions) {
      std::printf(", \"region\": ");
      // holder runs parallel to r.sections, so fitRegions must have filled it for these same
      // sections first. A negative entry means that no region holds the section.
      const long holder = regions->holder[k];
      if (holder < 0) {
        std::printf("null");
      } else {
        jsonString(regions->regions[static_cast<std::size_t>(holder)].name.c_str());
      }
    }
  });
  // Gaps are listed only when there is an image to name what lies in them. The stretches that
  // belong to a section are dropped, which leaves those between.
  if (names) {
    std::vector<Stretch> gaps = stretchesOf(r);
    gaps.erase(
        std::remove_if(gaps.begin(), gaps.end(), [](const Stretch &g) { return g.section >= 0; }),
        gaps.end());
    jsonList("gaps", gaps, [names](const Stretch &g, std::size_t) {
      // A stretch's end is one past its last byte and may not fit 32 bits, so one is taken off
      // before the cast: an end of 4294967296 prints as 4294967295.
      std::printf("\"start\": %u, \"last\": %u", static_cast<uint32_t>(g.start),
                  static_cast<uint32_t>(g.end - 1));
      jsonNames(names, g.start, g.end);
    });
  }
  std::printf("  \"entrySection\": ");
  // A negative entry turns into a huge number in the cast, but then the first argument is false
  // and null is printed.
  jsonNumber(r.entry >= 0, static_cast<unsigned long long>(r.entry));
  const uint32_t c = static_cast<uint32_t>(r.closing);
  std::printf(",\n  \"closingZeros\": [");
  // Gives [], [12] or [12, 13] for a closing of 12. With the one-number format the extra argument
  // is ignored, as printf allows.
  if (r.closing >= 0) std::printf(r.second ? "%u, %u" : "%u", c, c + 1);
  std::printf("],\n  \"wordsAfter\": ");
  jsonNumber(r.after >= 0, static_cast<unsigned long long>(r.after));
  std::printf(",\n");
}

void jsonBlocks(const BlockWalk &r) {
  std::printf("  \"layout\": \"checksummed blocks\",\n");
  jsonList("blocks", r.blocks, [](const Block &b, std::size_t) {
    std::printf("\"word\": %u, \"size\": %u, \"checksum\": %u, \"sum\": ", b.word, unsigned{b.size},
                unsigned{b.checksum});
    // A cut block has no sum to show, so it gets null and never verifies. A whole one verifies
    // when its sum is 0xFFFF.
    jsonNumber(!b.cut, b.sum);
    std::printf(", \"verifies\": %s, \"cut\": %s", jsonBool(!b.cut && b.sum == 0xFFFF),
                jsonBool(b.cut));
  });
}

void jsonPackets(const PacketWalk &r) {
  std::printf("  \"layout\": \"packet stream\",\n");
  jsonList("packets", r.packets, [](const Packet &p, std::size_t k) {
    // One byte of the length is not payload: a length of 9 gives 2 payload words. The index is
    // padded to two digits at least, so packet 3 gives pkt03.kel and packet 100 gives pkt100.kel.
    std::printf(
        "\"word\": %u, \"length\": %u, \"payloadWords\": %u, \"file\": \"pkt%02zu.kel\", "
        "\"cut\": %s",
        p.word, p.length, (p.length - 1) >> 2, k, jsonBool(p.cut));
  });
}

// Indexed by a difference's kind, so the order must follow that enum; a new kind needs its name
// here too.
const char *const kDifferenceKinds[] = {"otherOrder", "differs",   "lacks",
                                        "extra",      "entryWord", "entrySection"};

void jsonLike(const Likeness &like) {
  std::printf("  \"like\": {\n    \"image\": ");
  jsonString(imagesText(like).c_str());
  std::printf(",\n    \"images\": [");
  for (std::size_t k = 0; k < like.images.size(); ++k) {
    if (k) std::printf(", ");
    jsonString(like.images[k].c_str());
  }
  std::putchar(']');
  std::printf(",\n    \"byteOrder\": \"%s\",\n    \"entry\": %u,\n    \"differences\": [",
              like.bigEndian ? "big-endian" : "little-endian", like.entry);
  for (std::size_t k = 0; k < like.differences.size(); ++k) {
    const Difference &d = like.differences[k];
    std::printf("%s\n      {\"kind\": \"%s\", ", k ? "," : "", kDifferenceKinds[d.kind]);
    // Only the members that mean something for the kind are written, each with its own trailing
    // comma; "text" always follows and closes the object. otherOrder has the kind and the text
    // alone. d.end is written unchanged as "last", unlike a stretch's end.
    if (d.kind == Difference::differs || d.kind == Difference::lacks ||
        d.kind == Difference::extra) {
      std::printf("\"start\": %u, \"last\": %u, ", d.start, d.end);
    }
    if (d.kind == Difference::differs || d.kind == Difference::entryWord) {
      std::printf("\"table\": %u, ", d.table);
    }
    if (d.kind == Difference::differs || d.kind == Difference::entryWord ||
        d.kind == Difference::entrySection) {
      std::printf("\"image\": %u, ", d.image);
    }
    std::printf("\"text\": ");
    jsonString(differenceText(d, like).c_str());
    std::putchar('}');
  }
  std::printf("%s]\n  },\n", like.differences.empty() ? "" : "\n    ");
}

// The regions in the order named, each with its use, as the value of the
// member named name.
void jsonRegionList(const char *name, const Regions &regions) {
  // Unlike jsonList, this ends without a comma or newline, so that the caller can put a second
  // list or the closing brace after it. used must have one entry for each region.
  std::printf("    \"%s\": [", name);
  for (std::size_t k = 0; k < regions.regions.size(); ++k) {
    const kel::image::Region &g = regions.regions[k];
    std::printf("%s\n      {\"name\": ", k ? "," : "");
    jsonString(g.name.c_str());
    std::printf(", \"attributes\": ");
    jsonString(g.attributes.c_str());
    std::printf(", \"origin\": %llu, \"length\": %llu, \"used\": %llu, \"percent\": ",
                static_cast<unsigned long long>(g.origin),
                static_cast<unsigned long long>(g.length),
                static_cast<unsigned long long>(regions.used[k]));
    // A region of length 0 has no percentage: the division would give a value that JSON cannot
    // write. 512 bytes used of 2048 give 25.00.
    if (g.length) {
      std::printf("%.2f",
                  static_cast<double>(regions.used[k]) * 100.0 / static_cast<double>(g.length));
    } else {
      std::printf("null");
    }
    std::printf(", \"usage\": ");
    jsonString(kel::image::usageLine(g, regions.used[k]).c_str());
    std::putchar('}');
  }
  std::printf("%s]", regions.regions.empty() ? "" : "\n    ");
}

void jsonRegions(const Regions &regions) {
  std::printf("  \"regions\": {\n    \"file\": ");
  jsonString(regions.file.c_str());
  std::printf(",\n");
  jsonRegionList("regions", regions);
  std::printf("\n  },\n");
}

// Ends without a comma, so it has to be the last member of the report.
void jsonProblems(const std::vector<Problem> &problems, const Regions *regions) {
  std::printf("  \"problems\": [");
  for (std::size_t k = 0; k < problems.size(); ++k) {
    std::printf("%s\n    {\"word\": %u, \"text\": ", k ? "," : "", problems[k].word);
    jsonString(problemText(problems[k], regions).c_str());
    std::putchar('}');
  }
  std::printf("%s]\n", problems.empty() ? "" : "\n  ");
}

}  // namespace

// Escapes the characters that are markup in m. Writes U+FFFD for those that
// may not stand there, and for each byte that is no part of a valid UTF-8
// character.
void putText(std::FILE *f, const char *text, Markup m) {
  const char *bad = m == Markup::json ? "\\ufffd" : "&#xfffd;";
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  std::size_t n = std::strlen(text);
  // The stream is locked once for all the characters, not for each.
  flockfile(f);
  while (n > 0) {
    const std::size_t len = utf8Length(p, n);
    const unsigned c = p[0];
    // Only one byte is passed over, so the next is tried as the start of a character: 0xE2
    // followed by "A" gives U+FFFD and then "A".
    if (len == 0) {
      std::fputs(bad, f);
      ++p, --n;
      continue;
    }
    // Must come before the branch that copies longer characters. In JSON these two are allowed and
    // are copied there.
    if (len == 3 && c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE && m == Markup::xml) {
      std::fputs(bad, f);  // U+FFFE and U+FFFF are no XML characters
    } else if (len > 1) {
      std::fwrite(p, 1, len, f);
    } else if (m == Markup::json) {
      if (c == '"' || c == '\\') {
        std::fprintf(f, "\\%c", c);
      } else if (c < 0x20) {
        std::fprintf(f, "\\u%04x", c);
      } else {
        // The unlocked call relies on the lock taken above. The ordinary stdio calls in this loop
        // take it again, which is fine as one thread may hold it more than once.
        putc_unlocked(static_cast<int>(c), f);
      }
    } else if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
      // Both kinds of quote are escaped, so the text can also stand in an attribute value.
      std::fputs(c == '&'   ? "&amp;"
                 : c == '<' ? "&lt;"
                 : c == '>' ? "&gt;"
                 : c == '"' ? "&quot;"
                            : "&apos;",
                 f);
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      std::fputs(bad, f);
    } else {
      putc_unlocked(static_cast<int>(c), f);
    }
    p += len, n -= len;
  }
  // The loop must not be left by a return, or the stream would stay locked.
  funlockfile(f);
}

// The number of bytes that the first n characters take, or the whole size if there are fewer. An
// invalid byte counts as one character, matching the one U+FFFD that putText writes for it; the
// minimum of 1 also keeps the loop moving.
std::size_t textPrefix(const std::string &text, std::size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  std::size_t at = 0;
  for (; n > 0 && at < text.size(); --n) {
    at += std::max<std::size_t>(utf8Length(p + at, text.size() - at), 1);
  }
  return at;
}

// The text cut to at most n characters, the last an ellipsis if anything was dropped: "abcdef" at
// 4 keeps "abc" and the ellipsis. n must be at least 1, since n - 1 is unsigned.
std::string fitted(const std::string &text, std::size_t n) {
  if (textLength(text) <= n) return text;
  return text.substr(0, textPrefix(text, n - 1)) + "\xe2\x80\xa6";
}

// Has to count just as textPrefix does, since fitted measures with one and cuts with the other.
std::size_t textLength(const std::string &text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    at += std::max<std::size_t>(utf8Length(p + at, text.size() - at), 1);
  }
  return n;
}

void jsonDiff(const DiffReport &r) {
  const Diff &d = r.diff;
  std::printf("{\n");
  for (int k = 0; k < 2; ++k) {
    std::printf("  \"%c\": {\"file\": ", k == 0 ? 'a' : 'b');
    if (r.files[k]) {
      jsonString(r.files[k]);
    } else {
      std::printf("null");
    }
    std::printf(", \"kind\": ");
    jsonString(r.kinds[k].c_str());
    std::printf(", \"entry\": ");
    jsonNumber(d.entries[k].has_value(), d.entries[k].value_or(0));
    std::printf("},\n");
  }
  std::printf("  \"byteOrder\": ");
  // Unset when neither side is a data file, as runDiff settles an order only to turn words into
  // bytes.
  if (r.bigEndian) {
    std::printf("\"%s\"", *r.bigEndian ? "big-endian" : "little-endian");
  } else {
    std::printf("null");
  }
  std::printf(",\n  \"entriesDiffer\": %s,\n", jsonBool(d.entriesDiffer));
  // Indexed by the range's kind, so the order must follow DiffRange's enum.
  static const char *const kKinds[] = {"differs", "onlyA", "onlyB"};
  jsonList("ranges", d.ranges, [&r](const DiffRange &x, std::size_t) {
    // The difference is widened before the 1 is added: a range over all 32-bit addresses has size
    // 4294967296, which would wrap to 0 in 32 bits.
    std::printf("\"kind\": \"%s\", \"start\": %u, \"last\": %u, \"size\": %llu", kKinds[x.kind],
                x.start, x.last, static_cast<unsigned long long>(uint64_t{x.last - x.start} + 1));
    for (int k = 0; k < 2; ++k) {
      std::printf(", \"%c\": ", k == 0 ? 'a' : 'b');
      // A side that holds nothing in this range gets null in place of its object.
      if (x.kind == (k == 0 ? DiffRange::onlyB : DiffRange::onlyA)) {
        std::printf("null");
        continue;
      }
      std::printf("{\"bytes\": [");
      for (std::size_t i = 0; i < x.bytes[k].size(); ++i) {
        std::printf(i ? ", %u" : "%u", unsigned{x.bytes[k][i]});
      }
      std::putchar(']');
      if (r.elf[k]) {
        std::printf(", \"elfSections\": [");
        for (std::size_t i = 0; i < x.names[k].shown.size(); ++i) {
          if (i) std::printf(", ");
          jsonString(x.names[k].shown[i].c_str());
        }
        std::printf("], \"elfSectionCount\": %llu",
                    static_cast<unsigned long long>(x.names[k].count));
      }
      std::putchar('}');
    }
  });
  // Testing the first side is enough, as runDiff sets the regions of both or of neither. Both
  // copies come from one file, so its name is written once.
  if (r.regions[0]) {
    std::printf("  \"regions\": {\n    \"file\": ");
    jsonString(r.regions[0]->file.c_str());
    std::printf(",\n");
    jsonRegionList("a", *r.regions[0]);
    std::printf(",\n");
    jsonRegionList("b", *r.regions[1]);
    std::printf("\n  },\n");
  }
  std::printf("  \"differences\": %zu\n}\n", d.differences());
}

void jsonReport(const Report &r) {
  std::printf("{\n  \"file\": ");
  if (r.file) {
    jsonString(r.file);
  } else {
    std::printf("null");
  }
  std::printf(",\n  \"loadAddress\": %u,\n  \"wordCount\": %u,\n", r.addr, r.words);
  const Walked &found = r.found;
  // The mode says which walk was made, and only that one is printed. Table and stream share the
  // last branch.
  if (found.mode == Mode::blocks) {
    jsonBlocks(found.blocks);
  } else if (found.mode == Mode::packets) {
    jsonPackets(found.packets);
  } else {
    jsonSections(found.sections, namer(r.like), r.regions ? &*r.regions : nullptr);
  }
  if (r.regions) jsonRegions(*r.regions);
  if (r.like) jsonLike(*r.like);
  // Comes last whatever the mode: every part before it ends in a comma.
  jsonProblems(found.problems, r.regions ? &*r.regions : nullptr);
  std::printf("}\n");
}

}  // namespace kel::info
