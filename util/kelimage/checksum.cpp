// The values over an image's bytes, and imgsum's options that choose them.
// The CRC engine keeps its register in 64 bits for every width: reflected
// CRCs in the low bits, the others in the high ones, so that one table walk
// of eight bytes a step serves them all.
#include "checksum.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "internal.h"

#if defined(__x86_64__) && !defined(KEL_PORTABLE)
#include <nmmintrin.h>
// Compiles the instruction path in; haveCrc32cInstruction still decides at run time whether it is
// taken.
#define KEL_CRC32C_INSTRUCTION 1
#endif

namespace kel {
namespace image {

namespace {

// Reverses the low width bits of v and ignores those above: reflect(0x07, 8) is 0xE0.
std::uint64_t reflect(std::uint64_t v, unsigned width) {
  std::uint64_t r = 0;
  for (unsigned k = 0; k < width; ++k, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// Width 64 is set apart because shifting a 64-bit value by 64 is undefined.
std::uint64_t mask(unsigned width) {
  return width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. p[0]
// ends lowest, where a reflected register meets its next byte.
std::uint64_t le64(const unsigned char *p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

// p[0] ends in the top byte, where an unreflected register meets its next byte.
std::uint64_t be64(const unsigned char *p) {
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
  return v;
}

// Two little-endian words, each fed most significant byte first.
std::uint64_t wordsBe64(const unsigned char *p) {
  std::uint64_t v = 0;
  // p[3] lands in the top byte and so enters the CRC first, then p[2], p[1] and p[0], before the
  // second word does the same.
  for (int k : {3, 2, 1, 0, 7, 6, 5, 4}) v = v << 8 | p[k];
  return v;
}

// Written most significant bit first and without the x^32 term, the form CrcModel::poly has, so
// that Summer can compare them directly.
constexpr std::uint64_t kCrc32Poly = 0x04C11DB7, kCrc32cPoly = 0x1EDC6F41;

#ifdef KEL_CRC32C_INSTRUCTION
// The target attribute allows SSE4.2 in this function alone, so it may be called only once
// haveCrc32cInstruction has returned true. reg is the raw reflected register: init and xorout are
// applied by Summer, which lets one stream be fed in several calls.
__attribute__((target("sse4.2"))) std::uint64_t crc32cInstruction(std::uint64_t reg,
                                                                  const unsigned char *p,
                                                                  std::size_t n) {
  std::uint64_t c = reg;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    // memcpy reads eight bytes from any alignment.
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
  }
  auto c32 = static_cast<std::uint32_t>(c);
  for (; n; ++p, --n) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}

bool haveCrc32cInstruction() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return have;
}
#endif

}  // namespace

// Each model lists width, poly, init, xorout, refin, refout and words, in that order. poly and
// init stand unreflected even where refin is true; TableCrc and Summer reflect them. The list is
// static, so references into it stay valid.
const std::vector<NamedCrc> &crcCatalogue() {
  static const std::vector<NamedCrc> catalogue = {
      {"crc32", {32, kCrc32Poly, 0xFFFFFFFF, 0xFFFFFFFF, true, true, false}, 0xCBF43926},
      {"crc32c", {32, kCrc32cPoly, 0xFFFFFFFF, 0xFFFFFFFF, true, true, false}, 0xE3069283},
      {"crc32-bzip2", {32, kCrc32Poly, 0xFFFFFFFF, 0xFFFFFFFF, false, false, false}, 0xFC891918},
      {"crc32-mpeg2", {32, kCrc32Poly, 0xFFFFFFFF, 0, false, false, false}, 0x0376E6E7},
      {"crc16-ccitt-false", {16, 0x1021, 0xFFFF, 0, false, false, false}, 0x29B1},
      {"crc16-spi-fujitsu", {16, 0x1021, 0x1D0F, 0, false, false, false}, 0xE5CC},
      {"crc16-xmodem", {16, 0x1021, 0, 0, false, false, false}, 0x31C3},
      {"crc16-kermit", {16, 0x1021, 0, 0, true, true, false}, 0x2189},
      {"crc16-modbus", {16, 0x8005, 0xFFFF, 0, true, true, false}, 0x4B37},
      {"crc16-arc", {16, 0x8005, 0, 0, true, true, false}, 0xBB3D},
      {"crc8-smbus", {8, 0x07, 0, 0, false, false, false}, 0xF4},
      {"stm32", {32, kCrc32Poly, 0xFFFFFFFF, 0, false, false, true}, 0x090F8705},
  };
  return catalogue;
}

// The length of what Summer::value puts out for this algorithm, or 0 when none is chosen.
std::size_t Algorithm::bytes() const {
  switch (kind) {
    case crc:
      return model.width / 8;
    case sum:
      return sumBits / 8;
    case sha256:
      return 32;
    case sha512:
      return 64;
    default:
      return 0;
  }
}

namespace {

// What crcArg reports of a model given by parameters, in Fault::value.
enum CrcProblem { missing, unknownParameter, badValue, badWidth, tooWide, notBit, twice };

// detail keeps the whole argument and option the part at fault; width is passed for tooWide alone.
Fault crcFault(const char *value, CrcProblem problem, const std::string &item = "",
               unsigned width = 0) {
  Fault f = fault(Fault::badCrcModel);
  f.detail = value;
  f.value = problem;
  f.option = item;
  f.other = width;
  return f;
}

// A parameter's number: 0x and hexadecimal, or decimal; all of text.
bool scan64(const std::string &text, std::uint64_t &v) {
  // A bare "0x" is too short to count as hexadecimal and then fails as a decimal at its x.
  const bool hex = text.size() > 2 && text[0] == '0' && text[1] == 'x';
  const std::size_t first = hex ? 2 : 0;
  // Sixteen hexadecimal digits just fill 64 bits, so the shift below loses nothing. Twenty decimal
  // digits can pass 64 bits, hence the further test in the loop.
  if (text.size() == first || text.size() - first > (hex ? 16u : 20u)) return false;
  v = 0;
  for (std::size_t k = first; k < text.size(); ++k) {
    const char c = text[k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (hex) {
      v = v << 4 | d;
    } else {
      // Asks before multiplying whether v * 10 + d still fits. With v at 1844674407370955161, d =
      // 5 gives the largest 64-bit value and passes, while d = 6 is refused.
      if (v > (~std::uint64_t{0} - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  return true;
}

}  // namespace

// A catalogue name wins; otherwise a value without '=' counts as an unknown name, and one with it
// as a list of six parameters, in any order, each given once.
// "width=16,poly=0x1021,init=0,refin=0,refout=0,xorout=0" yields the same model as crc16-xmodem.
// model is written only on success.
Fault crcArg(const char *value, CrcModel &model) {
  for (const NamedCrc &c : crcCatalogue()) {
    if (!std::strcmp(value, c.name)) {
      model = c.model;
      return {};
    }
  }
  if (!std::strchr(value, '=')) {
    // The names travel in the fault: describe(), which every program
    // links, does not link the CRCs and what they need.
    Fault f = fault(Fault::badCrcName);
    f.detail = value;
    for (const NamedCrc &c : crcCatalogue())
      f.option += (f.option.empty() ? "" : ", ") + std::string(c.name);
    return f;
  }
  static const char *const kNames[] = {"width", "poly", "init", "refin", "refout", "xorout"};
  std::uint64_t given[6] = {};
  bool seen[6] = {};
  const std::string text = value;
  // The <= lets a trailing comma produce one last empty item, which is refused as
  // unknownParameter. After the real last item, at is size + 1 and the loop ends.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    at = comma + 1;
    const std::size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    // k indexes kNames, given and seen alike, so their order must agree with the fixed indexes
    // used below; 6 means not found.
    const auto k = static_cast<std::size_t>(std::find_if(std::begin(kNames), std::end(kNames),
                                                         [&](const char *n) { return name == n; }) -
                                            std::begin(kNames));
    if (eq == std::string::npos || k == 6) return crcFault(value, unknownParameter, item);
    if (seen[k]) return crcFault(value, twice, name);
    seen[k] = true;
    if (!scan64(item.substr(eq + 1), given[k])) return crcFault(value, badValue, item);
    if ((k == 3 || k == 4) && given[k] > 1) return crcFault(value, notBit, item);
  }
  if (std::find(std::begin(seen), std::end(seen), false) != std::end(seen)) {
    return crcFault(value, missing);
  }
  const std::uint64_t w = given[0];
  // TableCrc's shifts and the value's output in whole bytes rely on these widths.
  if (w != 8 && w != 16 && w != 32 && w != 64) {
    return crcFault(value, badWidth, "width=" + std::to_string(w));
  }
  const auto width = static_cast<unsigned>(w);
  // These are poly, init and xorout. A poly written with its leading term is refused: 0x11021 has
  // bit 16 set, outside the mask 0xFFFF of width 16.
  for (std::size_t k : {1, 2, 5}) {
    if (given[k] & ~mask(width)) {
      return crcFault(value, tooWide, std::string(kNames[k]), width);
    }
  }
  // words is false for any model given by parameters; it comes only from the catalogue.
  model = CrcModel{width, given[1], given[2], given[5], given[3] == 1, given[4] == 1, false};
  return {};
}

namespace {

Fault noValue(const char *option, const char *what) {
  Fault f = fault(Fault::noValue);
  f.option = option;
  f.detail = what;
  return f;
}

Fault badNumber(const char *option, const char *value) {
  Fault f = fault(Fault::badNumber);
  f.option = option;
  f.detail = value ? value : "";
  return f;
}

// The first algorithm stays in place. A second one, even the same again, gives a fault that names
// both options.
Fault setAlgorithm(SumOptions &o, Algorithm a) {
  if (o.algorithm.kind != Algorithm::none) {
    Fault f = fault(Fault::twoAlgorithms);
    f.option = o.algorithm.option;
    f.detail = a.option;
    return f;
  }
  o.algorithm = std::move(a);
  return {};
}

}  // namespace

// taken turns false only for an option not known here, and then without a fault. A bad value
// leaves taken true, so a caller has to look at the Fault as well.
Fault sumOption(int ac, char **av, int &i, SumOptions &o, bool &taken) {
  const char *option = av[i];
  taken = true;
  Algorithm a;
  if (!std::strcmp(option, "-crc")) {
    const char *v = optionValue(ac, av, i);
    if (!v) return noValue(option, "a CRC's name or parameters");
    if (Fault f = crcArg(v, a.model)) return f;
    a.kind = Algorithm::crc;
    a.option = std::string(option) + " " + v;
    return setAlgorithm(o, std::move(a));
  }
  if (!std::strcmp(option, "-sum")) {
    const char *v = optionValue(ac, av, i);
    // strcmp is nonzero on a difference, so this refuses whatever is not exactly 8, 16 or 32, and
    // the atoi below needs no check of its own.
    if (!v || (std::strcmp(v, "8") && std::strcmp(v, "16") && std::strcmp(v, "32"))) {
      Fault f = fault(Fault::badSumBits);
      f.detail = v ? v : "";
      return f;
    }
    a.kind = Algorithm::sum;
    a.sumBits = static_cast<unsigned>(std::atoi(v));
    a.option = std::string(option) + " " + v;
    return setAlgorithm(o, std::move(a));
  }
  if (!std::strcmp(option, "-sha256") || !std::strcmp(option, "-sha512")) {
    // Index 4 is the first digit after "-sha".
    a.kind = option[4] == '2' ? Algorithm::sha256 : Algorithm::sha512;
    a.option = option;
    return setAlgorithm(o, std::move(a));
  }
  if (!std::strcmp(option, "-from") || !std::strcmp(option, "-to")) {
    const char *v = optionValue(ac, av, i);
    const bool from = option[1] == 'f';
    if (!v || !scanNumber(v, from ? o.from : o.to)) return badNumber(option, v);
    (from ? o.fromGiven : o.toGiven) = true;
    return {};
  }
  if (!std::strcmp(option, "-at")) {
    const char *v = optionValue(ac, av, i);
    o.atGiven = true;
    // Worked out afresh each time, so a later -at with a number undoes an earlier "end".
    o.atEnd = v && !std::strcmp(v, "end");
    if (!o.atEnd && (!v || !scanNumber(v, o.at))) return badNumber(option, v);
    return {};
  }
  if (!std::strcmp(option, "-fill")) return fillArg(optionValue(ac, av, i), o.fill);
  if (!std::strcmp(option, "-valueorder")) {
    const char *v = optionValue(ac, av, i);
    if (!v || (std::strcmp(v, "be") && std::strcmp(v, "le"))) {
      Fault f = fault(Fault::badValueOrder);
      f.detail = v ? v : "";
      return f;
    }
    o.orderGiven = true;
    o.valueBigEndian = v[0] == 'b';
    return {};
  }
  if (!std::strcmp(option, "-with")) {
    const char *v = optionValue(ac, av, i);
    // A second -with replaces the first instead of adding to it.
    o.with.clear();
    const std::string text = v ? v : "";
    bool ok = v != nullptr;
    for (std::size_t at = 0; ok && at <= text.size();) {
      std::size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      const std::string item = text.substr(at, comma - at);
      at = comma + 1;
      // Whatever is not "length" maps to start for the moment; the next test refuses other names,
      // empty items and repeats, so "length,length" fails at its second item.
      const Extra e = item == "length" ? Extra::length : Extra::start;
      ok = (item == "length" || item == "start") &&
           std::find(o.with.begin(), o.with.end(), e) == o.with.end();
      o.with.push_back(e);
    }
    if (!ok) {
      Fault f = fault(Fault::badWith);
      f.detail = text;
      return f;
    }
    return {};
  }
  if (!std::strcmp(option, "-print")) {
    o.print = true;
  } else if (!std::strcmp(option, "-check")) {
    o.check = true;
  } else {
    taken = false;
  }
  return {};
}

// --- the engines -----------------------------------------------------------

namespace {

// A CRC by tables: table[k][b] is byte b's effect followed by k zero bytes.
class TableCrc {
 public:
  explicit TableCrc(const CrcModel &m) : m_(m) {
    // Unreflected CRCs sit at the top of the register. Width 16 gives a shift of 48, so poly
    // 0x1021 becomes 0x1021000000000000, and the same code serves all widths.
    const unsigned shift = 64 - m.width;
    if (m.refin) {
      const std::uint64_t p = reflect(m.poly, m.width);
      for (unsigned b = 0; b < 256; ++b) {
        std::uint64_t c = b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ p : c >> 1;
        t_[0][b] = c;
      }
      for (int k = 1; k < 8; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
          // One more zero byte: the register moves on by eight bits, and the byte pushed out comes
          // back through table 0. Each table therefore needs the one before it complete.
          t_[k][b] = (t_[k - 1][b] >> 8) ^ t_[0][t_[k - 1][b] & 0xFF];
        }
      }
      reg_ = reflect(m.init, m.width);
    } else {
      const std::uint64_t p = m.poly << shift;
      for (unsigned b = 0; b < 256; ++b) {
        std::uint64_t c = std::uint64_t{b} << 56;
        for (int k = 0; k < 8; ++k) c = c >> 63 ? (c << 1) ^ p : c << 1;
        t_[0][b] = c;
      }
      for (int k = 1; k < 8; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
          t_[k][b] = (t_[k - 1][b] << 8) ^ t_[0][t_[k - 1][b] >> 56];
        }
      }
      reg_ = m.init << shift;
    }
  }

  void add(const unsigned char *p, std::size_t n) {
    // In this mode the bytes of each four-byte word go in last to first, so the input has to be
    // cut at word boundaries counted from the first call, whatever sizes the calls have.
    if (m_.words) {
      // A word split between two calls waits for the rest of its bytes.
      while (n && carried_) {
        carry_[carried_++] = *p++, --n;
        if (carried_ == 4) {
          for (int k = 3; k >= 0; --k) byte(carry_[k]);
          carried_ = 0;
        }
      }
      for (; n >= 8; p += 8, n -= 8) step(wordsBe64(p));
      for (; n >= 4; p += 4, n -= 4) {
        for (int k = 3; k >= 0; --k) byte(p[k]);
      }
      while (n) carry_[carried_++] = *p++, --n;
      return;
    }
    if (m_.refin) {
      for (; n >= 8; p += 8, n -= 8) {
        const std::uint64_t x = reg_ ^ le64(p);
        // The first of the eight bytes has seven after it and so uses t_[7]; the last has none and
        // uses t_[0].
        reg_ = t_[7][x & 0xFF] ^ t_[6][x >> 8 & 0xFF] ^ t_[5][x >> 16 & 0xFF] ^
               t_[4][x >> 24 & 0xFF] ^ t_[3][x >> 32 & 0xFF] ^ t_[2][x >> 40 & 0xFF] ^
               t_[1][x >> 48 & 0xFF] ^ t_[0][x >> 56];
      }
      for (; n; --n) reg_ = t_[0][(reg_ ^ *p++) & 0xFF] ^ (reg_ >> 8);
    } else {
      for (; n >= 8; p += 8, n -= 8) step(be64(p));
      for (; n; --n) byte(*p++);
    }
  }

  // Leaves the register alone, so more bytes may be added afterwards. The register is already in
  // refin's bit order, so it is reversed only where refout differs; xorout comes last.
  std::uint64_t value() const {
    std::uint64_t c = m_.refin ? reg_ : reg_ >> (64 - m_.width);
    if (m_.refin != m_.refout) c = reflect(c, m_.width);
    return (c ^ m_.xorout) & mask(m_.width);
  }

 private:
  // The unreflected step of eight bytes: data holds the first byte at the top, which therefore
  // uses t_[7].
  void step(std::uint64_t data) {
    const std::uint64_t x = reg_ ^ data;
    reg_ = t_[7][x >> 56] ^ t_[6][x >> 48 & 0xFF] ^ t_[5][x >> 40 & 0xFF] ^ t_[4][x >> 32 & 0xFF] ^
           t_[3][x >> 24 & 0xFF] ^ t_[2][x >> 16 & 0xFF] ^ t_[1][x >> 8 & 0xFF] ^ t_[0][x & 0xFF];
  }
  void byte(unsigned char b) { reg_ = t_[0][(reg_ >> 56) ^ b] ^ (reg_ << 8); }

  CrcModel m_;
  // 16 KiB of tables for each object, which is why Summer builds a TableCrc only when no faster
  // way fits.
  std::uint64_t t_[8][256];
  std::uint64_t reg_;
  // The 0 to 3 bytes of an unfinished word. They are not in reg_, so value() covers whole words
  // only.
  unsigned char carry_[4];
  int carried_ = 0;
};

}  // namespace

struct Summer::State {
  Algorithm::Kind kind;
  unsigned bits = 0;
  // CRC-32's polynomial through zlib, CRC-32C's through the instruction:
  // the register, reflected as zlib and the instruction keep it.
  enum class Way { table, zlib, instruction } way = Way::table;
  CrcModel model;
  std::uint64_t reg = 0;
  std::unique_ptr<TableCrc> table;
  std::uint64_t sum = 0;
  EVP_MD_CTX *md = nullptr;
  // add returns nothing, so a failed digest call is remembered here and reported by value().
  bool mdOk = true;

  // EVP_MD_CTX_free accepts null, which md is for CRCs and sums.
  ~State() { EVP_MD_CTX_free(md); }
};

Summer::Summer(const Algorithm &a) : s_(new State) {
  State &s = *s_;
  s.kind = a.kind;
  s.bits = a.sumBits;
  s.model = a.model;
  if (a.kind == Algorithm::crc) {
    const CrcModel &m = a.model;
    // init, refout and xorout play no part in the choice, since the register's start and value()
    // deal with them. A model given by parameters can thus take the fast ways too.
    const bool reflected32 = m.width == 32 && m.refin && !m.words;
    if (reflected32 && m.poly == kCrc32Poly) {
      s.way = State::Way::zlib;
#ifdef KEL_CRC32C_INSTRUCTION
    } else if (reflected32 && m.poly == kCrc32cPoly && haveCrc32cInstruction()) {
      s.way = State::Way::instruction;
#endif
    } else {
      s.table.reset(new TableCrc(m));
    }
    if (s.way != State::Way::table) s.reg = reflect(m.init, 32);
  } else if (a.kind == Algorithm::sha256 || a.kind == Algorithm::sha512) {
    s.md = EVP_MD_CTX_new();
    s.mdOk =
        s.md && EVP_DigestInit_ex(s.md, a.kind == Algorithm::sha256 ? EVP_sha256() : EVP_sha512(),
                                  nullptr) == 1;
  }
}

Summer::~Summer() = default;

void Summer::add(const unsigned char *p, std::size_t n) {
  State &s = *s_;
  switch (s.kind) {
    case Algorithm::crc:
      if (s.way == State::Way::zlib) {
        // crc32_z inverts the register on entry and again on exit. The two complements cancel
        // that, so s.reg stays the raw register and any init works. The masks are there because
        // uLong may have 64 bits.
        s.reg = ~crc32_z(~static_cast<uLong>(s.reg) & 0xFFFFFFFF, p, n) & 0xFFFFFFFF;
#ifdef KEL_CRC32C_INSTRUCTION
      } else if (s.way == State::Way::instruction) {
        s.reg = crc32cInstruction(s.reg, p, n);
#endif
      } else {
        s.table->add(p, n);
      }
      break;
    case Algorithm::sum: {
      std::uint64_t sum = 0;
      for (std::size_t k = 0; k < n; ++k) sum += p[k];
      // Wrapping at 64 bits does no harm, since value() keeps only the low 8, 16 or 32 bits.
      s.sum += sum;
      break;
    }
    case Algorithm::sha256:
    case Algorithm::sha512:
      // After one failure no further update is tried, and mdOk stays false.
      s.mdOk = s.mdOk && EVP_DigestUpdate(s.md, p, n) == 1;
      break;
    default:
      break;
  }
}

// Gives the same result as add with n copies of b, without the caller holding them in memory. A
// sum needs one multiplication; the others take blocks of 16384 bytes, so 40000 bytes go in as
// 16384, 16384 and 7232.
void Summer::fill(unsigned char b, std::uint64_t n) {
  if (s_->kind == Algorithm::sum) {
    s_->sum += b * n;
    return;
  }
  unsigned char block[1 << 14];
  std::memset(block, b, sizeof block);
  for (; n;) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof block));
    add(block, k);
    n -= k;
  }
}

// On false, out is left empty. A CRC or sum can be asked for again or added to afterwards, but a
// SHA digest is finished by the call, so ask for it once, after the last byte.
bool Summer::value(std::vector<unsigned char> &out) {
  State &s = *s_;
  out.clear();
  std::uint64_t v = 0;
  unsigned bytes = 0;
  switch (s.kind) {
    case Algorithm::crc:
      bytes = s.model.width / 8;
      if (s.way == State::Way::table) {
        v = s.table->value();
      } else {
        // Both fast ways keep the register reflected, so it is turned round when refout is false.
        v = s.model.refout ? s.reg : reflect(s.reg, 32);
        v = (v ^ s.model.xorout) & 0xFFFFFFFF;
      }
      break;
    case Algorithm::sum:
      bytes = s.bits / 8;
      // Three bytes of 0xFF add up to 0x2FD, of which an 8-bit sum keeps 0xFD.
      v = s.sum & mask(s.bits);
      break;
    case Algorithm::sha256:
    case Algorithm::sha512: {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      if (!s.mdOk || EVP_DigestFinal_ex(s.md, digest, &len) != 1) return false;
      out.assign(digest, digest + len);
      return true;
    }
    default:
      return false;
  }
  // Most significant byte first: 0x29B1 of width 16 comes out as 0x29, 0xB1.
  for (unsigned k = bytes; k--;) out.push_back(static_cast<unsigned char>(v >> 8 * k));
  return true;
}

// The result of value() is not passed on; an empty vector means no algorithm was set or the digest
// failed.
std::vector<unsigned char> sumOf(const Algorithm &algorithm, const unsigned char *p,
                                 std::size_t n) {
  Summer s(algorithm);
  s.add(p, n);
  std::vector<unsigned char> v;
  s.value(v);
  return v;
}

}  // namespace image
}  // namespace kel
