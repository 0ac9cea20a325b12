// The image library: reads ELF executables, Intel HEX, S-records, UF2 and
// raw binary into sections at their addresses, and writes sections out as
// records, UF2 blocks or raw bytes. Nothing here prints: every fault, the
// options' too, comes back as a value, and describe() words it.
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

enum class Format { guess, elf, ihex, srec, bin, uf2 };

struct Fault {
  enum Kind {
    none,
    cannotOpen,  // the system's error number in `error`
    readError,   // the system's error number in `error`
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
    badLength,         // length `value` where `other` bytes (of the kind in `detail`) follow
    badChecksum,       // `value` written, `other` right
    badType,           // record type in `detail`
    badAddressRecord,  // a type `detail` record with `other` data bytes, where it needs `value`
    badCount,          // count `value` where `other` data records precede
    addressNotZero,    // a type `detail` record whose address field is `value`
    twoStarts,         // start address `value` where `earlierLine` gave `other`
    dataAfterEnd,      // a data record after the end record of `earlierLine`
    noEnd,
    tooManyWords,      // `value` words
    spanTooLarge,      // `value` bytes from the lowest address to the highest
    noMemory,          // for `value` words
    outOfMemory,       // while the input was loaded
    dataReadError,     // reading a data file; the system's error number in `error`
    notDataFile,       // a data file that is not well formed
    noOrder,           // an image of the format in `detail` given without -be or -le
    notElfSections,    // -only or -remove for an image of the format in `detail`
    beyondReach,       // address `value` past the records of -addrsize `other`, which reach `at`
    entryBeyondReach,  // entry address `value` past the start record of -addrsize `other`
    padToBelowEnd,     // -padto `value` below the image's end, `other`
    gapTooLarge,       // raw binary's gap [`value`, `other`] above `at`, -maxgap's if `option`
    // Faults of two inputs: the file given first names the fault, the other
    // is `otherFile`; the ELF sections, where named, are `section` and
    // `otherSection`.
    inputsOverlap,  // at [`value`, `other`], with -overlap error
    inputsDiffer,   // where they overlap, [`value`, `other`], different bytes at `at`
    twoEntries,     // entry addresses `value` and `other`
    twoOrders,      // ELF files of either byte order, without -be or -le
    // Faults of the options, which name no file:
    badFormatName,   // -format `detail`; `value` the formats allowed, 4 bits each, first lowest
    badNumber,       // `option`'s value `detail`, not a number
    badFill,         // -fill `detail`, not a byte
    noSectionName,   // -only or -remove, in `option`, as the last argument
    binWithoutAddr,  // -format bin, no -addr
    addrWithoutBin,  // -addr, another format
    badOverlap,      // -overlap `detail`, not a way to decide
    stdinTwice,      // standard input given as two inputs
    badFamily,       // -family `detail`, neither a registered family nor a number;
                     // `value` 1 where none is allowed too
    twoDataFiles,    // bare names `option` and then `detail`, of one data file
    noDataOrder,     // a data file read without -be or -le
    // Faults of a UF2 file, each in the block `block`:
    badMagic,            // `value` at byte `at` of the block, where `other` belongs
    cutShort,            // the file ends `value` bytes into the block
    fileContainer,       // a block of a file container, flag 0x1000
    badPayload,          // payload size `value`
    unalignedAddress,    // target address `value`
    blockNotBelowCount,  // block number `value`, count `other`
    runNotStarted,       // block number `value` of `other`, where a run starts at 0
    blockOutOfTurn,      // block number `value` of `other`, where `due` of `dueCount` is next
    runCut,              // a run's last block in the file, number `value` of `other`
    blockConflict,       // address `value` given another byte than block `other` gave it
    severalFamilies,     // blocks of the families in `families`, more than one
    familyAbsent,        // no blocks of family `value`, only of those in `families`
    familyNotUf2,        // -family for an image of the format in `detail`
    // Faults of a data file's boot table or image, which name no file but
    // the last:
    noEntryWord,       // a table of no words at all
    sectionPastWords,  // the section at word `value` runs past the last word
    sectionPastTop,    // the section at word `value` runs past 0xffffffff
    noClosingZero,     // at word `value`
    wordAfterClosing,  // word `value`, not 0, after the closing zero at word `other`
    sectionsOverlap,   // the sections at words `value` and `other`
    wordsPastTop,      // `value` words from `other` run past 0xffffffff
    sectionsNoMemory,  // no memory for the list of sections
    // imgsum's options:
    noValue,        // `option` given last, without `detail`
    badCrcName,     // -crc `detail`, neither a name nor parameters
    badCrcModel,    // -crc `detail`: problem `value` (checksum.cpp) with `option`, width `other`
    badSumBits,     // -sum `detail`
    badValueOrder,  // -valueorder `detail`
    badWith,        // -with `detail`
    twoAlgorithms,  // `option` and then `detail`
    // imgsum's range and where its value goes, the range [`value`, `other`):
    rangeEmpty,       // a range of no bytes
    partialWord,      // -crc stm32 over a range that is not whole words
    valueInRange,     // the value at `at`, `due` bytes, inside the range
    valueOverBytes,   // the value at `at`, `due` bytes, over those held at [`value`, `other`)
    valuePastTop,     // the value at `at`, `due` bytes, past 0xffffffff
    valueBelowImage,  // the value at `at`, `due` bytes, below a memory image from `value`
    valueNotStored,   // -check: no bytes held at `at` for the value's `due`
    valueMismatch,    // -check: `detail` stored at `at`, where the range gives `option`
    lengthTooLarge,   // -with length of a range of 2^32 bytes
    digestFailed,     // libcrypto failed
    // Faults of a linker script's MEMORY or of a regions file, at `line`:
    scriptSyntax,       // `detail` was expected where `option` stands
    scriptNumber,       // `detail` is not a number
    unknownSymbol,      // `detail` is assigned nowhere before it
    unknownRegion,      // `option`(`detail`) of a region not defined before it
    regionTwice,        // region `detail` again, first at `earlierLine`
    scriptOverflow,     // a value past 64 bits on the way
    scriptTooDeep,      // brackets nested past kMaxNesting
    divisionByZero,     // `detail`: / or %
    regionValue,        // region `detail`'s `option` is `value`, negative when `other`
    regionPastTop,      // region `detail` from `value` for `other` bytes
    includeCannotOpen,  // INCLUDE `detail`, the system's error number in `error`
    includeLoop,        // INCLUDE `detail`, which is being read already
    includeTooDeep,     // INCLUDE `detail`, past kMaxIncludes deep
    noMemoryCommand,    // a script without MEMORY
    noRegions,          // MEMORY, or a regions file, names none
    // An image against the regions of the file `otherFile`: [`value`,
    // `other`] lies in none of them (`at` Fit::outside), reaches outside
    // region `detail` (Fit::pastRegion), of [`regionFirst`, `regionLast`], or
    // lies across regions `detail` and `option` (Fit::across).
    outsideRegions,
  };
  Kind kind = none;
  unsigned long line = 0;         // record line, from 1; 0 when the fault names none
  unsigned long earlierLine = 0;  // another record line the fault names
  std::string section;            // ELF section name
  std::string detail;
  std::string option;
  std::uint64_t value = 0, other = 0, at = 0;
  int error = 0;
  std::string otherFile, otherSection;
  std::int64_t block = -1;  // UF2: the block a fault names, from 0 at the file's start; -1: none
  std::uint64_t due = 0, dueCount = 0;  // UF2: the block number and count a run expects
  std::vector<std::uint64_t> families;  // UF2: the families a file holds, as LoadOptions::family
  std::uint64_t regionFirst = 0, regionLast = 0;  // a region's addresses

  explicit operator bool() const { return kind != none; }
};

// The message for f, without the program name or a line end. fname is the
// input's name, null for standard input.
std::string describe(const Fault &f, const char *fname);

// Sets format from its -format name; false for any other name.
bool formatNamed(const char *name, Format &format);

// The value of -format, when it names one of the allowed formats; otherwise
// badFormatName, which lists them.
Fault formatArg(const char *value, std::initializer_list<Format> allowed, Format &format);

// The byte order of -be and -le. input: the input's own, which only an ELF
// file records.
enum class Order { input, be, le };
// True, with order set, when option is -be or -le.
bool orderOption(const char *option, Order &order);

// A block of bytes: an input mapped or read, or the bytes decoded from its
// records.
class Buffer {
 public:
  // How the bytes are given back: not at all (lent by the caller), with
  // free, or with munmap.
  enum class Held { lent, heap, mapped };

  Buffer() = default;
  Buffer(unsigned char *data, std::size_t size, Held held)
      : data_(data), size_(size), held_(held) {}
  Buffer(Buffer &&other) noexcept { *this = std::move(other); }
  Buffer &operator=(Buffer &&other) noexcept;
  ~Buffer() { release(); }

  unsigned char *data() const { return data_; }
  std::size_t size() const { return size_; }
  bool mapped() const { return held_ == Held::mapped; }

 private:
  void release();

  unsigned char *data_ = nullptr;
  std::size_t size_ = 0;
  Held held_ = Held::lent;
};

// An ELF section whose bytes a run holds from addr on.
struct ElfName {
  std::string name;
  std::uint32_t addr;
};

// Bytes at consecutive addresses from addr. A section either owns them in
// `bytes`, or, loaded in place, refers to the `length` bytes at `from`, which
// the Image's input holds; `bytes` is then empty. data() and size() read
// either kind.
struct Section {
  std::uint32_t addr = 0;
  std::vector<unsigned char> bytes;
  const unsigned char *from = nullptr;
  std::size_t length = 0;
  // ELF: the sections whose bytes these are, by address; each runs up to
  // where the next begins.
  std::vector<ElfName> names = {};
  // Which of several inputs gave the bytes, by their order.
  std::size_t input = 0;

  const unsigned char *data() const { return from ? from : bytes.data(); }
  std::size_t size() const { return from ? length : bytes.size(); }
};

struct Image {
  // Runs of bytes, ascending and disjoint. A run that starts inside the last
  // word of the run before, so that the gap between them ends there, belongs
  // to the same table section. Such runs, .data stored apart after .rodata
  // for one, are joined only when their words are made; their bytes are
  // never copied together.
  std::vector<Section> sections;
  bool hasEntry = false;
  std::uint32_t entry = 0;
  Format format = Format::guess;
  // Only an ELF file records the byte order its processor reads words in.
  bool hasOrder = false;
  bool bigEndian = false;
  // The byte that fills the gaps between runs joined into one section, and
  // pads a last word.
  unsigned char fill = 0;
  // What the sections loaded in place refer to, and the zeros of -bss.
  Buffer input, zeros;
  // Of several inputs put together: each one's image, which the sections
  // refer to, and the name each was given.
  std::vector<Image> parts;
  std::vector<const char *> names;
  std::size_t entered = 0;  // the input whose entry it is
};

struct LoadOptions {
  Format format = Format::guess;
  std::uint32_t addr = 0;  // raw binary: the address of the first byte
  bool vaddr = false;      // ELF: the sections' run addresses, not their load addresses
  // ELF: each section placed only by a segment that holds its run address,
  // as objcopy places it, never by one that holds its bytes alone.
  bool sections = false;
  bool bss = false;        // ELF: zeros for the allocated sections without contents
  unsigned char fill = 0;  // Image::fill
  // ELF: fnmatch patterns. A section is loaded when its name matches one of
  // only (or only is empty) and none of remove.
  std::vector<std::string> only, remove;
  // UF2: the family whose blocks are read, a file of several needs one; a
  // family ID, or kNoFamily for the blocks that name none.
  bool familyGiven = false;
  std::uint64_t family = 0;
};

// UF2: the family of the blocks that carry no family ID.
constexpr std::uint64_t kNoFamily = std::uint64_t{1} << 32;

// A registered UF2 family, from util/kelimage/uf2families.txt.
struct Family {
  std::uint32_t id;
  const char *name, *description;
};
// All of them, in the list's order.
const std::vector<Family> &families();
// The value of -family: a registered short name, in any case (no two differ
// but by case), a number, or where allowNone, none (kNoFamily); otherwise
// badFamily.
Fault familyArg(const char *value, bool allowNone, std::uint64_t &family);
// A family as -family names it: its short name, 0x and its ID in hex where it
// has none, or none.
std::string familyName(std::uint64_t family);

// What is kept where two inputs give one address: identical bytes only, as
// within one file (same); the bytes of the input given first or last; or
// nothing, every overlap refused (error).
enum class Overlap { same, first, last, error };

// One input and the options that say how it alone is read: -format, -addr,
// -offset, -vaddr, -sections, -bss, -only, -remove and -family.
struct InputOptions {
  const char *name = nullptr;  // null: standard input
  LoadOptions load;
  bool addrGiven = false;
  std::uint32_t offset = 0;  // added to every address it gives, modulo 2^32
};

// How images are read and made into words, from imgload's options: the
// inputs, each with its own options, and those of the run, -be, -le, -fill,
// -entryAddr and -overlap.
struct ReadOptions {
  // The inputs in the order given. An input's options are those after it;
  // those before the first input are the first input's.
  std::vector<InputOptions> inputs;
  InputOptions first;
  Order order = Order::input;
  bool entryGiven = false;
  std::uint32_t entry = 0;
  bool fillGiven = false;
  unsigned char fill = 0;
  Overlap overlap = Overlap::same;

  // The input that an input's option given now belongs to.
  InputOptions &current() { return inputs.empty() ? first : inputs.back(); }
};

// When av[i] is one of those options, takes it: sets taken and steps i over
// the option's value. Returns the fault of a bad value.
Fault readOption(int ac, char **av, int &i, ReadOptions &options, bool &taken);
// The input name (null: standard input), after the inputs named before;
// standard input can be read only once.
Fault addInput(ReadOptions &options, const char *name);
// The value of -fill: a number from 0 to 0xff.
Fault fillArg(const char *value, unsigned char &fill);
// Called once every option is in: where no input was named, standard input
// is the one, with the options given; raw binary needs -addr, and -addr is
// for raw binary alone. fname is the input that a fault concerns.
Fault checkReadOptions(ReadOptions &options, const char *&fname);

// A file name from the command line; "-" becomes null, which means standard
// input or output.
inline const char *fileArg(const char *name) {
  return name && name[0] == '-' && name[1] == '\0' ? nullptr : name;
}

// The files of a program that reads one data file and writes one, imgdump's
// and imgsum's: -infile, -outfile, or the input named bare.
struct DataFiles {
  const char *infile = nullptr;   // null: standard input
  const char *outfile = nullptr;  // null: standard output
  bool outfileGiven = false;
  const char *bare = nullptr;  // the input named without -infile
};
// Takes av[i], and -infile's or -outfile's value after it, where it names
// one of them; a second bare name is the fault twoDataFiles.
Fault dataFileOption(int ac, char **av, int &i, DataFiles &files, bool &taken);
// The byte order given for a data file's words, whose file does not say it;
// noDataOrder where neither -be nor -le was given.
Fault dataFileOrder(Order order, bool &bigEndian);

// Reads the data file fname, or standard input when fname is null: its
// words, their count and the load address. The fault names the system's
// reason when the file cannot be opened or read, or says it is not well
// formed.
Fault readDataFile(const char *fname, Words &words, int &nwords, std::uint32_t &addr);

// Reads all of the named file, or standard input when fname is null. A named
// regular file is mapped (one input at a time); anything else is read into
// memory. A mapped file that shrinks before it is released ends the run as a
// failed read: its message, and status 255.
Fault readAll(const char *fname, Buffer &input);

// How the Intel HEX and S-record readers split a large input to read it in
// parts at once on several processors: the smallest input read in parts,
// and the fewest bytes to a part. Tests make them small, and read in `read`
// how many parts the last input's records came from: 0 where they were read
// line by line.
struct RecordParts {
  std::size_t from, partBytes;
  std::size_t read = 0;
};
extern RecordParts recordParts;

// Reads the image in data, of the format named or told from the content.
// Its sections own their bytes. The ELF reader may use data as scratch space.
Fault parse(std::vector<unsigned char> &data, const LoadOptions &options, Image &image);

// readAll, then parse, but the sections are loaded in place: they refer to
// the input's bytes (ELF, raw binary) or to the bytes decoded from its
// records, and image.input holds either.
Fault load(const char *fname, const LoadOptions &options, Image &image);

// Loads every input of options, each as its own options say, and puts what
// they give together as one image: an input's addresses moved by its
// -offset, what two give at one address decided by -overlap, the entry the
// first input's that has one. One input without an offset is its image as
// load gives it. On a fault, fname is the input it names.
Fault loadInputs(const ReadOptions &options, Image &image, const char *&fname);
// Puts the images of options' inputs, loaded in order as parts, together as
// loadInputs does.
Fault merge(std::vector<Image> parts, const ReadOptions &options, Image &image, const char *&fname);

// One past a section's last address; 64 bits, as it may be 2^32.
inline std::uint64_t endOf(const Section &s) {
  return s.addr + std::uint64_t{s.size()};
}

// Words made from an image for a data file, as pieces written one after
// another. A piece points into the image's bytes wherever those are whole
// words in the order asked; other words live in memory held here. Valid only
// while the image is.
class WordPieces {
 public:
  const std::vector<Piece> &pieces() const { return pieces_; }
  // The number of words in all the pieces.
  std::size_t count() const { return count_; }
  // The data file's load address: where the first section, or the memory
  // image, starts.
  std::uint32_t addr() const { return addr_; }
  // All the words in one array, for tests to compare.
  std::vector<std::uint32_t> all() const;

 private:
  friend class PieceMaker;
  friend Fault tableWords(const Image &, bool, std::uint32_t, WordPieces &);
  friend Fault imageWords(const Image &, bool, WordPieces &);
  std::vector<Piece> pieces_;
  Words own_, fill_;
  std::size_t count_ = 0;
  std::uint32_t addr_ = 0;
};

// The image's boot table: the entry word, each section (byte count, load
// address, words), a closing zero. The gaps between runs joined into one
// section, and the padding of its last word, are the image's fill. A section
// whose padding would pass 0xffffffff starts at the word boundary below its
// first byte instead, the bytes before that the fill, and so ends there.
Fault tableWords(const Image &image, bool bigEndian, std::uint32_t entry, WordPieces &words);
// The byte order words are made in: -be or -le, else the image's own; a
// fault for an image that records none.
Fault orderOf(const ReadOptions &options, const Image &image, bool &bigEndian);
// The entry word of the image's table: -entryAddr, else its own entry
// address, else its lowest address.
inline std::uint32_t entryOf(const ReadOptions &options, const Image &image) {
  return options.entryGiven ? options.entry
         : image.hasEntry   ? image.entry
                            : image.sections.front().addr;
}

// The memory from the lowest address to the highest as words, the gaps
// filled with the image's fill; from the word boundary below the lowest
// where the padding would pass 0xffffffff.
Fault imageWords(const Image &image, bool bigEndian, WordPieces &words);

// A section of nbytes bytes at addr, made from words in place: each word is
// rewritten as its four bytes, the most significant first when bigEndian.
// The section refers to that memory.
Section sectionOfWords(std::uint32_t addr, std::uint32_t *words, std::size_t nbytes,
                       bool bigEndian);

// A data file's words as memory: with table, the sections of the boot table
// they hold, by address, each as many bytes as its byte count says, and in
// closing the word of its closing zero (only zero words may follow it: a
// section after it would be lost); otherwise the words as one image from
// addr. The payload words are rewritten in place as their bytes, which the
// sections refer to; restoreWords() puts them back.
Fault dataSections(std::uint32_t *data, int n, bool table, bool bigEndian, std::uint32_t addr,
                   std::vector<Section> &sections, std::uint64_t &closing);
// The words of sections that dataSections (or sectionOfWords) made, as they
// were.
void restoreWords(const std::vector<Section> &sections, bool bigEndian);

// The largest span, lowest address to highest, written out as one image
// with its gaps filled.
constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << 30;
// The bytes from the start of the first section (sections ascending) to the
// end of the last; a fault when that is over kMaxSpan.
Fault spanOf(const std::vector<Section> &sections, std::uint64_t &span);

// How sections are written out.
struct WriteOptions {
  // Bytes of a record's address: 2, 3 or 4. Intel HEX of 2 has no address
  // records; of 3, extended segment address (02) records and the entry as
  // CS:IP (03), for the first MiB; of 4, extended linear ones (04, 05).
  unsigned addrSize = 4;
  unsigned width = 16;    // data bytes to a record
  bool hasEntry = false;  // the records carry entry
  std::uint32_t entry = 0;
  unsigned char fill = 0;  // the bytes of the gaps and padding filled, and UF2's of a page
  // The output ends at padTo - 1: the fill runs from the image's end to
  // there, written as records too.
  bool padToGiven = false;
  std::uint32_t padTo = 0;
  // A power of two: each run of bytes is filled out downwards and upwards to
  // multiples of it, in absolute addresses.
  std::uint32_t align = 1;
  // Gaps of at most maxGap bytes are filled. Records leave a larger one out;
  // raw binary refuses it, and without maxGapGiven any above kBinMaxGap.
  bool maxGapGiven = false;
  std::uint32_t maxGap = 0;
  std::string header = "kel";  // the text of the S-records' S0 record
  std::uint32_t family = 0;    // UF2: every block's family ID
};

// The most data bytes a record of the format and address size holds.
unsigned maxWidth(Format format, unsigned addrSize);
// The longest S0 text: an S0 record's length byte counts its two address
// bytes and its checksum too.
constexpr std::size_t kMaxHeader = 252;
// The largest gap raw binary fills unless -maxgap says otherwise: a section
// far away (an AVR .eeprom at 0x810000) makes a file mostly of fill.
constexpr std::uint64_t kBinMaxGap = std::uint64_t{64} << 20;
// The fault of a section or its padding that records of the address size
// cannot reach, or of an entry address their start record cannot hold; the
// address in `value`.
Fault checkReach(Format format, const std::vector<Section> &sections, const WriteOptions &options);
// Every fault of writing the sections as options say, before a byte is
// written: -padto below the image's end, a gap that raw binary cannot
// leave out, raw binary's span past kMaxSpan, and checkReach's.
Fault checkWrite(Format format, const std::vector<Section> &sections, const WriteOptions &options);

// The writers; sections must be ascending and disjoint, and pass
// checkWrite. False when the stream reports an error. Without hasEntry,
// Intel HEX has no start record and S-records end with a termination record
// of address 0.
bool writeBin(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);
bool writeIhex(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);
bool writeSrec(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);
// UF2: one 512-byte block for each 256-byte page that holds data, in
// ascending order, every block with the family flag and options.family, the
// page's bytes that no section gives options.fill.
bool writeUf2(std::FILE *str, const std::vector<Section> &sections, const WriteOptions &options);
// The registered families, a line each: ID, short name, description.
bool writeFamilies(std::FILE *str);

// A region of the device's memory, as a linker script's MEMORY names it.
struct Region {
  std::string name;
  std::string attributes;                // as written between the parentheses, "" for none
  std::uint64_t origin = 0, length = 0;  // origin + length is 2^32 at most
  std::uint64_t end() const { return origin + length; }
};

// How deep INCLUDE may nest, and the brackets of an expression.
constexpr int kMaxIncludes = 16;
constexpr int kMaxNesting = 256;

// Where a script's INCLUDEs are read from.
struct ScriptSource {
  virtual ~ScriptSource() = default;
  // The text of the file at path; false, with errno's value in error, when
  // it cannot be read.
  virtual bool read(const std::string &path, std::string &text, int &error) = 0;
  // The same for two names of one file, for the guard against loops.
  virtual std::string key(const std::string &path) { return path; }
};

// The regions of text, named fname: a GNU ld linker script's MEMORY, or a
// regions file (its first line "# kel regions"; then NAME ORIGIN LENGTH
// [ATTRIBUTES] a line). A script's INCLUDEs are read from source, each
// relative to the folder of the file that names it. On a fault, where is
// the file it names, which an INCLUDE may have read.
Fault parseRegions(const std::string &text, const std::string &fname, ScriptSource &source,
                   std::vector<Region> &regions, std::string &where);
// parseRegions of the file fname, its INCLUDEs read from the file system.
Fault readRegions(const char *fname, std::vector<Region> &regions, std::string &where);

// Where a range of addresses, [start, end), lies among the regions: inside
// one; in none; reaching outside the one region it shares addresses with;
// or across two or more, of which the first two by address are given.
struct Fit {
  enum Kind { inside, outside, pastRegion, across };
  Kind kind = outside;
  std::size_t region = 0, other = 0;  // indexes into the regions
};
Fit fitOf(const std::vector<Region> &regions, std::uint64_t start, std::uint64_t end);

// A range of addresses to check, [start, end).
struct Range {
  std::uint64_t start, end;
};
// The ranges checked against the regions (an empty one is not: it lies
// nowhere): each one that lies inside no region, by its index; the region
// that holds each range, -1 for none; and each region's use, the bytes from
// its origin to the end of the highest range sharing its addresses (within
// the region).
struct RegionCheck {
  struct Misfit {
    std::size_t range;
    Fit fit;
  };
  std::vector<Misfit> misfits;
  std::vector<long> holder;
  std::vector<std::uint64_t> used;
};
RegionCheck checkRegions(const std::vector<Region> &regions, const std::vector<Range> &ranges);

// [start, end), of the ELF section named section (or none), which fits no
// region as fit says, as the fault that names it among the regions of the
// file regionsName.
Fault regionFault(const std::vector<Region> &regions, const std::string &regionsName,
                  const Fit &fit, std::uint64_t start, std::uint64_t end,
                  const std::string &section);

// The first part of the image, an ELF section or else a run of bytes, that
// lies in no region, as a fault naming regionsName; input is the input whose
// bytes it holds.
Fault checkImage(const Image &image, const std::vector<Region> &regions,
                 const std::string &regionsName, std::size_t &input);

// A size as the linker's memory usage prints it: in GB, MB or KB where it
// is an exact multiple, else in B ("0 GB" for none).
std::string usageSize(std::uint64_t bytes);
// A region's line of that table: the name, the used size, the region's size
// and the percentage used, with two decimals (none for an empty region).
std::string usageLine(const Region &region, std::uint64_t used);
// The table's head line.
extern const char kUsageHead[];

}  // namespace image
}  // namespace kel

#endif
