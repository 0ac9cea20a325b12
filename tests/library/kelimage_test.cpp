// The image formats: what the record readers take and refuse, line by line;
// how loaded bytes become sections; and the writers read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "elf64.h"
#include "kelimage.h"
#include "tempdir.h"
#include "uf2.h"

namespace {

using kel::image::Fault;
using kel::image::Format;
using kel::image::Image;
using kel::image::Section;
using Bytes = std::vector<unsigned char>;

// A record with its checksum: Intel HEX (":" and the two's complement) or
// an S-record ("S<type>" and the ones' complement), from its bytes before
// the checksum.
std::string record(const std::string &lead, const Bytes &b, bool ihex) {
  std::string s = lead;
  unsigned sum = 0;
  // Room for two hexadecimal digits and the closing null; each byte is formatted into it on its
  // own.
  char d[3];
  for (unsigned char c : b) {
    std::snprintf(d, sizeof d, "%02X", c);
    s += d;
    sum += c;
  }
  // The outer mask matters when the low byte of the sum is 0: the two's complement is then 0x100,
  // which has to become 00. For the bytes 00 00 00 01 the sum is 1 and Intel HEX gets FF; for the
  // S-record bytes 03 00 00 the sum is 3 and the ones' complement is FC.
  std::snprintf(d, sizeof d, "%02X", (ihex ? 0x100 - (sum & 0xFF) : 0xFF - (sum & 0xFF)) & 0xFF);
  return s + d + "\n";
}
// Puts the length, the 16-bit offset with its high byte first and the type before the data, and
// leaves the checksum to record(). ihex(0, 0x10, {1, 2, 3}) sums to 0x19 and gives
// ":03001000010203E7". The length is one byte, so data must stay within 255 bytes.
std::string ihex(unsigned type, unsigned offset, const Bytes &data) {
  Bytes b = {static_cast<unsigned char>(data.size()), static_cast<unsigned char>(offset >> 8),
             static_cast<unsigned char>(offset), static_cast<unsigned char>(type)};
  b.insert(b.end(), data.begin(), data.end());
  return record(":", b, true);
}
std::string srec(char type, uint32_t addr, std::size_t addrBytes, const Bytes &data) {
  // The count covers what follows it: the address, the data and the checksum, which is the 1 here.
  // Two address bytes and four data bytes give 07.
  Bytes b = {static_cast<unsigned char>(addrBytes + data.size() + 1)};
  // Sends the address with its highest byte first. The shift is by 8 * i, so 0x123456 in 3 bytes
  // is shifted by 16, 8 and 0 and gives 12 34 56. The test comes before the decrement, so the
  // unsigned index ends the loop after 0 instead of wrapping into the body.
  for (std::size_t i = addrBytes; i-- > 0;) b.push_back(static_cast<unsigned char>(addr >> 8 * i));
  b.insert(b.end(), data.begin(), data.end());
  return record(std::string("S") + type, b, false);
}
// An end record: no data, offset 0, type 01. An Intel HEX text without it is refused, so the good
// texts and most of the bad ones close with it.
const std::string kEnd = ":00000001FF\n";

// Loads text as if it were a file's content. The result is true as a condition when there is a
// fault, so a good load is checked with ASSERT_FALSE. The local vector ends with this call while
// the callers go on to read the sections, so the sections have to outlive it.
Fault parse(const std::string &text, Image &image, Format format = Format::guess,
            uint32_t addr = 0) {
  Bytes data(text.begin(), text.end());
  kel::image::LoadOptions options;
  options.format = format;
  options.addr = addr;
  return kel::image::parse(data, options, image);
}

struct Expect {
  uint32_t addr;
  Bytes bytes;
};
// Compares the whole list in order, so a section too many or out of address order fails as well as
// wrong bytes.
void expectSections(const Image &image, const std::vector<Expect> &want) {
  // The size check guards the indexing below. ASSERT_EQ leaves only this helper; the test that
  // called it goes on.
  ASSERT_EQ(image.sections.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(image.sections[i].addr, want[i].addr) << "section " << i;
    EXPECT_EQ(image.sections[i].bytes, want[i].bytes) << "section " << i;
  }
}

// A type 04 record gives the upper 16 bits of the address, so 0x1234 and offset 0xfffe make
// 0x1234fffe. The type 02 record after it replaces that base by a segment times 16: 0x1000 becomes
// 0x10000, and offset 0x20 lands at 0x10020. The sections come back sorted by address although the
// records were not.
TEST(IntelHex, AddressRecordsEntryAndCase) {
  Image image;
  const std::string text = ihex(0, 0x10, {1, 2, 3}) + ihex(4, 0, {0x12, 0x34}) +
                           ihex(0, 0xfffe, {4, 5}) + ihex(2, 0, {0x10, 0x00}) + ihex(0, 0x20, {6}) +
                           ihex(5, 0, {0x12, 0x34, 0, 8}) + "\r\n" + kEnd + "\n\n";
  std::string lower = text;
  // Lowering the text touches only the digits A to F, checksums included, so both spellings must
  // load alike.
  for (char &c : lower) c = static_cast<char>(std::tolower(c));
  for (const std::string &t : {text, lower}) {
    // The second parse runs only when the assertion fails, to word the message.
    ASSERT_FALSE(parse(t, image)) << kel::image::describe(parse(t, image), "a.hex");
    expectSections(image, {{0x10, {1, 2, 3}}, {0x10020, {6}}, {0x1234fffe, {4, 5}}});
    EXPECT_TRUE(image.hasEntry);
    EXPECT_EQ(image.entry, 0x12340008u);
    EXPECT_FALSE(image.hasOrder);
  }
  // Type 03 holds a segment and an offset: 0x1234 * 16 + 8 is 0x12348, where type 05 would have
  // read the same bytes as 0x12340008. The data record is there because an image without loadable
  // bytes is a fault.
  ASSERT_FALSE(parse(ihex(3, 0, {0x12, 0x34, 0, 8}) + ihex(0, 0, {9}) + kEnd, image));
  EXPECT_EQ(image.entry, 0x12348u);
}

// Each fault names its line; the whole message is part of the interface.
TEST(IntelHex, FaultsNameTheLine) {
  const std::string one = ihex(0, 0x100, {1, 2, 3, 4});
  const struct {
    std::string text, message;
  } kCases[] = {
      {one + "x\n" + kEnd, "a.hex line 2: not a record"},
      {one + ":0100000001GE\n" + kEnd, "a.hex line 2: bad hexadecimal digit"},
      {one + ":010000000\n" + kEnd, "a.hex line 2: odd number of hexadecimal digits"},
      {":00000001\n", "a.hex line 1: record too short"},
      {":0300000001FC\n" + kEnd, "a.hex line 1: length 03 does not match the 1 data bytes"},
      {":0100000001FF\n" + kEnd, "a.hex line 1: checksum FF, should be FE"},
      {ihex(6, 0, {}) + kEnd, "a.hex line 1: unknown record type 06"},
      {ihex(4, 0, {1}) + kEnd, "a.hex line 1: a type 04 record holds 1 data bytes, not 2"},
      {ihex(1, 0, {1}), "a.hex line 1: a type 01 record holds 1 data bytes, not 0"},
      {one, "a.hex: no end record"},
      {one + kEnd + "\n" + one,
       "a.hex line 4: data record after the end record of line 2: give each file as an input "
       "of its own"},
      // An address record's address field must be 0000, whatever its type.
      {ihex(2, 0x0001, {0x10, 0}) + one + kEnd,
       "a.hex line 1: a type 02 record's address field is 0001, not 0000"},
      {one + ihex(3, 0xff00, {0, 0, 0, 8}) + kEnd,
       "a.hex line 2: a type 03 record's address field is FF00, not 0000"},
      {ihex(4, 0x0010, {0, 0}) + kEnd,
       "a.hex line 1: a type 04 record's address field is 0010, not 0000"},
      {one + ihex(5, 0x8000, {0, 0, 0, 8}) + kEnd,
       "a.hex line 2: a type 05 record's address field is 8000, not 0000"},
      // One start address, however many records give it: 03 0000:1004 and
      // 05 00001004 agree; the first that disagrees is named with the first
      // that gave it.
      {ihex(5, 0, {0, 0, 0x10, 4}) + one + ihex(3, 0, {0, 0, 0x10, 4}) +
           ihex(3, 0, {0x01, 0, 0, 8}) + kEnd,
       "a.hex line 4: start address 0x00001008, but line 1 gives 0x00001004"},
      {ihex(4, 0, {0xff, 0xff}) + ihex(0, 0xfffe, {1, 2, 3}) + kEnd,
       "a.hex line 2: bytes run past address 0xffffffff"},
      {ihex(0, 0, {}) + kEnd, "a.hex: no loadable bytes"},
      // The same bytes again are no fault; other bytes are, at the later line.
      {one + ihex(0, 0x102, {3, 4, 5}) + ihex(0, 0x101, {2, 9}) + kEnd,
       "a.hex line 3: address 0x00000102 given twice with different bytes"},
  };
  for (const auto &c : kCases) {
    Image image;
    const Fault f = parse(c.text, image);
    EXPECT_EQ(kel::image::describe(f, "a.hex"), c.message) << c.text;
  }
}

// After the end record every line is skipped unchecked, but for a data
// record that holds bytes: the sign of files joined into one. It counts only
// when it is a whole record, its checksum right too.
// What follows an end record on line 3, after a head that loads sections
// with entry 4: each line (from 1) of a data record refused, or 0 where the
// file loads as the head alone.
struct AfterEnd {
  std::string after;
  unsigned long line;
};

void expectAfterEnd(const std::string &head, const std::vector<AfterEnd> &cases, const char *file,
                    const std::vector<Expect> &sections) {
  for (const auto &c : cases) {
    Image image;
    const Fault f = parse(head + c.after, image);
    const std::string message =
        c.line ? std::string(file) + " line " + std::to_string(c.line) +
                     ": data record after the end record of line 3: give each file as an input "
                     "of its own"
               : "";
    EXPECT_EQ(kel::image::describe(f, file), message) << c.after;
    if (!c.line) {
      expectSections(image, sections);
      EXPECT_EQ(image.entry, 4u);
    }
  }
}

TEST(IntelHex, WhatFollowsTheEndRecord) {
  const std::string head = ihex(5, 0, {0, 0, 0, 4}) + ihex(0, 0x100, {1, 2, 3, 4}) + kEnd;
  const std::vector<AfterEnd> kCases = {
      {"; built by make\nprivate:key=1\n", 0},
      {":\n:zz\n:0100\n" + ihex(6, 0, {1}), 0},
      // Records without bytes, a start address that would disagree, a data
      // record whose checksum is off: nothing to load.
      {kEnd + ihex(0, 0x200, {}) + ihex(4, 0x10, {0x10, 0}) + ihex(5, 0, {0, 0, 0, 9}), 0},
      {":04020000AABBCCDD00\n", 0},
      {":05020000AABBCCDDEE\n", 0},
      // One of joined files, after lines that are skipped.
      {"\n" + kEnd + ihex(0, 0x200, {9}), 6},
      {"\n" + kEnd + "S1071000112233443E\n" + ihex(0, 0x100, {1, 2, 3, 4}), 7},
  };
  expectAfterEnd(head, kCases, "a.hex", {{0x100, {1, 2, 3, 4}}});
}

TEST(SRecords, WhatFollowsTheEndRecord) {
  const std::string head = srec('0', 0, 2, {}) + srec('1', 0x100, 2, {1, 2}) + srec('9', 4, 2, {});
  const std::vector<AfterEnd> kCases = {
      {"built by make\nS\nSX00\n" + kEnd, 0},
      // A second header, count and termination record, records without
      // bytes, a data record whose checksum is off.
      {srec('0', 0, 2, {'b'}) + srec('5', 7, 2, {}) + srec('8', 9, 3, {}) +
           srec('1', 0x200, 2, {}) + srec('3', 0x200, 4, {}),
       0},
      {"S1051000AABB00\n", 0},
      {"S4051000AABB85\n", 0},
      {"\n" + srec('0', 0, 2, {}) + srec('9', 0, 2, {}) + srec('2', 0x100, 3, {9}), 7},
      {"\n\n" + srec('3', 0x100, 4, {1}), 6},
  };
  expectAfterEnd(head, kCases, "a.s", {{0x100, {1, 2}}});
}

TEST(SRecords, DataCountsAndEntry) {
  Image image;
  // The S0 text is not loaded. The S1 bytes end at 0x101 and the S2 byte is at 0x102, so they form
  // one section although their address widths differ. The S5 count of 3 covers S1, S2 and S3 but
  // not S0, and the S7 address becomes the entry.
  const std::string text = srec('0', 0, 2, {'h', 'i'}) + srec('1', 0x100, 2, {1, 2}) +
                           srec('2', 0x102, 3, {3}) + srec('3', 0x20000000, 4, {4, 5}) +
                           srec('5', 3, 2, {}) + srec('7', 0x20000000, 4, {}) + "\n";
  ASSERT_FALSE(parse(text, image));
  expectSections(image, {{0x100, {1, 2, 3}}, {0x20000000, {4, 5}}});
  EXPECT_EQ(image.entry, 0x20000000u);
  // S6 carries its count in three bytes, and S9 a 16-bit entry. The next text has no count record
  // at all, which is accepted, and takes a 24-bit entry from S8.
  ASSERT_FALSE(parse(srec('1', 0, 2, {1}) + srec('6', 1, 3, {}) + srec('9', 0x44, 2, {}), image));
  EXPECT_EQ(image.entry, 0x44u);
  ASSERT_FALSE(parse(srec('1', 0, 2, {1}) + srec('8', 0x123456, 3, {}), image));
  EXPECT_EQ(image.entry, 0x123456u);
}

TEST(SRecords, FaultsNameTheLine) {
  const std::string one = srec('1', 0x100, 2, {1, 2, 3, 4});
  const std::string end = srec('9', 0, 2, {});
  const struct {
    std::string text, message;
  } kCases[] = {
      {one + "S\n" + end, "a.s line 2: not a record"},
      {one + "S4030000FC\n" + end, "a.s line 2: unknown record type S4"},
      {one + "SX030000FC\n" + end, "a.s line 2: unknown record type SX"},
      {"S10201FC\n" + end, "a.s line 1: record too short"},
      {"S105000000FA\n" + end, "a.s line 1: length 05 does not match the 4 bytes after it"},
      {"S10400000000\n" + end, "a.s line 1: checksum 00, should be FB"},
      {one + srec('5', 2, 2, {}) + end, "a.s line 2: count 2, but 1 data records precede it"},
      {one, "a.s: no end record"},
      {one + end + one,
       "a.s line 3: data record after the end record of line 2: give each file as an input of "
       "its own"},
      {srec('3', 0xfffffffe, 4, {1, 2, 3}) + end, "a.s line 1: bytes run past address 0xffffffff"},
      {one + srec('1', 0x103, 2, {7}) + end,
       "a.s line 2: address 0x00000103 given twice with different bytes"},
  };
  for (const auto &c : kCases) {
    Image image;
    EXPECT_EQ(kel::image::describe(parse(c.text, image), "a.s"), c.message) << c.text;
  }
}

TEST(Formats, ToldFromTheContentOrNamed) {
  Image image;
  const Fault f = parse("1651 1 800 1 0\n", image);
  EXPECT_EQ(kel::image::describe(f, nullptr),
            "cannot tell the format of standard input: not ELF, Intel HEX, S-records or UF2; name "
            "it with -format");
  EXPECT_EQ(kel::image::describe(parse(kEnd, image, Format::elf), "x"), "x: not an ELF file");
  // Blank lines and white space before the first record leave the format
  // to be told.
  ASSERT_FALSE(parse("\n \t\r\n\n" + ihex(0, 0x10, {7}) + kEnd, image));
  EXPECT_EQ(image.format, Format::ihex);
  ASSERT_FALSE(parse("\r\n\n  \n" + srec('1', 0x10, 2, {7}) + srec('9', 0, 2, {}), image));
  EXPECT_EQ(image.format, Format::srec);
  expectSections(image, {{0x10, {7}}});
  for (const std::string text : {"", "\n \t\n", "\n\nS\n", "\n\n  x:"}) {
    EXPECT_EQ(parse(text, image).kind, Fault::unknownFormat) << text;
  }
  ASSERT_FALSE(parse(":xyz", image, Format::bin, 0x800));
  expectSections(image, {{0x800, {':', 'x', 'y', 'z'}}});
  EXPECT_EQ(kel::image::describe(parse("ab", image, Format::bin, 0xffffffff), "b"),
            "b: bytes run past address 0xffffffff");
  EXPECT_EQ(kel::image::describe(parse("", image, Format::bin), "b"), "b: no loadable bytes");
  Format named;
  EXPECT_TRUE(kel::image::formatNamed("srec", named));
  EXPECT_EQ(named, Format::srec);
  EXPECT_FALSE(kel::image::formatNamed("hex", named));
}

// The options' faults come back as values, worded by describe(); nothing is
// printed, so that each program reports them its own way.
TEST(Options, FaultsAreValues) {
  const struct {
    std::vector<std::string> args;
    std::string message;  // empty: taken and agreeing
  } kCases[] = {
      {{"-format", "hex"}, "unknown format hex for -format: elf, ihex, srec, bin or uf2"},
      {{"-format"}, "unknown format  for -format: elf, ihex, srec, bin or uf2"},
      {{"-addr", "zz"}, "invalid number zz for -addr"},
      {{"-addr"}, "invalid number  for -addr"},
      {{"-format", "bin"}, "-format bin needs -addr"},
      {{"-addr", "0x100", "-format", "ihex"},
       "-addr is the address of raw binary: give -format bin"},
      {{"-format", "bin", "-addr", "0x100", "-le", "-vaddr", "-sections", "-bss"}, ""},
      {{"-offset", "0x10", "-overlap", "last"}, ""},
      {{"-offset", "x"}, "invalid number x for -offset"},
      {{"-overlap", "both"}, "-overlap takes same, first, last or error, not both"},
      {{"-overlap"}, "-overlap takes same, first, last or error, not "},
  };
  for (const auto &c : kCases) {
    std::vector<char *> av = {const_cast<char *>("imgload")};
    for (const std::string &a : c.args) av.push_back(const_cast<char *>(a.c_str()));
    kel::image::ReadOptions options;
    testing::internal::CaptureStderr();
    Fault f;
    for (int i = 1; i < static_cast<int>(av.size()) && !f; ++i) {
      bool taken = false;
      f = kel::image::readOption(static_cast<int>(av.size()), av.data(), i, options, taken);
      EXPECT_TRUE(taken) << av[i];
    }
    const char *fname = nullptr;
    if (!f) f = kel::image::checkReadOptions(options, fname);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kel::image::describe(f, "a"), c.message) << c.args[0];
  }
  // imgdump's list, in its own order.
  Format format = Format::bin;
  const Fault f = kel::image::formatArg("elf", {Format::bin, Format::ihex, Format::srec}, format);
  EXPECT_EQ(kel::image::describe(f, nullptr), "unknown format elf for -format: bin, ihex or srec");
  EXPECT_EQ(format, Format::bin);
  bool taken = true;
  char *other[] = {const_cast<char *>("kelinfo"), const_cast<char *>("-json")};
  int i = 1;
  kel::image::ReadOptions options;
  EXPECT_FALSE(kel::image::readOption(2, other, i, options, taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(i, 1);
}

// Runs of bytes join when the gap lies in the padding of the word before; memory
// follows the bytes, not the span between them.
TEST(Sections, JoinInsideAWordAndStayApartBeyond) {
  Image image;
  ASSERT_FALSE(parse(ihex(0, 0x1000, {1, 2, 3}) + ihex(0, 0x1004, {4}) + ihex(0, 0x1009, {5}) +
                         ihex(0, 0, {0xa}) + ihex(4, 0, {0xff, 0xff}) + ihex(0, 0xff00, {0xb}) +
                         kEnd,
                     image));
  // Given after them, the record at 0 has the others read again without
  // their gap filled; the table joins them all the same.
  expectSections(
      image, {{0, {0xa}}, {0x1000, {1, 2, 3}}, {0x1004, {4}}, {0x1009, {5}}, {0xffffff00, {0xb}}});

  kel::image::WordPieces words;
  ASSERT_FALSE(kel::image::tableWords(image, true, 0x1000, words));
  const std::vector<uint32_t> want = {0x1000,     4,          0,          0x0a000000, 8,
                                      0x1000,     0x01020300, 0x04000000, 4,          0x1009,
                                      0x05000000, 4,          0xffffff00, 0x0b000000, 0};
  EXPECT_EQ(words.all(), want);

  // The memory image: little-endian words, gaps of 0, a section off a word boundary.
  ASSERT_FALSE(parse(ihex(0, 0x10, {1, 2, 3, 4, 5}) + ihex(0, 0x1a, {6, 7, 8}) + kEnd, image));
  ASSERT_FALSE(kel::image::imageWords(image, false, words));
  EXPECT_EQ(words.all(), (std::vector<uint32_t>{0x04030201, 0x5, 0x07060000, 0x8}));
  // Too wide a span to fill is refused.
  ASSERT_FALSE(parse(ihex(0, 0, {1}) + ihex(4, 0, {0x40, 0}) + ihex(0, 0, {1}) + kEnd, image));
  EXPECT_EQ(kel::image::describe(kel::image::imageWords(image, true, words), "m"),
            "m: 1073741825 bytes from the lowest address to the highest, above 1 GiB");
}

// A section whose padded last word would pass 0xffffffff starts at the word
// boundary below its first byte instead and ends at the top; where that
// boundary lies in the padding of the section before, the two are one. A
// section that ends there without padding, or that stands lower, keeps its
// start.
TEST(Sections, TheLastWordEndsAtTheTopOfMemory) {
  std::vector<uint32_t> apart(64, 0xeeeeeeee);  // 1 byte at ffffff01, 2 at fffffffe
  apart.front() = 0xee01eeee;
  apart.back() = 0xeeeeaabb;
  const struct {
    const char *name;
    std::string records;
    std::vector<uint32_t> table;  // without the entry word
    uint32_t imageAddr;
    std::vector<uint32_t> image;
  } kCases[] = {
      {"three_bytes_below_the_top",
       srec('3', 0xfffffffd, 4, {0xaa, 0xbb, 0xcc}),
       {4, 0xfffffffc, 0xeeaabbcc, 0},
       0xfffffffc,
       {0xeeaabbcc}},
      {"the_last_byte_alone",
       srec('3', 0xffffffff, 4, {0xaa}),
       {4, 0xfffffffc, 0xeeeeeeaa, 0},
       0xfffffffc,
       {0xeeeeeeaa}},
      {"off_a_boundary_and_longer",
       srec('3', 0xfffffff1, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
       {16, 0xfffffff0, 0xee010203, 0x04050607, 0x08090a0b, 0x0c0d0eee, 0},
       0xfffffff0,
       {0xee010203, 0x04050607, 0x08090a0b, 0x0c0d0eee}},
      {"only_the_last_section_moves",
       srec('3', 0xffffff01, 4, {1}) + srec('3', 0xfffffffe, 4, {0xaa, 0xbb}),
       {4, 0xffffff01, 0x01eeeeee, 4, 0xfffffffc, 0xeeeeaabb, 0},
       0xffffff00,
       apart},
      {"moved_into_the_padding_before_joins_it",
       srec('3', 0xfffffff5, 4, {1, 2, 3, 4, 5, 6, 7, 8}) + srec('3', 0xfffffffe, 4, {0xaa, 0xbb}),
       {12, 0xfffffff4, 0xee010203, 0x04050607, 0x08eeaabb, 0},
       0xfffffff4,
       {0xee010203, 0x04050607, 0x08eeaabb}},
      {"ends_at_the_top_on_a_boundary",
       srec('3', 0xfffffff8, 4, {1, 2, 3, 4, 5, 6, 7, 8}),
       {8, 0xfffffff8, 0x01020304, 0x05060708, 0},
       0xfffffff8,
       {0x01020304, 0x05060708}},
      {"padded_below_the_top",
       srec('3', 0xfffffff9, 4, {1, 2, 3}),
       {4, 0xfffffff9, 0x010203ee, 0},
       0xfffffff9,
       {0x010203ee}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Image image;
    const std::string records = c.records + srec('7', 0, 4, {});
    Bytes data(records.begin(), records.end());
    kel::image::LoadOptions options;
    options.fill = 0xee;
    ASSERT_FALSE(kel::image::parse(data, options, image));
    kel::image::WordPieces words;
    ASSERT_FALSE(kel::image::tableWords(image, true, 0x1234, words));
    std::vector<uint32_t> table = {0x1234};
    table.insert(table.end(), c.table.begin(), c.table.end());
    EXPECT_EQ(words.all(), table);
    EXPECT_EQ(words.addr(), c.table[1]);
    ASSERT_FALSE(kel::image::imageWords(image, true, words));
    EXPECT_EQ(words.addr(), c.imageAddr);
    EXPECT_EQ(words.all(), c.image);
  }
}

using Writer = bool (*)(std::FILE *, const std::vector<Section> &,
                        const kel::image::WriteOptions &);
// A gap inside a word is filled, but a later record that gives the gap's
// bytes wins over the fill.
TEST(Sections, GapGivenLaterKeepsItsBytes) {
  Image image;
  // The second record makes 0x1003 a filled gap, and the third then gives 9 for it. This is no
  // conflict with the filled 0: the five bytes become 01 02 03 09 04, padded to a length of 8.
  ASSERT_FALSE(parse(
      ihex(0, 0x1000, {1, 2, 3}) + ihex(0, 0x1004, {4}) + ihex(0, 0x1003, {9}) + kEnd, image));
  kel::image::WordPieces words;
  ASSERT_FALSE(kel::image::tableWords(image, true, 0x1000, words));
  EXPECT_EQ(words.all(), (std::vector<uint32_t>{0x1000, 8, 0x1000, 0x01020309, 0x04000000, 0}));
}

// A gap filled inside the word of the run it ends is left out where a record
// given later, lower down, starts the section earlier: from there the gap no
// longer ends inside a word, and the bytes after it are a section of their
// own, as they are with the records in address order.
TEST(Sections, GapBeforeARecordGivenLowerDownIsNotFilled) {
  for (const std::string &records :
       {ihex(0, 0x1004, {4}) + ihex(0, 0x1006, {6, 7}) + ihex(0, 0x1001, {1}),
        ihex(0, 0x1001, {1}) + ihex(0, 0x1004, {4}) + ihex(0, 0x1006, {6, 7})}) {
    Image image;
    image.fill = 0xff;
    ASSERT_FALSE(parse(records + kEnd, image));
    kel::image::WordPieces words;
    ASSERT_FALSE(kel::image::tableWords(image, true, 0x1001, words));
    EXPECT_EQ(words.all(),
              (std::vector<uint32_t>{0x1001, 4, 0x1001, 0x01000004, 4, 0x1006, 0x06070000, 0}))
        << records;
  }
}

// Runs that one section joins are not copied together. Where the loaded
// bytes are already in the byte order asked, each run's whole words stay in
// place in them; only the word the runs share and the padding are made, from
// the image's fill.
TEST(Words, WholeWordsStayWhereTheyWereLoaded) {
  // Aligned because whole words of this array may be used in place. The pieces can point into it,
  // so it has to outlive the image and the words.
  alignas(4) unsigned char input[64];
  // Each byte holds its own index, so an expected word shows where it came from: 0x23222120 is
  // input[32] to input[35].
  for (unsigned i = 0; i < sizeof input; ++i) input[i] = static_cast<unsigned char>(i);
  Image image;
  image.fill = 0xee;
  Section a, b;
  a.addr = 0x1000;
  a.from = input;
  a.length = 10;
  b.addr = 0x100c;  // the gap 100a-100b lies in a's last word
  b.from = input + 32;
  b.length = 6;
  image.sections = {a, b};
  const bool hostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  for (bool bigEndian : {false, true}) {
    kel::image::WordPieces words;
    ASSERT_FALSE(kel::image::tableWords(image, bigEndian, 0x1000, words));
    // The joined section is 10 + 2 + 6 = 18 bytes, rounded up to 20. Its third word holds the last
    // two bytes of a and two of fill, and its last word the final two bytes of b and two of fill.
    const std::vector<uint32_t> le = {0x1000,     20,         0x1000,     0x03020100, 0x07060504,
                                      0xeeee0908, 0x23222120, 0xeeee2524, 0};
    std::vector<uint32_t> want = le;
    if (bigEndian) {
      // Only the section's five words change with the byte order. The addresses, the length and
      // the closing 0 are numbers and stay as they are.
      for (std::size_t i = 3; i < 8; ++i) want[i] = __builtin_bswap32(le[i]);
    }
    EXPECT_EQ(words.all(), want);
    bool inPlace = false;
    for (const kel::Piece &p : words.pieces()) {
      inPlace = inPlace || reinterpret_cast<const unsigned char *>(p.words) == input;
    }
    // Loaded bytes can serve as words only when the order asked is the host's own: on a
    // little-endian host that is the pass with bigEndian false. In the other pass the words have
    // to be made anew.
    EXPECT_EQ(inPlace, bigEndian != hostLittle) << bigEndian;
  }
}

std::string written(Writer writer, const std::vector<Section> &sections, bool hasEntry,
                    uint32_t entry, kel::image::WriteOptions options = {}) {
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *out = open_memstream(&text, &len);
  // The options are this function's own copy, so setting the entry keeps the caller's fill and
  // leaves the caller's object alone.
  options.hasEntry = hasEntry;
  options.entry = entry;
  EXPECT_TRUE(writer(out, sections, options));
  // The buffer and its length are settled only once the memory stream is flushed or closed, so
  // this comes before they are read. The buffer then belongs to this function, which frees it
  // after the copy; the length is used because binary output contains zero bytes.
  std::fclose(out);
  std::string s(text, len);
  std::free(text);
  return s;
}

// The 40 bytes at 0x1fff0 cross a 64 KiB boundary after the first 16, and the last section lies
// near the top of the address space. The factor 7 keeps the 40 values distinct even after they
// wrap at 256, so misplaced bytes show.
std::vector<Section> sample() {
  Bytes big(40);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  return {Section{0x100, {1, 2, 3}}, Section{0x1fff0, big}, Section{0xfffffff0, {9, 8}}};
}

TEST(Writers, IntelHexRecordsStayInsideTheir64KiB) {
  const std::string text = written(kel::image::writeIhex, sample(), true, 0x20004);
  // Held in a variable because big and part() refer into it; a temporary would be gone by the
  // comparison.
  const std::vector<Section> sections = sample();
  const Bytes &big = sections[1].bytes;
  auto part = [&big](std::size_t from, std::size_t n) {
    return Bytes(big.begin() + from, big.begin() + from + n);
  };
  // The first section needs no type 04 record, since the base starts at 0. The second is cut at
  // 0x20000: 16 bytes at offset 0xfff0 of base 1, then 16 and 8 bytes in base 2. The entry record
  // sums to 0x0F, hence F1.
  EXPECT_EQ(text, ihex(0, 0x100, {1, 2, 3}) + ihex(4, 0, {0, 1}) + ihex(0, 0xfff0, part(0, 16)) +
                      ihex(4, 0, {0, 2}) + ihex(0, 0, part(16, 16)) + ihex(0, 0x10, part(32, 8)) +
                      ihex(4, 0, {0xff, 0xff}) + ihex(0, 0xfff0, {9, 8}) + ":0400000500020004F1\n" +
                      kEnd);
  Image image;
  ASSERT_FALSE(parse(text, image));
  expectSections(image, {{0x100, {1, 2, 3}}, {0x1fff0, sample()[1].bytes}, {0xfffffff0, {9, 8}}});
  EXPECT_EQ(image.entry, 0x20004u);
}

TEST(Writers, SRecordsReadBack) {
  const std::string text = written(kel::image::writeSrec, sample(), false, 0);
  // The header record holds "kel". Its bytes sum to 0x142, and the ones' complement of 42 is BD.
  EXPECT_EQ(text.substr(0, 17), "S00600006B656CBD\n");
  // Without an entry the closing record is still written, with address 0.
  EXPECT_EQ(text.substr(text.size() - 15), "S70500000000FA\n");
  Image image;
  ASSERT_FALSE(parse(text, image));
  expectSections(image, {{0x100, {1, 2, 3}}, {0x1fff0, sample()[1].bytes}, {0xfffffff0, {9, 8}}});
}

TEST(Writers, BinaryFillsTheGaps) {
  const std::vector<Section> s = {Section{0x10, {1, 2}}, Section{0x15, {3}}};
  // The output starts at the lowest address, 0x10, with nothing for what lies below. The gap from
  // 0x12 to 0x14 gives three fill bytes. The length 6 is passed because the text holds zero bytes.
  EXPECT_EQ(written(kel::image::writeBin, s, false, 0), std::string("\1\2\0\0\0\3", 6));
  kel::image::WriteOptions erased;
  erased.fill = 0xff;
  EXPECT_EQ(written(kel::image::writeBin, s, false, 0, erased),
            std::string("\1\2\xff\xff\xff\3", 6));
}

// A large record file is read in parts at once on several threads. Whatever
// the parts meet, the image is the one that reading line by line gives: the
// same block of bytes, the sections at the same places in it, the same
// entry, the same fault at the same line. Each case is cut into parts at the
// start of each of its pieces (padded with blank lines to one length), and
// again into two and three parts anywhere; `fast` says whether the parts
// alone give the image, where the pieces are the parts.
class InParts : public kt::TempDir {
 protected:
  void SetUp() override {
    kt::TempDir::SetUp();
    saved_ = kel::image::recordParts;
  }
  void TearDown() override {
    kel::image::recordParts = saved_;
    kt::TempDir::TearDown();
  }

  struct Got {
    Fault f;
    Image image;
    std::size_t read = 0;
  };
  Got load(const std::string &name, Format format, kel::image::RecordParts parts) {
    kel::image::recordParts = parts;
    Got got;
    kel::image::LoadOptions options;
    options.format = format;
    got.f = kel::image::load(name.c_str(), options, got.image);
    got.read = kel::image::recordParts.read;
    return got;
  }

 private:
  kel::image::RecordParts saved_;
};

// Sixteen-byte records from addr on, each record's bytes from its address.
std::string records16(uint32_t addr, int count, bool ihexFormat = true) {
  std::string s;
  for (int i = 0; i < count; ++i, addr += 16) {
    Bytes b(16);
    for (unsigned k = 0; k < 16; ++k) b[k] = static_cast<unsigned char>(addr * 7 + k * 13);
    s += ihexFormat ? ihex(0, addr & 0xffff, b) : srec('3', addr, 4, b);
  }
  return s;
}

// The line a record stands on in text, from 1.
unsigned long lineOf(const std::string &text, const std::string &record) {
  const std::size_t at = text.find(record);
  EXPECT_NE(at, std::string::npos) << record;
  return 1 + static_cast<unsigned long>(std::count(text.begin(), text.begin() + at, '\n'));
}

void expectSame(const Image &got, const Image &want) {
  EXPECT_EQ(got.hasEntry, want.hasEntry);
  EXPECT_EQ(got.entry, want.entry);
  ASSERT_EQ(got.input.size(), want.input.size());
  EXPECT_EQ(Bytes(got.input.data(), got.input.data() + got.input.size()),
            Bytes(want.input.data(), want.input.data() + want.input.size()));
  ASSERT_EQ(got.sections.size(), want.sections.size());
  for (std::size_t i = 0; i < got.sections.size(); ++i) {
    const Section &g = got.sections[i], &w = want.sections[i];
    EXPECT_EQ(g.addr, w.addr) << "section " << i;
    EXPECT_EQ(g.size(), w.size()) << "section " << i;
    EXPECT_EQ(g.data() - got.input.data(), w.data() - want.input.data()) << "section " << i;
  }
}

TEST_F(InParts, GiveWhatReadingLineByLineGives) {
  const std::string start = ihex(5, 0, {0, 0, 0x10, 4});
  const std::string late = ihex(0, 0x200, {9});
  std::string badSum = ihex(0, 0x1000, {0x55});
  badSum.replace(badSum.size() - 3, 2, "00");
  const std::string s0 = srec('0', 0, 2, {'h'}), s9 = srec('9', 0x1000, 2, {});
  const struct {
    const char *name;
    Format format;
    std::vector<std::string> pieces;
    bool fast;
    // The fault's words, "%L" standing for the line of the record `at`, "%E"
    // for that of `earlier`; empty for none.
    std::string message = "", at = "", earlier = "";
  } kCases[] = {
      {"contiguous_records",
       Format::ihex,
       {records16(0x1000, 9), records16(0x1090, 9), records16(0x1120, 9),
        records16(0x11b0, 9) + kEnd},
       true},
      // Each part starts with the base the address records before it left:
      // its own last one's, or that of a part before.
      {"address_records_in_some_parts",
       Format::ihex,
       {ihex(4, 0, {0, 1}) + records16(0x1ffa0, 6), records16(0x10000, 3),
        ihex(2, 0, {0x20, 0}) + records16(0x20000, 2) + ihex(4, 0, {0, 3}),
        records16(0x30000, 4) + kEnd},
       true},
      // A gap inside the last word of the part before is filled, and the
      // run goes on; the part's own run started elsewhere in its word, yet
      // fills its later gaps alike.
      {"gap_filled_at_the_start_of_a_part",
       Format::ihex,
       {ihex(0, 0x1001, {1, 2}), ihex(0, 0x1004, {4, 5}) + ihex(0, 0x1007, {6}), kEnd},
       true},
      {"gap_at_the_start_of_a_part_left",
       Format::ihex,
       {ihex(0, 0x1001, {1, 2}), ihex(0, 0x1006, {4, 5}), kEnd},
       true},
      // Here the part's own run would end a word before the run it
      // continues does: 1009 fills that run's gap, not the part's.
      {"gap_filled_otherwise_after_the_start_of_a_part",
       Format::ihex,
       {ihex(0, 0x1001, {1, 2}), ihex(0, 0x1004, {4, 5, 6, 7}) + ihex(0, 0x1009, {8}), kEnd},
       false},
      // A filled byte that a later part gives: the records are read again
      // without filling.
      {"gap_given_by_a_later_part",
       Format::ihex,
       {ihex(0, 0x1000, {1, 2, 3}) + ihex(0, 0x1004, {4}), records16(0x2000, 2),
        ihex(0, 0x1003, {9}) + kEnd},
       true},
      {"conflict_between_parts",
       Format::ihex,
       {ihex(0, 0x100, {1, 2, 3, 4}), records16(0x2000, 2), ihex(0, 0x102, {3, 9}) + kEnd},
       true,
       "a.hex line %L: address 0x00000103 given twice with different bytes",
       ihex(0, 0x102, {3, 9})},
      {"bad_checksum_in_the_third_part",
       Format::ihex,
       {records16(0x1000, 3), records16(0x1030, 3), records16(0x1060, 1) + badSum,
        records16(0x1070, 3) + kEnd},
       false,
       "a.hex line %L: checksum 00, should be 9A",
       badSum},
      {"one_start_address_in_two_parts",
       Format::ihex,
       {start + records16(0x1000, 2), records16(0x1020, 2), start + kEnd},
       true},
      {"two_start_addresses_in_two_parts",
       Format::ihex,
       {start + records16(0x1000, 2), records16(0x1020, 2), ihex(3, 0, {0, 0, 0x10, 8}) + kEnd},
       false,
       "a.hex line %L: start address 0x00001008, but line %E gives 0x00001004",
       ihex(3, 0, {0, 0, 0x10, 8}),
       start},
      {"private_lines_after_the_end_over_parts",
       Format::ihex,
       {records16(0x1000, 4), records16(0x1040, 1) + kEnd + "; built by make\n",
        "private:key=1\n:zz\n", ihex(0, 0x300, {}) + ihex(6, 0, {1})},
       true},
      {"data_after_the_end_in_a_later_part",
       Format::ihex,
       {records16(0x1000, 4), records16(0x1040, 1) + kEnd, "; built by make\n", late},
       false,
       "a.hex line %L: data record after the end record of line %E: give each file as an input "
       "of its own",
       late,
       kEnd},
      {"no_end_record",
       Format::ihex,
       {records16(0x1000, 4), records16(0x1040, 4)},
       false,
       "a.hex: no end record"},
      {"s_records_with_a_count",
       Format::srec,
       {s0 + records16(0x1000, 5, false), srec('1', 0x1050, 2, {1, 2}) + srec('2', 0x1052, 3, {3}),
        records16(0x1053, 3, false) + srec('5', 10, 2, {}), s9},
       true},
      {"a_wrong_count_in_a_later_part",
       Format::srec,
       {s0 + records16(0x1000, 5, false), records16(0x1050, 3, false), srec('5', 9, 2, {}) + s9},
       false,
       "a.s line %L: count 9, but 8 data records precede it",
       srec('5', 9, 2, {})},
      {"s_records_private_lines_after_the_end",
       Format::srec,
       {records16(0x1000, 4, false), records16(0x1040, 1, false) + s9 + "built by make\n",
        "S\nSX00\n" + srec('1', 0x300, 2, {})},
       true},
      // A count as the last record ends the file, as srec_cat ends its own.
      {"s_records_ended_by_a_count",
       Format::srec,
       {records16(0x1000, 4, false), records16(0x1040, 4, false) + srec('5', 8, 2, {})},
       true},
      {"s_records_conflict_between_parts",
       Format::srec,
       {records16(0x1000, 4, false), records16(0x1040, 4, false),
        srec('3', 0x1004, 4, {0xee}) + s9},
       true,
       "a.s line %L: address 0x00001004 given twice with different bytes",
       srec('3', 0x1004, 4, {0xee})},
  };
  const char *names[] = {"a.hex", "a.s"};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    std::size_t each = 0;
    for (const std::string &p : c.pieces) each = std::max(each, p.size());
    std::string text;
    for (const std::string &p : c.pieces) text += p + std::string(each - p.size(), '\n');
    const char *file = names[c.format == Format::srec];
    const std::string name = path(file);
    kt::spit(name, text);
    std::string message = c.message;
    for (const auto &[mark, record] : {std::pair{"%L", c.at}, std::pair{"%E", c.earlier}}) {
      const std::size_t at = message.find(mark);
      if (at != std::string::npos) message.replace(at, 2, std::to_string(lineOf(text, record)));
    }
    const Got lines = load(name, c.format, {~std::size_t{0}, 1});
    EXPECT_EQ(lines.read, 0u);
    EXPECT_EQ(kel::image::describe(lines.f, file), message);
    const std::size_t n = c.pieces.size();
    for (std::size_t partBytes : {each, text.size() / 2, text.size() / 3}) {
      SCOPED_TRACE(text.size() / partBytes);
      const Got parts = load(name, c.format, {0, partBytes});
      if (partBytes == each && kel::processors() >= n) {
        EXPECT_EQ(parts.read != 0, c.fast);
      }
      EXPECT_EQ(kel::image::describe(parts.f, file), kel::image::describe(lines.f, file));
      EXPECT_EQ(parts.f.line, lines.f.line);
      EXPECT_EQ(parts.f.earlierLine, lines.f.earlierLine);
      expectSame(parts.image, lines.image);
    }
  }
}

// A record file of megabytes gives the pages it has read back as the reading
// goes on. Read again, from the first line and to find a conflict's line,
// those pages come back from the file: the same image, the same fault at the
// same line, as the same text parsed from memory.
TEST_F(InParts, ALargeFileReadAgainAfterItsPagesWentBack) {
  const std::string body = records16(0x1000, 120000, false);  // 5.5 MB
  const std::string clash = srec('3', 0x1004, 4, {0xee});
  for (const std::string &text : {body + srec('9', 0x1000, 2, {}), body + clash}) {
    const std::string name = path("a.s");
    kt::spit(name, text);
    kel::image::LoadOptions options;
    options.format = Format::srec;
    std::vector<unsigned char> bytes(text.begin(), text.end());
    Image fromMemory;
    const Fault want = kel::image::parse(bytes, options, fromMemory);
    for (kel::image::RecordParts parts : {kel::image::RecordParts{~std::size_t{0}, 1},
                                          kel::image::RecordParts{0, text.size() / 4}}) {
      const Got got = load(name, Format::srec, parts);
      EXPECT_EQ(kel::image::describe(got.f, "a.s"), kel::image::describe(want, "a.s"));
      EXPECT_EQ(got.f.line, want.line);
      ASSERT_EQ(got.image.sections.size(), fromMemory.sections.size());
      for (std::size_t i = 0; i < got.image.sections.size(); ++i) {
        const Section &g = got.image.sections[i], &w = fromMemory.sections[i];
        EXPECT_EQ(g.addr, w.addr);
        EXPECT_EQ(Bytes(g.data(), g.data() + g.size()), Bytes(w.data(), w.data() + w.size()));
      }
    }
  }
}

// Padding that ends at the top of memory: -align's multiple there is 2^32,
// which no record address holds, and -padto, 32 bits, cannot reach past it.
TEST(Writers, PaddingUpToTheTopOfMemory) {
  const std::vector<Section> s = {Section{0xfffffff0, {9, 8}}};
  kel::image::WriteOptions aligned;
  aligned.align = 0x10;
  aligned.fill = 0xee;
  EXPECT_FALSE(kel::image::checkWrite(Format::ihex, s, aligned));
  const Bytes fill(14, 0xee);
  EXPECT_EQ(written(kel::image::writeIhex, s, false, 0, aligned),
            ihex(4, 0, {0xff, 0xff}) + ihex(0, 0xfff0, {9, 8}) + ihex(0, 0xfff2, fill) + kEnd);
  const std::string srecs = written(kel::image::writeSrec, s, false, 0, aligned);
  EXPECT_EQ(srecs.substr(17, srecs.size() - 17 - 15),
            srec('3', 0xfffffff0, 4, {9, 8}) + srec('3', 0xfffffff2, 4, fill));
  EXPECT_EQ(written(kel::image::writeBin, s, false, 0, aligned),
            std::string("\t\b") + std::string(14, '\xee'));
  aligned.padToGiven = true;
  aligned.padTo = 0xffffffff;
  const Fault f = kel::image::checkWrite(Format::bin, s, aligned);
  EXPECT_EQ(f.kind, Fault::padToBelowEnd);
  EXPECT_EQ(kel::image::describe(f, "t"),
            "t: -padto 0xffffffff is below the image's end, 0x100000000");
  // Raw binary from 0x80000000 to the top is past its 1 GiB.
  aligned.padToGiven = false;
  aligned.align = 0x80000000;
  EXPECT_EQ(kel::image::checkWrite(Format::bin, s, aligned).kind, Fault::spanTooLarge);
  EXPECT_FALSE(kel::image::checkWrite(Format::srec, s, aligned));
}

// UF2: a block for each page that holds data, counted and numbered in
// address order, sections that share a page in one block, the page's other
// bytes the fill; read back, each page whole.
TEST(Writers, Uf2BlocksOfThePagesThatHoldData) {
  const std::vector<Section> s = {Section{0x100, {1, 2, 3}}, Section{0x1f0, {4}},
                                  Section{0x1ff, {5}}, Section{0x2fe, {6, 7, 8, 9}},
                                  Section{0xfffffff0, {9, 8}}};
  kel::image::WriteOptions options;
  options.family = 0xada52840;
  options.fill = 0xee;
  auto page = [](std::vector<std::pair<std::size_t, std::string>> bytes) {
    std::string p(256, '\xee');
    for (const auto &[at, b] : bytes) p.replace(at, b.size(), b);
    return p;
  };
  const std::vector<std::string> pages = {page({{0, "\1\2\3"}, {0xf0, "\4"}, {0xff, "\5"}}),
                                          page({{0xfe, "\6\7"}}), page({{0, "\x08\x09"}}),
                                          page({{0xf0, "\x09\x08"}})};
  const uint32_t at[] = {0x100, 0x200, 0x300, 0xffffff00};
  std::vector<kt::Uf2> blocks;
  for (uint32_t k = 0; k < 4; ++k) {
    blocks.push_back(kt::Uf2(at[k], pages[k]).of(k, 4).family(0xada52840));
  }
  const std::string file = written(kel::image::writeUf2, s, false, 0, options);
  EXPECT_EQ(file, kt::uf2(blocks));
  Image image;
  ASSERT_FALSE(parse(file, image));
  EXPECT_EQ(image.format, Format::uf2);
  // The first three pages follow each other: one run.
  const std::string run = pages[0] + pages[1] + pages[2];
  expectSections(image, {{0x100, Bytes(run.begin(), run.end())},
                         {0xffffff00, Bytes(pages[3].begin(), pages[3].end())}});
}

// The registered families: no two names differ but by case, so that a name
// in any case is one family's; a number is any family, and none, where
// reading allows it, the blocks without one.
TEST(Families, NamedInAnyCaseOrByNumber) {
  std::set<std::string> names;
  std::set<uint32_t> ids;
  for (const kel::image::Family &f : kel::image::families()) {
    std::string lower = f.name;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(lower).second) << f.name;
    EXPECT_TRUE(ids.insert(f.id).second) << f.name;
  }
  EXPECT_GT(names.size(), 70u);
  const struct {
    const char *value;
    bool allowNone;
    uint64_t family;  // 0: refused
  } kRows[] = {
      {"RP2040", false, 0xe48bff56},
      {"rp2040", false, 0xe48bff56},
      {"maixplay-u4", true, 0x4b684d71},
      {"0xada52840", false, 0xada52840},
      {"305419896", false, 0x12345678},
      {"none", true, kel::image::kNoFamily},
      {"none", false, 0},
      {"RP204", true, 0},
      {"", true, 0},
  };
  for (const auto &row : kRows) {
    uint64_t family = 0;
    const Fault f = kel::image::familyArg(row.value, row.allowNone, family);
    EXPECT_EQ(f.kind, row.family ? Fault::none : Fault::badFamily) << row.value;
    EXPECT_EQ(family, row.family) << row.value;
  }
  EXPECT_EQ(kel::image::familyName(0xe48bff56), "RP2040");
  EXPECT_EQ(kel::image::familyName(0x12345678), "0x12345678");
  EXPECT_EQ(kel::image::familyName(kel::image::kNoFamily), "none");
}

// Only one named input at a time is mapped: a second one open beside it is
// read. A file that shrinks under its mapping gives a failed read, not a bus
// error, and SIGBUS has its old action again once the mapping is gone.
using MappedInput = kt::TempDir;
TEST_F(MappedInput, OneAtATimeAndShrinkingIsAReadError) {
  const std::string name = path("a.bin");
  std::string bytes(3 * 4096, 'x');
  bytes.back() = 'y';
  kt::spit(name, bytes);
  struct sigaction before, after;
  // Taken before the first input is read, so it records the handler that must be back once both
  // buffers are gone.
  sigaction(SIGBUS, nullptr, &before);
  {
    // The inner block ends both buffers before the handler is looked at again.
    kel::image::Buffer first, second;
    ASSERT_FALSE(kel::image::readAll(name.c_str(), first));
    ASSERT_FALSE(kel::image::readAll(name.c_str(), second));
    for (const auto *b : {&first, &second}) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data()), b->size()), bytes);
    }
    // The child empties the file and then reads its third page. A page past the end of a mapped
    // file raises SIGBUS even if it was read before, and this must end the child with 255 and the
    // message. Codes 2 and 3 mean that it survived the reads. The file is empty for the parent
    // too, so the buffers are not read after this point.
    EXPECT_EXIT(
        {
          if (truncate(name.c_str(), 0) != 0) std::_Exit(1);
          std::_Exit(first.data()[2 * 4096] == 'x' && second.data()[2 * 4096] == 'x' ? 2 : 3);
        },
        testing::ExitedWithCode(255), "error reading input file .*a\\.bin: Input/output error\n");
  }
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
}

// When an ELF file is mapped, the parts that libelf reads itself (the file
// header, the program and section headers, the section names) become the
// mapping's private copy at once. libelf reads them more than once, and
// another process writing the file later must not change them in between.
TEST_F(MappedInput, AnElfFilesHeadersStayAsTheyWereRead) {
  // The header and program header in the first page, the contents in the
  // second, the section headers and names in the third.
  const std::string elf =
      kt::elf64({0x10000, 0x10000, 0x10000, "\x01\x02\x03\x04", 4096, 2 * 4096, 3 * 4096});
  const std::string name = path("a.elf");
  kt::spit(name, elf);

  kel::image::Buffer mapped;
  ASSERT_FALSE(kel::image::readAll(name.c_str(), mapped));
  ASSERT_EQ(mapped.size(), elf.size());
  // Every header and name overwritten in the file.
  const int fd = open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string junk(512, '\xa5');
  for (off_t at : {off_t{0}, off_t{2 * 4096}}) {
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(junk.size()));
  }
  close(fd);
  ASSERT_NE(kt::slurp(name), elf);
  const auto *got = reinterpret_cast<const char *>(mapped.data());
  EXPECT_EQ(std::string(got, 512), elf.substr(0, 512));
  EXPECT_EQ(std::string(got + 2 * 4096, 512), elf.substr(2 * 4096, 512));
}

}  // namespace
