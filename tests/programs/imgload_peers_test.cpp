// imgload against the other readers of Intel HEX, S-records and ELF:
// srec_cat, objcopy and python3-intelhex. Each peer's memory is read from a
// listing it writes itself ("@address" and a byte to each word), so that no
// reader of ours stands between; where a peer is missing, the others still
// compare.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imgtools.h"

namespace {

namespace fs = std::filesystem;

// Bytes by address; a hole is an address that is not there.
using Memory = std::map<uint32_t, unsigned char>;

enum class Kind { ihex, srec, elf };

// A listing of "@address" words and byte words, as objcopy -O verilog and
// srec_cat -vmem 8 write it; comments between /* and */. False for any
// other word.
bool readListing(const std::string &text, Memory &m) {
  m.clear();
  std::istringstream in(text);
  std::string word;
  uint64_t at = 0;
  bool comment = false;
  while (in >> word) {
    if (comment || word == "/*") {
      comment = word != "*/";
      continue;
    }
    std::size_t used = 0;
    const bool address = word[0] == '@';
    const std::string digits = address ? word.substr(1) : word;
    unsigned long v;
    try {
      v = std::stoul(digits, &used, 16);
    } catch (const std::exception &) {
      return false;
    }
    if (used != digits.size() || digits.empty()) return false;
    if (address) {
      at = v;
    } else if (v > 0xff || digits.size() != 2) {
      return false;
    } else {
      m[static_cast<uint32_t>(at++)] = static_cast<unsigned char>(v);
    }
  }
  return !comment;
}

// The Python that imports intelhex, which configure found; empty when none.
const std::string kIntelHexPython = KEL_INTELHEX_PYTHON;

// The same listing for python3-intelhex, which writes none of its own.
const char kIntelHexListing[] = R"(import sys, intelhex
h = intelhex.IntelHex(sys.argv[1])
last = None
for a in h.addresses():
    if last is None or a != last + 1:
        sys.stdout.write('\n@%08X' % a)
    sys.stdout.write(' %02X' % h[a])
    last = a
sys.stdout.write('\n')
)";

// objcopy's name for an ELF file of any machine, read as plain bytes:
// elf32-little, elf64-big, ...
std::string elfTarget(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  char ident[6] = {};
  in.read(ident, sizeof ident);
  return std::string(ident[4] == 2 ? "elf64" : "elf32") + (ident[5] == 2 ? "-big" : "-little");
}

// A peer: the command that lists its memory of a file of a kind, or "" for
// a kind it does not read.
struct Peer {
  std::string name;
  bool present;
  std::string (*command)(Kind kind, const std::string &file);
};

const std::vector<Peer> &peers() {
  static const std::vector<Peer> all = {
      {"srec_cat", kt::have("srec_cat"),
       [](Kind kind, const std::string &file) -> std::string {
         if (kind == Kind::elf) return "";
         return "srec_cat '" + file + (kind == Kind::ihex ? "' -intel" : "' -motorola") +
                " -o - -vmem 8";
       }},
      {"objcopy", kt::have("objcopy"),
       [](Kind kind, const std::string &file) -> std::string {
         const std::string input = kind == Kind::ihex   ? "ihex"
                                   : kind == Kind::srec ? "srec"
                                                        : elfTarget(file);
         return "objcopy -I " + input + " -O verilog '" + file + "' peer.v && cat peer.v";
       }},
      {"python3-intelhex", !kIntelHexPython.empty(),
       [](Kind kind, const std::string &file) -> std::string {
         if (kind != Kind::ihex) return "";
         return kIntelHexPython + " listing.py '" + file + "'";
       }},
  };
  return all;
}

// What the peers that read files of the kind make of the file, each by
// name. A peer that refuses it, or whose listing cannot be read, adds its
// words to why.
std::map<std::string, Memory> peerMemories(const kt::Sandbox &box, Kind kind,
                                           const std::string &file, std::string &why) {
  box.write("listing.py", kIntelHexListing);
  std::map<std::string, Memory> r;
  for (const Peer &p : peers()) {
    const std::string cmd = p.present ? p.command(kind, file) : "";
    if (cmd.empty()) continue;
    if (kt::sh(box, "(" + cmd + ") > listing.txt 2> peer.err") != 0) {
      why += p.name + " refuses " + file + ": " + box.read("peer.err");
      continue;
    }
    Memory m;
    if (!readListing(box.read("listing.txt"), m) || m.empty()) {
      why += p.name + "'s listing of " + file + " cannot be read\n";
      continue;
    }
    r[p.name] = m;
  }
  return r;
}

// The memory from the lowest address to the highest as a data file of
// words, most significant byte first: what imgload -image makes, the holes
// and the last word's padding the fill byte.
std::string imageOf(const Memory &m, unsigned char fill) {
  const uint32_t lo = m.begin()->first;
  const uint64_t hi = uint64_t{m.rbegin()->first} + 1;
  std::string bytes(static_cast<std::size_t>((hi - lo + 3) / 4 * 4), static_cast<char>(fill));
  for (const auto &[addr, b] : m) bytes[addr - lo] = static_cast<char>(b);
  return kt::kel(lo, kt::wordsOf(bytes, true));
}

// The memory with its holes and padding filled, as imageOf writes it.
Memory filled(const Memory &m, unsigned char fill) {
  Memory r;
  const uint32_t lo = m.begin()->first;
  const uint64_t hi = uint64_t{m.rbegin()->first} + 1;
  for (uint64_t a = lo; a < lo + (hi - lo + 3) / 4 * 4; ++a) {
    const auto it = m.find(static_cast<uint32_t>(a));
    r[static_cast<uint32_t>(a)] = it == m.end() ? fill : it->second;
  }
  return r;
}

// Where two memories first differ, for a message: they are too large to print.
std::string firstDifference(const Memory &a, const Memory &b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end() && *i == *j) ++i, ++j;
  std::ostringstream s;
  s << a.size() << " and " << b.size() << " bytes; ";
  if (i == a.end() || j == b.end()) {
    s << "one ends first";
  } else {
    s << std::hex << "0x" << i->first << "=" << int{i->second} << " against 0x" << j->first << "="
      << int{j->second};
  }
  return s.str();
}

// imgload -image of the file, with either fill, is the memory: the two
// fills together tell every hole.
void expectImage(const kt::Sandbox &box, const std::string &file, const Memory &m) {
  for (const unsigned fill : {0x00, 0xff}) {
    const kt::Result r = box.run("imgload", {"-be", "-image", "-fill", std::to_string(fill), file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kt::sameText(r.out, imageOf(m, static_cast<unsigned char>(fill))))
        << file << " -fill " << fill;
  }
}

// Every record file and ELF file among the fixtures, and OpenSBI's ELF
// files, that the peers read alike: imgload -image gives their memory, and
// imgdump's Intel HEX and S-records of that image read back to it in every
// peer that reads the format.
TEST(imgload_peers, FixturesReadAsThePeersReadThem) {
  bool any = false;
  for (const Peer &p : peers()) any = any || p.present;
  if (!any) GTEST_SKIP() << "neither srec_cat, objcopy nor python3-intelhex is installed";

  // Told by content, as imgload tells them: the ELF magic, or ":" or "S"
  // and a digit after any white space.
  std::vector<std::pair<std::string, Kind>> files;
  auto consider = [&files](const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t at = head.find_first_not_of(" \t\r\n\f\v");
    if (head.rfind(std::string("\x7f") + "ELF", 0) == 0) {
      files.push_back({path.string(), Kind::elf});
    } else if (at != std::string::npos && head[at] == ':') {
      files.push_back({path.string(), Kind::ihex});
    } else if (at != std::string::npos && at + 1 < head.size() && head[at] == 'S' &&
               std::isdigit(static_cast<unsigned char>(head[at + 1]))) {
      files.push_back({path.string(), Kind::srec});
    }
  };
  for (const char *folder : {"tests", "examples"}) {
    for (const auto &e : fs::recursive_directory_iterator(fs::path(KEL_SOURCE_DIR) / folder)) {
      if (e.is_regular_file()) consider(e.path());
    }
  }
  const fs::path opensbi = "/usr/lib/riscv64-linux-gnu/opensbi/generic";
  if (fs::is_directory(opensbi)) {
    for (const auto &e : fs::directory_iterator(opensbi)) {
      if (e.path().extension() == ".elf") consider(e.path());
    }
  }

  kt::Sandbox box;
  std::string leftOut;
  bool compared = false;
  for (const auto &[file, kind] : files) {
    SCOPED_TRACE(file);
    std::string why;
    const std::map<std::string, Memory> theirs = peerMemories(box, kind, file, why);
    leftOut += why;
    if (theirs.empty() || !why.empty()) continue;
    // What follows an end record is where imgload differs on purpose: a
    // data record there is refused.
    const kt::Result r = box.run("imgload", {"-be", file});
    if (r.err.find(": data record after the end record of line ") != std::string::npos) {
      leftOut += file + ": " + r.err;
      continue;
    }
    const Memory &m = theirs.begin()->second;
    // The image is compared whole, and made here byte by byte.
    constexpr uint64_t kLargest = uint64_t{64} << 20;
    if (m.rbegin()->first - m.begin()->first >= kLargest) {
      ADD_FAILURE() << "the span of " << file << " is too large to compare as an image";
      continue;
    }
    for (const auto &[name, other] : theirs) {
      EXPECT_TRUE(other == m) << name << " against " << theirs.begin()->first << ": "
                              << firstDifference(other, m);
    }
    expectImage(box, file, m);
    compared = true;
    std::string names;
    for (const auto &each : theirs) names += " " + each.first;
    std::cout << "compared " << file << " with" << names << "\n";

    // imgdump's records of the image, each read back by every peer of its
    // format.
    ASSERT_EQ(
        kt::sh(box, kt::bin("imgload") + " -be -image -fill 0xff '" + file + "' -outfile m.kel"),
        0);
    const Memory back = filled(m, 0xff);
    for (const auto &[format, records] :
         {std::pair{std::string("ihex"), Kind::ihex}, std::pair{std::string("srec"), Kind::srec}}) {
      ASSERT_EQ(kt::sh(box, kt::bin("imgdump") + " -be -format " + format + " m.kel -outfile m." +
                                format),
                0);
      std::string refused;
      for (const auto &[name, read] : peerMemories(box, records, "m." + format, refused)) {
        EXPECT_TRUE(read == back) << name << " reading imgdump's " << format << ": "
                                  << firstDifference(read, back);
      }
      EXPECT_EQ(refused, "") << format;
    }
  }
  if (!leftOut.empty()) std::cout << "left out: " << leftOut;
  EXPECT_TRUE(compared) << "no fixture that the peers read: " << leftOut;
}

// What follows the end record, and blank lines before the first record:
// where imgload loads such a file, it loads what srec_cat does. (A data
// record after the end is where the two part on purpose: srec_cat loads
// S-records' and drops Intel HEX's, and imgload refuses both.)
TEST(imgload_peers, AroundTheRecordsAsSrecCatReadsThem) {
  if (!kt::have("srec_cat")) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  // Five bytes at 1000 and two at 1009, start 1000.
  const std::string ihex = ":051000000102030405DC\n:02100900AABB80\n:0400000500001000E7\n";
  const std::string ihexEnd = ":00000001FF\n";
  const std::string srec = "S00400007883\nS10810000102030405D8\nS206001009AABB7B\n";
  const std::string srecEnd = "S9031000EC\n";
  const struct {
    std::string name, text;
    Kind kind;
  } kCases[] = {
      {"private lines after the end record", ihex + ihexEnd + "; build 42\nprivate: 1\n",
       Kind::ihex},
      // Records without bytes, another start address, and a data record
      // whose checksum is off.
      {"other records after the end record",
       ihex + ihexEnd + ":00200000E0\n:0400000500002000D7\n:02300000112200\n" + ihexEnd,
       Kind::ihex},
      {"blank lines before the first record", "\n\r\n  \n\t\n" + ihex + ihexEnd, Kind::ihex},
      {"private lines after the termination record", srec + srecEnd + "; build 42\n", Kind::srec},
      {"another termination record and a header after it",
       srec + srecEnd + "S804002000DB\nS00400007883\n", Kind::srec},
      {"blank lines before the first S-record", "\n \r\n\n" + srec + srecEnd, Kind::srec},
  };
  kt::Sandbox box;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    box.write("a.rec", c.text);
    const std::string cmd = "srec_cat a.rec " +
                            std::string(c.kind == Kind::ihex ? "-intel" : "-motorola") +
                            " -o - -vmem 8";
    Memory m;
    ASSERT_TRUE(readListing(kt::shOut(box, cmd), m));
    ASSERT_FALSE(m.empty()) << "srec_cat does not read it";
    expectImage(box, "a.rec", m);
  }
}

}  // namespace
