// imgsum: the value a boot loader checks, a CRC, a sum or a SHA-2 digest,
// computed over a range of the memory a data file loads (a memory image, or
// with -table a boot table's sections) and printed, written into the file as
// a new section, or compared with the value stored there. Bytes that no
// section holds count as -fill's.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "checksum.h"
#include "kelcli.h"
#include "kelimage.h"
#include "kelutil.h"

namespace {

using kel::image::Fault;
using kel::image::Section;

const char kUsage[] =
    "usage: %s -be|-le -crc name|-sum 8|16|32|-sha256|-sha512 [-table] [-from addr] [-to addr] "
    "[-fill byte] [-print] [-at addr|end] [-valueorder be|le] [-with length,start] [-check] "
    "[-infile file] [-outfile file] [file]\n";
const kel::Help kHelp = {
    "imgsum",
    kUsage,
    "compute a CRC, sum or SHA-2 digest over an image and write it in or check it",
    {{"-be", "each word's most significant byte first"},
     {"-le", "each word's least significant byte first"},
     {"-crc name", "a CRC: crc32, crc32c, crc16-xmodem, ..., stm32, or width=W,poly=P,..."},
     {"-sum 8|16|32", "the sum of the bytes, in so many bits"},
     {"-sha256", "the SHA-256 digest"},
     {"-sha512", "the SHA-512 digest"},
     {"-table", "read a boot table: sections and entry word"},
     {"-from addr", "the range's first address; default the lowest"},
     {"-to addr", "the address after the range; default the end of the highest"},
     {"-fill byte", "the bytes no section holds, and the value's padding; default 0"},
     {"-print", "print the value and write nothing; the default without -at"},
     {"-at addr|end", "write the value as a section at addr, or at end: after the range"},
     {"-valueorder be|le", "the value's byte order; default the image's"},
     {"-with length,start", "the range's length and start as words after the value"},
     {"-check", "compare with the value stored at -at: status 0 same, 1 not"},
     {"-infile file", "input data file, or file; - or left out: standard input"},
     {"-outfile file", "the output with -at; - or left out: standard output"}}};

// -check's status when the stored value is not the range's.
constexpr int kMismatch = 1;

struct Options {
  kel::image::DataFiles files;
  bool table = false;
  bool bigEndian = true;
  kel::image::SumOptions sum;
};

int refuse(const Fault &f, const Options &o) {
  return kel::fail("%s\n", kel::image::describe(f, o.files.infile).c_str());
}

int parseit(int ac, char **av, Options &o) {
  kel::image::Order order = kel::image::Order::input;
  for (int i = 1; i < ac; ++i) {
    const char *option = av[i];
    if (kel::image::orderOption(option, order)) continue;  // -be, -le
    bool taken;
    if (auto f = kel::image::sumOption(ac, av, i, o.sum, taken)) return refuse(f, o);
    if (taken) continue;
    if (!std::strcmp(option, "-table")) {
      o.table = true;
    } else if (auto f = kel::image::dataFileOption(ac, av, i, o.files, taken)) {
      return refuse(f, o);
    } else if (!taken) {
      kel::fail("unknown option: %s\n", option);
      return kel::usage(kUsage);
    }
  }
  if (auto f = kel::image::dataFileOrder(order, o.bigEndian)) return refuse(f, o);
  const kel::image::SumOptions &s = o.sum;
  if (s.algorithm.kind == kel::image::Algorithm::none) {
    return kel::fail("give the value to compute: -crc name, -sum 8|16|32, -sha256 or -sha512\n");
  }
  if (s.print && s.atGiven) return kel::fail("-print writes nothing: not with -at\n");
  if (!s.atGiven) {
    if (s.check) return kel::fail("-check compares the value stored at -at: give -at\n");
    if (s.orderGiven) return kel::fail("-valueorder orders the value written at -at: give -at\n");
    if (!s.with.empty()) return kel::fail("-with adds words after the value at -at: give -at\n");
  }
  if (o.files.outfileGiven && (!s.atGiven || s.check)) {
    return kel::fail("-outfile names what -at writes: not with %s\n",
                     s.check ? "-check" : "-print");
  }
  if (s.orderGiven && !s.algorithm.isNumber()) {
    return kel::fail("-valueorder orders a CRC's or a sum's bytes: %s is stored as it stands\n",
                     s.algorithm.option.c_str());
  }
  if (s.fromGiven && s.toGiven && s.from >= s.to) {
    return kel::fail("-from 0x%08x is not below -to 0x%08x\n", s.from, s.to);
  }
  return 0;
}

uint64_t wordUp(uint64_t a) {
  return (a + 3) & ~uint64_t{3};
}

bool overlaps(uint64_t a, uint64_t aEnd, uint64_t b, uint64_t bEnd) {
  return a < bEnd && b < aEnd;
}

// The range and the value's place.
struct Place {
  uint64_t from = 0, to = 0;
  uint64_t at = 0, bytes = 0;  // the value's section, -with's words included
};

Fault placeFault(Fault::Kind kind, const Place &p, uint64_t value = 0, uint64_t other = 0) {
  Fault f;
  f.kind = kind;
  f.at = p.at;
  f.due = p.bytes;
  f.value = value;
  f.other = other;
  return f;
}

// Where the range and the value lie in the sections (ascending, none empty).
// Without -at, the range is the sections' span; with it, the span of what
// the output holds but the value. So a memory image's range runs up to the
// value, over the fill it grows by, and -at end puts the value at the next
// word after the range, which runs up to it. -check finds the value where
// the run that wrote it put it, and takes the range that run took.
Fault placeOf(const Options &o, const std::vector<Section> &held, uint64_t loadAddr,
              uint64_t imageEnd, Place &p) {
  const kel::image::SumOptions &s = o.sum;
  p.bytes = s.atGiven ? wordUp(s.algorithm.bytes()) + 4 * s.with.size() : 0;
  // A memory image holds every byte from its load address to its end.
  const bool any = !held.empty();
  if (o.table && !any && !(s.fromGiven && s.toGiven)) {
    Fault f;
    f.kind = Fault::noBytes;
    return f;
  }
  const uint64_t lo = o.table ? (any ? held.front().addr : 0) : loadAddr;
  const uint64_t hi = o.table ? (any ? kel::image::endOf(held.back()) : 0) : imageEnd;
  uint64_t from = s.fromGiven ? s.from : lo;
  uint64_t to = s.toGiven ? s.to : hi;
  if (s.atGiven && !s.check) {
    p.at = s.atEnd ? wordUp(to) : s.at;
    if (!s.toGiven && (s.atEnd || (!o.table && p.at >= imageEnd))) to = p.at;
  } else if (s.atGiven) {
    // The value stands in the memory that the run writing it left.
    if (s.atEnd) {
      if (s.toGiven) {
        p.at = wordUp(to);
      } else {
        if (hi - lo < p.bytes) return placeFault(Fault::valueNotStored, p);
        p.at = (hi - p.bytes) & ~uint64_t{3};
      }
    } else {
      p.at = s.at;
    }
    // The range's default: the bytes held below the value, or, where none
    // are, those above it.
    uint64_t below = 0, above = 0;
    bool anyBelow = false, anyAbove = false;
    for (const Section &h : held) {
      if (h.addr < p.at) {
        below = std::max(below, std::min<uint64_t>(kel::image::endOf(h), p.at));
        anyBelow = true;
      }
      if (kel::image::endOf(h) > p.at + p.bytes && !anyAbove) {
        above = std::max<uint64_t>(h.addr, p.at + p.bytes);
        anyAbove = true;
      }
    }
    if (!s.fromGiven) from = anyBelow ? lo : above;
    if (!s.toGiven) to = s.atEnd ? p.at : anyBelow ? below : hi;
  }
  p.from = from;
  p.to = to;
  if (p.from >= p.to) return placeFault(Fault::rangeEmpty, p, p.from, p.to);
  const kel::image::Algorithm &a = s.algorithm;
  if (a.kind == kel::image::Algorithm::crc && a.model.words && (p.to - p.from) % 4) {
    return placeFault(Fault::partialWord, p, p.from, p.to);
  }
  if (!s.atGiven) return {};
  const uint64_t end = p.at + p.bytes;
  if (end > uint64_t{1} << 32) return placeFault(Fault::valuePastTop, p);
  if (s.check) {
    // Every byte of the value must be held.
    uint64_t next = p.at;
    for (const Section &h : held) {
      if (h.addr <= next && kel::image::endOf(h) > next) next = kel::image::endOf(h);
    }
    if (next < end) return placeFault(Fault::valueNotStored, p);
  } else {
    if (!o.table && p.at < loadAddr) return placeFault(Fault::valueBelowImage, p, loadAddr);
    for (const Section &h : held) {
      if (overlaps(p.at, end, h.addr, kel::image::endOf(h))) {
        return placeFault(Fault::valueOverBytes, p, h.addr, kel::image::endOf(h));
      }
    }
  }
  if (overlaps(p.at, end, p.from, p.to)) return placeFault(Fault::valueInRange, p, p.from, p.to);
  if (std::find(s.with.begin(), s.with.end(), kel::image::Extra::length) != s.with.end() &&
      p.to - p.from > 0xFFFFFFFFu) {
    return placeFault(Fault::lengthTooLarge, p, p.from, p.to);
  }
  return {};
}

// The value over [from, to) of the sections, the bytes between them the
// fill.
Fault compute(const Options &o, const std::vector<Section> &held, const Place &p,
              std::vector<unsigned char> &value) {
  kel::image::Summer summer(o.sum.algorithm);
  uint64_t at = p.from;
  for (const Section &h : held) {
    const uint64_t a = std::max<uint64_t>(h.addr, at);
    const uint64_t b = std::min<uint64_t>(kel::image::endOf(h), p.to);
    if (a >= b) continue;
    summer.fill(o.sum.fill, a - at);
    summer.add(h.data() + (a - h.addr), static_cast<std::size_t>(b - a));
    at = b;
  }
  summer.fill(o.sum.fill, p.to - at);
  if (summer.value(value)) return {};
  Fault f;
  f.kind = Fault::digestFailed;
  return f;
}

void putWord(std::vector<unsigned char> &out, uint32_t w, bool bigEndian) {
  for (int k = 0; k < 4; ++k) {
    out.push_back(static_cast<unsigned char>(w >> (bigEndian ? 24 - 8 * k : 8 * k)));
  }
}

// The value's section: the value in its order, its last word filled out,
// then -with's words.
std::vector<unsigned char> stored(const Options &o, const Place &p,
                                  std::vector<unsigned char> value) {
  const kel::image::SumOptions &s = o.sum;
  const bool numberOrder = s.orderGiven ? s.valueBigEndian : o.bigEndian;
  if (s.algorithm.isNumber() && !numberOrder) std::reverse(value.begin(), value.end());
  value.resize(wordUp(value.size()), s.fill);
  const bool wordOrder = s.algorithm.isNumber() ? numberOrder : o.bigEndian;
  for (kel::image::Extra e : s.with) {
    putWord(value, static_cast<uint32_t>(e == kel::image::Extra::length ? p.to - p.from : p.from),
            wordOrder);
  }
  return value;
}

std::string hex(const unsigned char *p, std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) {
    static const char digits[] = "0123456789abcdef";
    s += digits[p[k] >> 4];
    s += digits[p[k] & 15];
  }
  return s;
}

// A value's section as numbers, most significant digit first: the value,
// then each of -with's words.
std::string shown(const Options &o, const std::vector<unsigned char> &bytes) {
  const kel::image::SumOptions &s = o.sum;
  const bool numberOrder = s.orderGiven ? s.valueBigEndian : o.bigEndian;
  const bool number = s.algorithm.isNumber();
  std::vector<unsigned char> v(bytes.begin(), bytes.begin() + s.algorithm.bytes());
  if (number && !numberOrder) std::reverse(v.begin(), v.end());
  std::string text = hex(v.data(), v.size());
  const bool wordOrder = number ? numberOrder : o.bigEndian;
  for (std::size_t k = wordUp(v.size()); k < bytes.size(); k += 4) {
    unsigned char w[4];
    for (int b = 0; b < 4; ++b) w[b] = bytes[k + (wordOrder ? b : 3 - b)];
    text += " " + hex(w, 4);
  }
  return text;
}

// -check: the bytes held at the value's place against those it would be.
int check(const Options &o, const std::vector<Section> &held, const Place &p,
          const std::vector<unsigned char> &want) {
  std::vector<unsigned char> have(want.size());
  for (const Section &h : held) {
    const uint64_t a = std::max<uint64_t>(h.addr, p.at);
    const uint64_t b = std::min<uint64_t>(kel::image::endOf(h), p.at + want.size());
    if (a < b) std::memcpy(&have[a - p.at], h.data() + (a - h.addr), b - a);
  }
  // The value's own bytes and -with's words; not the padding between.
  const std::size_t valueBytes = o.sum.algorithm.bytes(), pad = wordUp(valueBytes);
  const bool same = std::equal(want.begin(), want.begin() + valueBytes, have.begin()) &&
                    std::equal(want.begin() + pad, want.end(), have.begin() + pad);
  if (same) return 0;
  Fault f = placeFault(Fault::valueMismatch, p, p.from, p.to);
  f.detail = shown(o, have);
  f.option = shown(o, want);
  refuse(f, o);
  return kMismatch;
}

uint32_t wordOf(const unsigned char *b, bool bigEndian) {
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) w = w << 8 | b[bigEndian ? k : 3 - k];
  return w;
}

// The input's words with the value's section: a table's before its closing
// zero, after a memory image with -fill's words up to it.
int write(const Options &o, kel::Words data, int n, uint32_t loadAddr, uint64_t closing,
          const Place &p, const std::vector<unsigned char> &bytes) {
  std::vector<uint32_t> own;
  std::vector<kel::Piece> pieces;
  const auto count = static_cast<std::size_t>(n);
  kel::Words fill;
  if (o.table) {
    own = {static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(p.at)};
    for (std::size_t k = 0; k < bytes.size(); k += 4) own.push_back(wordOf(&bytes[k], o.bigEndian));
    if (count + own.size() >= 0x80000000u) {
      Fault f;
      f.kind = Fault::tooManyWords;
      f.value = count + own.size();
      return refuse(f, o);
    }
    const auto c = static_cast<std::size_t>(closing);
    pieces = {{data.get(), c}, {own.data(), own.size()}, {data.get() + c, count - c}};
  } else {
    const uint64_t end = loadAddr + 4 * uint64_t{count};
    if (p.at + bytes.size() - loadAddr > kel::image::kMaxSpan) {
      Fault f;
      f.kind = Fault::spanTooLarge;
      f.value = p.at + bytes.size() - loadAddr;
      return refuse(f, o);
    }
    // The whole words of fill, then the word the value starts in.
    const uint64_t gapWords = (p.at - end) / 4;
    std::vector<unsigned char> tail((p.at - end) % 4, o.sum.fill);
    tail.insert(tail.end(), bytes.begin(), bytes.end());
    tail.resize(wordUp(tail.size()), o.sum.fill);
    for (std::size_t k = 0; k < tail.size(); k += 4) own.push_back(wordOf(&tail[k], o.bigEndian));
    pieces.push_back({data.get(), count});
    const std::size_t block = static_cast<std::size_t>(std::min<uint64_t>(gapWords, 1 << 16));
    fill = kel::allocWords(block);
    std::fill_n(fill.get(), block, 0x01010101u * o.sum.fill);
    for (uint64_t left = gapWords; left;) {
      const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(left, block));
      pieces.push_back({fill.get(), k});
      left -= k;
    }
    pieces.push_back({own.data(), own.size()});
  }
  return kel::writeData(o.files.outfile, pieces.data(), pieces.size(), loadAddr);
}

// Reads the data file, finds the range and the value's place, and prints,
// checks or writes the value; 0, 1 (a value -check finds different), or -1
// after a message.
int run(const Options &o) {
  int n;
  uint32_t loadAddr;
  kel::Words data;
  if (auto f = kel::image::readDataFile(o.files.infile, data, n, loadAddr)) return refuse(f, o);
  std::vector<Section> sections;
  uint64_t closing;
  if (auto f = kel::image::dataSections(data.get(), n, o.table, o.bigEndian, loadAddr, sections,
                                        closing)) {
    return refuse(f, o);
  }
  std::vector<Section> held;
  for (const Section &s : sections) {
    if (s.size()) held.push_back(s);
  }
  Place p;
  const uint64_t imageEnd = loadAddr + 4 * uint64_t{static_cast<uint32_t>(n)};
  if (auto f = placeOf(o, held, loadAddr, imageEnd, p)) return refuse(f, o);
  std::vector<unsigned char> value;
  if (auto f = compute(o, held, p, value)) return refuse(f, o);

  if (!o.sum.atGiven) {
    kel::Output out;
    if (!out.open(nullptr)) return kel::writeError(nullptr);
    const std::string line = hex(value.data(), value.size()) + "\n";
    return out.finish(std::fwrite(line.data(), 1, line.size(), out.get()) == line.size() ? 0 : -1);
  }
  const std::vector<unsigned char> bytes = stored(o, p, value);
  if (o.sum.check) return check(o, held, p, bytes);
  kel::image::restoreWords(sections, o.bigEndian);
  held.clear();
  sections.clear();
  return write(o, std::move(data), n, loadAddr, closing, p, bytes);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  kel::sayWhyOutputsFail();  // after --help, which every program answers alike
  Options o;
  if (parseit(argc, argv, o) != 0) return kel::kFailure;
  try {
    return run(o);
  } catch (const std::bad_alloc &) {
    return kel::fail("out of memory for %s\n", o.files.infile ? o.files.infile : "standard input");
  }
}
