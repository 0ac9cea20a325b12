// Words from sections, and sections from words: a boot table or the memory
// image of what was loaded, four bytes to a word in either byte order.
#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"
#include "kelwalk.h"

namespace kel {
namespace image {

namespace {

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

std::uint32_t wordOf(const unsigned char *p, bool bigEndian) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return bigEndian == kHostBigEndian ? w : __builtin_bswap32(w);
}

void putBytes(unsigned char *p, std::uint32_t w, bool bigEndian) {
  w = bigEndian == kHostBigEndian ? w : __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}

// The fill words made at most: every gap's pieces point into one block of
// this many.
constexpr std::size_t kFillWords = 1 << 16;

}  // namespace

// Makes the words of a table or an image as pieces. The caller runs the same
// steps twice: the first pass counts the words that need memory of their
// own, the second allocates it and makes them. Where a run's bytes are
// already aligned whole words in the order asked, the pieces point at them
// in place; a word that two runs share, or that holds padding, is made.
class PieceMaker {
 public:
  PieceMaker(bool bigEndian, unsigned char fill, WordPieces &out)
      : bigEndian_(bigEndian), fill_(fill), out_(out) {}

  // Starts a pass. The second allocates what the first counted; false when
  // it cannot.
  bool begin(bool counting) {
    counting_ = counting;
    own_ = 0;
    out_.count_ = 0;
    if (counting) return true;
    out_.own_ = allocWords(ownWords_);
    if (fillNeeded_) {
      const std::size_t n = std::min(fillNeeded_, kFillWords);
      out_.fill_ = allocWords(n);
      if (!out_.fill_) return false;
      std::fill_n(out_.fill_.get(), n, fillWord());
    }
    return static_cast<bool>(out_.own_);
  }
  std::size_t ownWords() const { return ownWords_; }
  void endCount() {
    ownWords_ = own_;
    fillNeeded_ = fillCount_;
  }

  void word(std::uint32_t w) {
    if (!counting_) out_.own_[own_] = w;
    take(1);
  }

  // Makes the nwords words from address base. The runs [first, last) are
  // ascending and lie inside; the fill makes up the other bytes.
  void span(std::uint64_t base, std::uint64_t nwords, const Section *first, const Section *last) {
    base_ = base;
    next_ = 0;
    pending_ = false;
    for (const Section *r = first; r != last; ++r) run(*r);
    flush();
    fillWords(nwords - next_);
  }

 private:
  std::uint32_t fillWord() const { return 0x01010101u * fill_; }

  // Adds the n words just made in own memory as the next piece, or to the
  // last piece where they follow it.
  void take(std::size_t n) {
    if (!counting_) {
      std::vector<Piece> &p = out_.pieces_;
      const std::uint32_t *at = out_.own_.get() + own_;
      if (!p.empty() && p.back().words + p.back().count == at) {
        p.back().count += n;
      } else {
        p.push_back({at, n});
      }
    }
    own_ += n;
    out_.count_ += n;
  }

  void inPlace(const std::uint32_t *w, std::size_t n) {
    if (!counting_) out_.pieces_.push_back({w, n});
    out_.count_ += n;
  }

  void fillWords(std::uint64_t n) {
    if (counting_) fillCount_ = std::max<std::uint64_t>(fillCount_, n);
    for (; n;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kFillWords));
      if (!counting_) out_.pieces_.push_back({out_.fill_.get(), k});
      out_.count_ += k;
      next_ += k;
      n -= k;
    }
  }

  // Puts b at byte offset `at` of the span, into the word being gathered.
  void byte(std::uint64_t at, unsigned char b) {
    const std::uint64_t w = at / 4;
    if (!pending_ || pendingAt_ != w) {
      flush();
      fillWords(w - next_);
      pending_ = true;
      pendingAt_ = w;
      std::memset(bytes_, fill_, 4);
    }
    bytes_[at % 4] = b;
  }

  void flush() {
    if (!pending_) return;
    word(wordOf(bytes_, bigEndian_));
    pending_ = false;
    next_ = pendingAt_ + 1;
  }

  void run(const Section &r) {
    const unsigned char *p = r.data();
    std::uint64_t at = r.addr - base_;
    const std::uint64_t end = at + r.size();
    while (at < end && at % 4) byte(at, p[at - (r.addr - base_)]), ++at;
    if (end - at >= 4) {
      flush();
      fillWords(at / 4 - next_);
      const unsigned char *from = p + (at - (r.addr - base_));
      const std::size_t n = static_cast<std::size_t>((end - at) / 4);
      if (bigEndian_ == kHostBigEndian && reinterpret_cast<std::uintptr_t>(from) % 4 == 0) {
        inPlace(reinterpret_cast<const std::uint32_t *>(from), n);
      } else {
        if (!counting_) {
          std::uint32_t *o = out_.own_.get() + own_;
          for (std::size_t i = 0; i < n; ++i) o[i] = wordOf(from + 4 * i, bigEndian_);
        }
        take(n);
      }
      next_ = at / 4 + n;
      at += 4 * std::uint64_t{n};
    }
    while (at < end) byte(at, p[at - (r.addr - base_)]), ++at;
  }

  const bool bigEndian_;
  const unsigned char fill_;
  WordPieces &out_;
  bool counting_ = true;
  std::size_t own_ = 0, ownWords_ = 0;
  std::uint64_t fillCount_ = 0, fillNeeded_ = 0;
  // The span being made: its address, the next word to make, and the word
  // whose bytes are being gathered.
  std::uint64_t base_ = 0, next_ = 0, pendingAt_ = 0;
  bool pending_ = false;
  unsigned char bytes_[4];
};

std::vector<std::uint32_t> WordPieces::all() const {
  std::vector<std::uint32_t> w;
  w.reserve(count_);
  for (const Piece &p : pieces_) w.insert(w.end(), p.words, p.words + p.count);
  return w;
}

namespace {

Fault noMemory(std::uint64_t n) {
  Fault f = fault(Fault::noMemory);
  f.value = n;
  return f;
}

// The runs of each table section: [first, last) of the image's runs, from
// base on.
struct Group {
  std::size_t first, last;
  std::uint64_t base;
  std::uint64_t bytes;  // padded to a whole word
};

// Where words from addr would pad past 0xffffffff to hold the bytes up to
// end, the word boundary below addr, from which they end there instead: a
// range that wraps to address 0 no loader takes. Elsewhere addr itself.
std::uint64_t baseBelowTop(std::uint64_t addr, std::uint64_t end) {
  return addr + padded(end - addr) > kAddressSpace ? addr & ~std::uint64_t{3} : addr;
}

std::vector<Group> groupsOf(const std::vector<Section> &runs) {
  std::vector<Group> g;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (g.empty() || !sameSection(g.back().base, runs[i - 1], runs[i])) {
      g.push_back({i, i, runs[i].addr, 0});
    }
    g.back().last = i + 1;
    g.back().bytes = padded(endOf(runs[i]) - g.back().base);
  }
  // Only the last section can reach the top. Started lower, it may begin
  // inside the padding of the one before: then the two are one section,
  // which may in turn need to start lower.
  while (!g.empty()) {
    Group &last = g.back();
    const std::uint64_t end = endOf(runs[last.last - 1]);
    last.base = baseBelowTop(last.base, end);
    last.bytes = padded(end - last.base);
    if (g.size() < 2) break;
    Group &before = g[g.size() - 2];
    if (before.base + before.bytes <= last.base) break;
    before.last = last.last;
    g.pop_back();
  }
  return g;
}

// Runs make twice over maker, counting and then making; the fault when the
// memory for the second pass cannot be had.
template <typename Make>
Fault twoPasses(PieceMaker &maker, std::uint64_t total, Make make) {
  for (bool counting : {true, false}) {
    if (!maker.begin(counting)) return noMemory(total);
    make();
    if (counting) maker.endCount();
  }
  return {};
}

}  // namespace

Fault tableWords(const Image &image, bool bigEndian, std::uint32_t entry, WordPieces &words) {
  words = WordPieces();
  const std::vector<Group> groups = groupsOf(image.sections);
  std::uint64_t n = 2;
  bool fits = true;
  for (const Group &g : groups) {
    n += 2 + g.bytes / 4;
    fits = fits && g.bytes <= 0xFFFFFFFFu;
  }
  if (!fits || n >= 0x80000000u) {
    Fault f = fault(Fault::tooManyWords);
    f.value = n;
    return f;
  }
  if (!groups.empty()) words.addr_ = static_cast<std::uint32_t>(groups.front().base);
  PieceMaker maker(bigEndian, image.fill, words);
  const Section *runs = image.sections.data();
  return twoPasses(maker, n, [&] {
    maker.word(entry);
    for (const Group &g : groups) {
      maker.word(static_cast<std::uint32_t>(g.bytes));
      maker.word(static_cast<std::uint32_t>(g.base));
      maker.span(g.base, g.bytes / 4, runs + g.first, runs + g.last);
    }
    maker.word(0);
  });
}

Fault orderOf(const ReadOptions &options, const Image &image, bool &bigEndian) {
  if (options.order != Order::input) {
    bigEndian = options.order == Order::be;
    return {};
  }
  if (image.hasOrder) {
    bigEndian = image.bigEndian;
    return {};
  }
  Fault f = fault(Fault::noOrder);
  f.detail = formatTitle(image.format);
  return f;
}

Section sectionOfWords(std::uint32_t addr, std::uint32_t *words, std::size_t nbytes,
                       bool bigEndian) {
  auto *p = reinterpret_cast<unsigned char *>(words);
  for (std::size_t i = 0; i < (nbytes + 3) / 4; ++i) putBytes(p + 4 * i, words[i], bigEndian);
  Section s;
  s.addr = addr;
  s.from = p;
  s.length = nbytes;
  return s;
}

void restoreWords(const std::vector<Section> &sections, bool bigEndian) {
  // Rewriting the bytes as words is the same swap again.
  for (const Section &s : sections) {
    auto *p = const_cast<unsigned char *>(s.from);
    for (std::size_t i = 0; i < (s.length + 3) / 4; ++i) {
      const std::uint32_t w = wordOf(p + 4 * i, bigEndian);
      std::memcpy(p + 4 * i, &w, 4);
    }
  }
}

namespace {

Fault walkFault(Fault::Kind kind, std::uint64_t value, std::uint64_t other = 0) {
  Fault f = fault(kind);
  f.value = value;
  f.other = other;
  return f;
}

// A section of the table, and the word where it stands.
struct Placed {
  Section section;
  std::uint64_t word;
};

Fault walkTable(std::uint32_t *data, int n, bool bigEndian, std::vector<Section> &sections,
                std::uint64_t &closing) {
  if (n < 1) return fault(Fault::noEntryWord);
  const auto end = static_cast<std::uint64_t>(n);
  SectionCursor cursor(data, end, 1, Rounding::up);
  std::vector<Placed> placed;
  for (SectionAt s; cursor.next(s);) {
    if (s.cut) return walkFault(Fault::sectionPastWords, s.word);
    if (std::uint64_t{s.addr} + s.bytes > kAddressSpace) {
      return walkFault(Fault::sectionPastTop, s.word);
    }
    placed.push_back({sectionOfWords(s.addr, data + s.first(), s.bytes, bigEndian), s.word});
  }
  closing = cursor.at();
  if (!cursor.closed()) return walkFault(Fault::noClosingZero, closing);
  const std::uint64_t after = firstNonZero(data, end, closing + 1);
  if (after < end) return walkFault(Fault::wordAfterClosing, after, closing);
  std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
    return a.section.addr < b.section.addr;
  });
  for (std::size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].section.addr < endOf(placed[i - 1].section)) {
      return walkFault(Fault::sectionsOverlap, std::min(placed[i - 1].word, placed[i].word),
                       std::max(placed[i - 1].word, placed[i].word));
    }
  }
  for (Placed &p : placed) sections.push_back(std::move(p.section));
  return {};
}

}  // namespace

Fault dataSections(std::uint32_t *data, int n, bool table, bool bigEndian, std::uint32_t addr,
                   std::vector<Section> &sections, std::uint64_t &closing) {
  sections.clear();
  closing = 0;
  if (table) {
    // A section every few words makes lists larger than the words.
    try {
      return walkTable(data, n, bigEndian, sections, closing);
    } catch (const std::bad_alloc &) {
      return fault(Fault::sectionsNoMemory);
    }
  }
  const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(n)} * 4;
  if (addr + bytes > kAddressSpace) {
    return walkFault(Fault::wordsPastTop, static_cast<std::uint64_t>(n), addr);
  }
  sections.push_back(sectionOfWords(addr, data, bytes, bigEndian));
  return {};
}

Fault spanOf(const std::vector<Section> &sections, std::uint64_t &span) {
  span = sections.empty() ? 0 : endOf(sections.back()) - sections.front().addr;
  if (span <= kMaxSpan) return {};
  Fault f = fault(Fault::spanTooLarge);
  f.value = span;
  return f;
}

Fault imageWords(const Image &image, bool bigEndian, WordPieces &words) {
  words = WordPieces();
  std::uint64_t span;
  if (Fault f = spanOf(image.sections, span)) return f;
  const std::vector<Section> &runs = image.sections;
  const std::uint64_t base = baseBelowTop(runs.front().addr, endOf(runs.back()));
  const std::uint64_t n = padded(endOf(runs.back()) - base) / 4;
  words.addr_ = static_cast<std::uint32_t>(base);
  PieceMaker maker(bigEndian, image.fill, words);
  return twoPasses(maker, n, [&] { maker.span(base, n, runs.data(), runs.data() + runs.size()); });
}

}  // namespace image
}  // namespace kel
