// Memory images in the formats that compilers, flashers and boot loaders
// speak: ELF executables, Intel HEX, S-records and raw binary. Reading gives
// the bytes loaded, as sections at their addresses; writing turns sections
// back into records or raw bytes. Faults, the options' among them, come back
// as values that name the record line or the ELF section; describe() words
// them for a message. Nothing here prints.
#ifndef KELIMAGE_H
#define KELIMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kelcli.h"

namespace kel {
namespace image {

enum class Format { guess, elf, ihex, srec, bin };

struct Fault {
  enum Kind {
    none,
    cannotOpen,  // the system's error number in `error`
    readError,   // the same
    unknownFormat,
    notElf,
    badElf,  // what is wrong, or libelf's own words, in `detail`
    relocatable,
    notExecutable,  // ELF type in `value`
    pastFile,       // section runs past the end of the file
    compressed,     // a loaded section whose bytes are compressed
    pastAddress,    // bytes run past FFFFFFFF
    addressPast,    // a section's address in `value` needs more than 32 bits
    entryPast,      // entry address in `value` needs more than 32 bits
    noBytes,
    overlap,   // sections `section` and `detail` at `value`
    conflict,  // address `value` given twice with different bytes
    notRecord,
    badDigit,
    oddDigits,
    tooShort,
    badLength,         // length `value` for `other` bytes
    badChecksum,       // `value` written, `other` right
    badType,           // record type in `detail`
    badAddressRecord,  // a record whose data must be `other` bytes long
    badCount,          // count `value` where `other` data records precede
    afterEnd,
    noEnd,
    tooManyWords,      // `value` words
    spanTooLarge,      // `value` bytes from the lowest address to the highest
    noMemory,          // for `value` words
    outOfMemory,       // while the input was loaded
    dataReadError,     // a data file's, the system's error number in `error`
    notDataFile,       // a data file that is not well formed
    noOrder,           // an image of the format in `detail` given without -be or -le
    notElfSections,    // -only or -remove for an image of the format in `detail`
    beyondReach,       // address `value` past the records of -addrsize `other`
    entryBeyondReach,  // entry address `value` past the start record of -addrsize `other`
    // The options', which name no file:
    badFormatName,   // -format `detail`; `value` the formats allowed, 4 bits each, first lowest
    badNumber,       // `option`'s value `detail`, not a number
    badFill,         // -fill `detail`, not a byte
    noSectionName,   // -only or -remove, in `option`, as the last argument
    binWithoutAddr,  // -format bin, no -addr
    addrWithoutBin,  // -addr, another format
  };
  Kind kind = none;
  unsigned long line = 0;  // record line, from 1; 0 when the fault names none
  std::string section;     // ELF section name
  std::string detail;
  std::string option;
  std::uint64_t value = 0, other = 0;
  int error = 0;

  explicit operator bool() const { return kind != none; }
};

// The message for f, without the program name or a line end. fname is the
// input's name, null for standard input.
std::string describe(const Fault &f, const char *fname);

// The -format names; false for any other.
bool formatNamed(const char *name, Format &format);

// The value of -format, when it names one of the allowed formats; otherwise
// badFormatName, which lists them.
Fault formatArg(const char *value, std::initializer_list<Format> allowed, Format &format);

// The byte order of -be and -le; input: the input's own, which only an ELF
// file records.
enum class Order { input, be, le };
// True, with order set, when option is -be or -le.
bool orderOption(const char *option, Order &order);

// Bytes in memory of their own: an input's, mapped or read, or those decoded
// from its records.
class Buffer {
 public:
  // How the bytes are given back: not at all (lent by the caller), to free,
  // or to munmap.
  enum class Held { lent, heap, mapped };

  Buffer() = default;
  Buffer(unsigned char *data, std::size_t size, Held held)
      : data_(data), size_(size), held_(held) {}
  Buffer(Buffer &&other) noexcept { *this = std::move(other); }
  Buffer &operator=(Buffer &&other) noexcept;
  ~Buffer() { release(); }

  unsigned char *data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release();

  unsigned char *data_ = nullptr;
  std::size_t size_ = 0;
  Held held_ = Held::lent;
};

// An ELF section whose bytes a run holds, from addr on.
struct ElfName {
  std::string name;
  std::uint32_t addr;
};

// Bytes at consecutive addresses from addr on: its own, in bytes, or, for a
// section loaded in place, the length bytes at from, which the Image's input
// holds. Read them through data() and size(), which see either: bytes is
// empty for a section loaded in place.
struct Section {
  std::uint32_t addr = 0;
  std::vector<unsigned char> bytes;
  const unsigned char *from = nullptr;
  std::size_t length = 0;
  // ELF: the sections whose bytes these are, in the order of their addresses,
  // each up to where the next begins.
  std::vector<ElfName> names = {};

  const unsigned char *data() const { return from ? from : bytes.data(); }
  std::size_t size() const { return from ? length : bytes.size(); }
};

struct Image {
  // Runs of bytes, ascending and disjoint. A run that starts inside the
  // last word of the one before (the gap between them, if any, ends there)
  // belongs to the same section of a table: pieces stored apart, such as
  // .data after .rodata, are joined only as their words are made, never
  // copied together.
  std::vector<Section> sections;
  bool hasEntry = false;
  std::uint32_t entry = 0;
  Format format = Format::guess;
  // Only an ELF file records the byte order its processor reads words in.
  bool hasOrder = false;
  bool bigEndian = false;
  // The byte between runs joined into one section, and of a word's padding.
  unsigned char fill = 0;
  // The bytes that sections loaded in place refer to, and the zeros of -bss.
  Buffer input, zeros;
};

struct LoadOptions {
  Format format = Format::guess;
  std::uint32_t addr = 0;  // raw binary: the address of the first byte
  bool vaddr = false;      // ELF: the sections' run addresses, not their load addresses
  bool bss = false;        // ELF: zeros for the allocated sections without contents
  unsigned char fill = 0;  // Image::fill
  // ELF: the sections loaded are those whose names match a pattern of only
  // (all when there is none) and none of remove, as fnmatch matches them.
  std::vector<std::string> only, remove;
};

// How an image is read and made into words, as imgload's options give it:
// -format, -addr, -be, -le, -vaddr, -bss, -only, -remove, -fill and
// -entryAddr.
struct ReadOptions {
  LoadOptions load;
  Order order = Order::input;
  bool addrGiven = false;
  bool entryGiven = false;
  std::uint32_t entry = 0;
  bool fillGiven = false;
};

// Sets taken when av[i] is one of those options, stepping i over its value;
// the fault of a bad value.
Fault readOption(int ac, char **av, int &i, ReadOptions &options, bool &taken);
// The value of -fill: a number from 0 to 0xff.
Fault fillArg(const char *value, unsigned char &fill);
// Once every option is in: raw binary needs -addr, and -addr is for raw
// binary alone.
Fault checkReadOptions(const ReadOptions &options);

// The name of an input or output on the command line: null, standard input
// or output, for "-".
inline const char *fileArg(const char *name) {
  return name && name[0] == '-' && name[1] == '\0' ? nullptr : name;
}

// The words, count and load address of the data file fname, or of standard
// input when fname is null; the fault of one that cannot be opened or read,
// with the system's reason, or is not well formed.
Fault readDataFile(const char *fname, Words &words, int &nwords, std::uint32_t &addr);

// Reads all of the named file, or standard input when fname is null: a named
// regular file is mapped, one at a time, anything else read into memory of
// its own. A mapped file that shrinks before it is released ends the run as
// a failed read, with its message and status 255.
Fault readAll(const char *fname, Buffer &input);

// The image in data, of the format named or told from the content; its
// sections hold bytes of their own. The ELF reader may use data as its
// scratch space.
Fault parse(std::vector<unsigned char> &data, const LoadOptions &options, Image &image);

// readAll, then parse; the sections are loaded in place, referring to the
// input's bytes (ELF, raw binary) or to those decoded from its records, which
// image.input holds.
Fault load(const char *fname, const LoadOptions &options, Image &image);

// The address after a section's last byte.
inline std::uint64_t endOf(const Section &s) {
  return s.addr + std::uint64_t{s.size()};
}

// Words made from an image for a data file, in pieces to write one after
// another: in place in the image's bytes wherever those are whole words in
// the order asked, else in memory of their own, held here. Valid while the
// image is.
class WordPieces {
 public:
  const std::vector<Piece> &pieces() const { return pieces_; }
  // The words of all the pieces.
  std::size_t count() const { return count_; }
  // All of them in one array, as tests compare them.
  std::vector<std::uint32_t> all() const;

 private:
  friend class PieceMaker;
  std::vector<Piece> pieces_;
  Words own_, fill_;
  std::size_t count_ = 0;
};

// The boot table of the image: entry word, each section (byte count, load
// address, words), closing zero. The bytes between runs joined into one
// section, and those that pad its last word, are the image's fill.
Fault tableWords(const Image &image, bool bigEndian, std::uint32_t entry, WordPieces &words);
// The order words are made in: -be or -le, else the image's own; a fault for
// an image that records none.
Fault orderOf(const ReadOptions &options, const Image &image, bool &bigEndian);
// The entry word of the image's table: -entryAddr, else its own entry
// address, else its lowest address.
inline std::uint32_t entryOf(const ReadOptions &options, const Image &image) {
  return options.entryGiven ? options.entry
         : image.hasEntry   ? image.entry
                            : image.sections.front().addr;
}

// The memory from the lowest address to the highest, gaps filled with the
// image's fill.
Fault imageWords(const Image &image, bool bigEndian, WordPieces &words);

// A section at addr of nbytes bytes of words, four from each, the first most
// significant (bigEndian) or least, which refers to words in place: they are
// rewritten into those bytes.
Section sectionOfWords(std::uint32_t addr, std::uint32_t *words, std::size_t nbytes,
                       bool bigEndian);

// The most bytes from the lowest address to the highest that are written out
// as one image with its gaps filled.
constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << 30;
// The bytes from the first of sections (in ascending order) to the end of the
// last; a fault when that passes kMaxSpan.
Fault spanOf(const std::vector<Section> &sections, std::uint64_t &span);

// How records are written: the bytes of an address (2, 3 or 4; Intel HEX
// takes 2, without extended address records, or 4), data bytes to a record,
// and whether the entry address is given. Raw binary fills its gaps with
// fill.
struct WriteOptions {
  unsigned addrSize = 4;
  unsigned width = 16;
  bool hasEntry = false;
  std::uint32_t entry = 0;
  unsigned char fill = 0;
};

// The most data bytes a record of the format and address size holds.
unsigned maxWidth(Format format, unsigned addrSize);
// Sections that records of the address size cannot reach, or an entry
// address that their start record cannot hold: the address in `value`.
Fault checkReach(Format format, const std::vector<Section> &sections, const WriteOptions &options);

// Writers of sections in ascending, disjoint order; false when the stream
// reports an error. The records carry the entry address when hasEntry is
// set; without it Intel HEX has no start record and S-records end with a
// termination record of address 0.
bool writeBin(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);
bool writeIhex(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);
bool writeSrec(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);

}  // namespace image
}  // namespace kel

#endif
