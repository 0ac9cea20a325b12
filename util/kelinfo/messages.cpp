// The text of kelinfo's problems and differences, which it prints on
// standard error and carries in JSON.
#include <cstdarg>

#include "kelinfo.h"

namespace kel::info {

// Runs vsnprintf twice: the first pass writes nothing and only returns the length, the second
// fills a string of that size. The arguments pass unconverted through C varargs, so callers hand
// over c_str() for a std::string and cast 64-bit values to match %llu.
std::string format(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  // The measuring pass uses up ap, so the second pass needs a copy taken before it.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // A failed measurement gives a negative n, which must not become a huge size; it ends as an
  // empty string.
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra 1 is for the terminating zero, which lands on the string's own terminator.
  std::vsnprintf(&s[0], s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

std::string bytesText(uint64_t n) {
  return format("%llu byte%s", static_cast<unsigned long long>(n), n == 1 ? "" : "s");
}

std::string countText(uint64_t n) {
  std::string digits = std::to_string(n), s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when a multiple of three digits is left, but never in front of
    // the first. In 1234567 that is at i = 1, with six left, and at i = 4, with three: 1,234,567.
    if (i && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// What a, b, c and d hold depends on the kind: for an overlap b and c are addresses, while for
// pastRegion a and b are the addresses and c is an index into the regions. Whoever fills in a
// Problem must keep to the order read here.
std::string problemText(const Problem &p, const Regions *regions) {
  // Without regions, or with an index past their end, the name is "?". It is returned by value,
  // and the temporary lives until the format call that uses its c_str() is done.
  auto region = [regions](uint32_t k) {
    return regions && k < regions->regions.size() ? regions->regions[k].name : std::string("?");
  };
  switch (p.kind) {
    case Problem::noEntryWord:
      return format("no entry word: the data holds no words");
    case Problem::headerCut:
      return format("section %u runs past the end: its header needs 2 words, only 1 left", p.item);
    case Problem::sectionCut:
      return format("section %u runs past the end: %u payload words, only %u left", p.item, p.a,
                    p.b);
    case Problem::oddByteCount:
      return format("section %u: byte count %u is not a multiple of 4", p.item, p.a);
    case Problem::rangeWraps:
      return format("section %u: address range wraps past 0xffffffff", p.item);
    case Problem::noClosingZero:
      return format("no closing zero word after the last section");
    case Problem::oneClosingZero:
      return format("the closing zero word is not followed by a second one");
    case Problem::afterClosingZero:
      return format(
          "0x%08x after the closing zero word at word %u, where only zero words may "
          "stand",
          p.a, p.b);
    case Problem::noSections:
      return format("no sections, so no entry section");
    case Problem::noEntrySection:
      return format("no section holds the entry address 0x%08x", p.a);
    case Problem::entryAgain:
      // The arguments are not in field order: item is the later section, a the earlier one and b
      // the address.
      return format(
          "section %u holds the entry address 0x%08x too, after section %u; "
          "only one section may hold it",
          p.item, p.b, p.a);
    case Problem::keyTrailer:
      return format(
          "key section names blob start 0x%08x and %u bytes, not the entry word "
          "and the first section's byte count",
          p.a, p.b);
    case Problem::cannotAdvance:
      return format("packet %u: length %u cannot advance", p.item, p.a);
    case Problem::oddLength:
      return format("packet %u: length %u is not a multiple of 4", p.item, p.a);
    case Problem::packetCut:
      return format("packet %u runs past the end: %u payload words, only %u left", p.item, p.a,
                    p.b);
    case Problem::blockCannotAdvance:
      return format("block %u: size %u cannot advance", p.item, p.a);
    case Problem::oddBlockSize:
      return format("block %u: size %u is not a multiple of 4", p.item, p.a);
    case Problem::blockCut:
      return format("block %u runs past the end: %u words, only %u left", p.item, p.a, p.b);
    case Problem::badChecksum:
      return format("block %u: checksum fails, its halfwords sum to 0x%04x, not 0xffff", p.item,
                    p.a);
    case Problem::overlap:
      return format("section %u overlaps section %u at 0x%08x-0x%08x", p.item, p.a, p.b, p.c);
    case Problem::outsideRegions:
      return format("section %u at 0x%08x-0x%08x lies in no region of the memory", p.item, p.a,
                    p.b);
    case Problem::pastRegion: {
      // Stays null under the same conditions that make the name "?", and the bounds then print as
      // zeros.
      const kel::image::Region *g =
          regions && p.c < regions->regions.size() ? &regions->regions[p.c] : nullptr;
      return format("section %u at 0x%08x-0x%08x reaches outside region %s, 0x%08llx-0x%08llx",
                    p.item, p.a, p.b, region(p.c).c_str(),
                    static_cast<unsigned long long>(g ? g->origin : 0),
                    static_cast<unsigned long long>(g ? g->end() - 1 : 0));
    }
    case Problem::acrossRegions:
      return format("section %u at 0x%08x-0x%08x lies across regions %s and %s", p.item, p.a, p.b,
                    region(p.c).c_str(), region(p.d).c_str());
  }
  // Reached only by a kind without a case above, which would print as an empty message.
  return "";
}

std::string differenceText(const Difference &d, const Likeness &like) {
  // The image whose bytes or entry these are; what no image holds, all of them.
  const std::string all = imagesText(like);
  // Both pointers borrow their text, from like or from the local string above, so that string must
  // stay alive until the return.
  const char *image = d.input < like.images.size() ? like.images[d.input].c_str() : all.c_str();
  const char *images = all.c_str();
  // The end is inclusive, so 0x100-0x103 is 4 bytes. Widening before adding 1 keeps the full range
  // 0-0xffffffff at 4294967296 instead of wrapping to 0.
  const std::string bytes = bytesText(uint64_t{d.end - d.start} + 1);
  switch (d.kind) {
    case Difference::otherOrder:
      // The two suffixes must stay opposite: with bigEndian set, the text says the words match
      // with -le, not -be.
      return format("holds %s in the other byte order: its words match with %s, not %s", images,
                    like.bigEndian ? "-le" : "-be", like.bigEndian ? "-be" : "-le");
    case Difference::differs:
      // Only the words at the start of the range are shown, however long it is, hence start is
      // passed twice.
      return format(
          "0x%08x-0x%08x differs from %s: at 0x%08x the table loads 0x%08x, the image "
          "0x%08x",
          d.start, d.end, image, d.start, d.table, d.image);
    case Difference::lacks:
      return format("lacks 0x%08x-0x%08x of %s, %s", d.start, d.end, image, bytes.c_str());
    case Difference::extra:
      // Names all the images whatever input says, so the verb follows their number.
      return format("loads 0x%08x-0x%08x, %s that %s %s not hold", d.start, d.end, bytes.c_str(),
                    images, like.images.size() > 1 ? "do" : "does");
    case Difference::entryWord:
      return format("entry word 0x%08x, where %s enters at 0x%08x", d.table, image, d.image);
    case Difference::entrySection:
      return format("the entry section, the last, does not hold %s's entry address 0x%08x", image,
                    d.image);
  }
  return "";
}

}  // namespace kel::info
