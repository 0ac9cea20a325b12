// describe(): the text of every fault, the one place the library's messages
// live. Scripts match them, so each stays as it stands.
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "kelio.h"

namespace kel {
namespace image {

namespace {

// The digits argument is a least width, padded with zeros, and a larger value is never cut: 0x5 at
// two digits gives "05", 0x1AB gives "1AB". Letters come out in upper case with no 0x, unlike
// hexAddress. A 64-bit value needs 16 digits at most, so the buffer holds it as long as digits
// stays under 32.
std::string hexDigits(std::uint64_t v, int digits) {
  char s[32];
  std::snprintf(s, sizeof s, "%0*llX", digits, static_cast<unsigned long long>(v));
  return s;
}

std::string twoDigits(std::uint64_t v) {
  return hexDigits(v, 2);
}

// Eight digits is the least width, not a limit: 0x1000 gives "0x00001000", and 0x100000000 keeps
// its ninth digit, which the messages about values that do not fit 32 bits rely on to show the
// real value.
std::string hexAddress(std::uint64_t v) {
  char s[32];
  std::snprintf(s, sizeof s, "0x%08llx", static_cast<unsigned long long>(v));
  return s;
}

// The message of a record line's fault; where names the file and the line.
std::string recordMessage(const Fault &f, const std::string &where) {
  // What value and other mean depends on the kind, so both are made in decimal up front, and the
  // cases that need hexadecimal go back to f.value and f.other.
  const std::string value = std::to_string(f.value), other = std::to_string(f.other);
  const std::string earlier = std::to_string(f.earlierLine);
  switch (f.kind) {
    case Fault::notRecord:
      return where + ": not a record";
    case Fault::badDigit:
      return where + ": bad hexadecimal digit";
    case Fault::oddDigits:
      return where + ": odd number of hexadecimal digits";
    case Fault::tooShort:
      return where + ": record too short";
    // The two numbers are in different bases: the length field is shown in hexadecimal, the count
    // in decimal. A field of 16 against 15 reads "length 10 does not match the 15", and detail
    // says what was counted.
    case Fault::badLength:
      return where + ": length " + twoDigits(f.value) + " does not match the " + other + " " +
             f.detail;
    case Fault::badChecksum:
      return where + ": checksum " + twoDigits(f.value) + ", should be " + twoDigits(f.other);
    case Fault::badType:
      return where + ": unknown record type " + f.detail;
    // Here other is what the record holds and value what its type calls for: value 2 and other 3
    // read "holds 3 data bytes, not 2".
    case Fault::badAddressRecord:
      return where + ": a type " + f.detail + " record holds " + other + " data bytes, not " +
             value;
    case Fault::badCount:
      return where + ": count " + value + ", but " + other + " data records precede it";
    case Fault::addressNotZero:
      return where + ": a type " + f.detail + " record's address field is " +
             hexDigits(f.value, 4) + ", not 0000";
    // The start address of the line being reported is in value; other is the one already given, on
    // earlierLine.
    case Fault::twoStarts:
      return where + ": start address " + hexAddress(f.value) + ", but line " + earlier +
             " gives " + hexAddress(f.other);
    case Fault::dataAfterEnd:
      return where + ": data record after the end record of line " + earlier +
             ": give each file as an input of its own";
    // Every kind without a case of its own ends up here, so describe() must pass on only the kinds
    // that belong to this function. A new record fault needs a case here as well as a label there,
    // or it reads "no end record".
    default:  // noEnd
      return where + ": no end record";
  }
}

// The message of a UF2 block's fault; where names the file and the block.
std::string blockMessage(const Fault &f, const std::string &where) {
  const std::string value = std::to_string(f.value), other = std::to_string(f.other);
  switch (f.kind) {
    // The magic number found is in value and the one expected in other; f.at is a decimal byte
    // position, not an address.
    case Fault::badMagic:
      return where + ": the magic number at byte " + std::to_string(f.at) + " is " +
             hexAddress(f.value) + ", not " + hexAddress(f.other);
    case Fault::cutShort:
      return where + ": truncated: the file ends " + value + " bytes into its 512";
    case Fault::fileContainer:
      return where + ": a file container block (flag 0x1000), not flash contents";
    // One kind covers two causes, told apart by the size itself, with the upper limit tested
    // first: 480 is above 476, while 255 is within it and so must have failed for not being a
    // multiple of 4. A size of 477 breaks both rules and is reported as too large.
    case Fault::badPayload:
      return where + ": payload size " + value +
             (f.value > 476 ? " is above the 476 bytes a block holds" : " is not a multiple of 4");
    case Fault::unalignedAddress:
      return where + ": target address " + hexAddress(f.value) + " is not a multiple of 4";
    case Fault::blockNotBelowCount:
      return where + ": block number " + value + " is not below its count of " + other + " blocks";
    case Fault::runNotStarted:
      return where + ": block number " + value + " of " + other +
             ", where a run of blocks starts at 0";
    // Two pairs are shown: value of other is the block that was found, due of dueCount the one
    // that should have followed. With 5, 8, 3 and 8 it reads "block number 5 of 8, where 3 of 8
    // comes next".
    case Fault::blockOutOfTurn:
      return where + ": block number " + value + " of " + other + ", where " +
             std::to_string(f.due) + " of " + std::to_string(f.dueCount) + " comes next";
    case Fault::runCut:
      return where + ": block number " + value + " of " + other +
             " is the last of its run: the rest are missing";
    default:  // blockConflict
      return where + ": address " + hexAddress(f.value) +
             " given twice with different bytes, first by block " + other;
  }
}

// Families as -family names them: "A", "A and B", "A, B and C".
std::string familyList(const std::vector<std::uint64_t> &families) {
  std::string list;
  for (std::size_t k = 0; k < families.size(); ++k) {
    // The test for the first name comes before the test for the last, so that a list of one gets
    // no "and" in front. With three, k = 1 takes the comma and k = 2, where k + 1 equals the size,
    // takes "and". An empty list gives an empty string.
    list += (k == 0 ? "" : k + 1 == families.size() ? " and " : ", ") + familyName(families[k]);
  }
  return list;
}

// The message of an option's fault, which names no file.
std::string optionMessage(const Fault &f) {
  switch (f.kind) {
    // Here f.value is a packed list, not a number to print, with the first format in the lowest
    // four bits. For 0x321 the loop shifts by 0, 4 and 8 bits before nothing is left, so n is 3
    // and the formats numbered 1, 2 and 3 are named in that order. Counting stops once only zero
    // bits remain, so the last format packed must not be numbered 0, and the list must leave the
    // top four bits of the 64 clear.
    case Fault::badFormatName: {
      // The formats allowed, in the order given, four bits each.
      std::size_t n = 0;
      while (f.value >> 4 * n) ++n;
      std::string list;
      for (std::size_t k = 0; k < n; ++k) {
        // The multiplication binds before the shift and the shift before the mask, so this takes
        // the k-th group of four bits: for 0x321 and k = 1, 0x32 masked to 2.
        const auto format = static_cast<Format>(f.value >> 4 * k & 0xF);
        list += (k == 0 ? "" : k + 1 == n ? " or " : ", ") + std::string(formatName(format));
      }
      return "unknown format " + f.detail + " for -format: " + list;
    }
    case Fault::badNumber:
      return "invalid number " + f.detail + " for " + f.option;
    case Fault::badFill:
      return "-fill takes a byte from 0 to 0xff, not " + f.detail;
    case Fault::noSectionName:
      return f.option + " needs a section name";
    case Fault::binWithoutAddr:
      return "-format bin needs -addr";
    case Fault::badOverlap:
      return "-overlap takes same, first, last or error, not " + f.detail;
    case Fault::stdinTwice:
      return "standard input is given as two inputs: it can be read once";
    // Here f.value is a flag: when it is not 0, "none" is offered as an answer too.
    case Fault::badFamily:
      return "unknown family " + f.detail + " for -family: give a registered name (imgdump " +
             "-family list)" + (f.value ? ", a number or none" : " or a number");
    case Fault::twoDataFiles:
      return "two input files, " + f.option + " and " + f.detail + ": give one";
    case Fault::noDataOrder:
      return "a data file does not say which byte of a word comes first: give -be or -le";
    default:  // addrWithoutBin
      return "-addr is the address of raw binary: give -format bin";
  }
}

// A range of addresses, [from, to), by its first and last.
std::string rangeText(std::uint64_t from, std::uint64_t to) {
  // The end is one past the last byte, hence the subtraction: 0x1000 to 0x1010 gives
  // "0x00001000-0x0000100f". Both are 64 bits wide so that a range up to the top of memory can end
  // at 0x100000000 and show 0xffffffff. The range must hold at least one byte, or the last address
  // comes out below the first.
  return hexAddress(from) + "-" + hexAddress(to - 1);
}

// The message of a fault in a data file's table or image, which names no
// file, or in imgsum's options.
std::string walkMessage(const Fault &f, const std::string &file) {
  // The work is split over two switches. Kinds that need only numbers and names return from the
  // first; the rest leave it by its default and share the range and place texts built after it. A
  // new kind therefore goes in the first unless it speaks of a range or of where a value is
  // stored.
  const std::string value = std::to_string(f.value), other = std::to_string(f.other);
  switch (f.kind) {
    case Fault::noEntryWord:
      return "input holds no entry word";
    case Fault::sectionPastWords:
      return "section at word " + value + " runs past the last word";
    case Fault::sectionPastTop:
      return "section at word " + value + " runs past address 0xffffffff";
    case Fault::noClosingZero:
      return "no closing zero word at word " + value;
    case Fault::wordAfterClosing:
      return "word " + value + " after the closing zero word at word " + other + " is not 0";
    case Fault::sectionsOverlap:
      return "sections at words " + value + " and " + other + " overlap";
    // The two fields differ in nature: value is a count of words, in decimal, and other the
    // address they start from.
    case Fault::wordsPastTop:
      return value + " words from " + hexAddress(f.other) + " run past address 0xffffffff";
    case Fault::sectionsNoMemory:
      return "out of memory for the sections of " + file;
    case Fault::noValue:
      return f.option + " needs " + f.detail;
    case Fault::badCrcName:
      return "unknown CRC " + f.detail + " for -crc: give " + f.option +
             ", or width=W,poly=P,init=I,refin=0|1,refout=0|1,xorout=X";
    // Here f.value says which rule the model broke, and f.option carries the parameter at fault.
    // The code that raises the fault must use the same numbers as these cases, as any number above
    // 5 reads "is given twice". Only case 4 uses other, as the width in bits.
    case Fault::badCrcModel: {
      const std::string head = "-crc " + f.detail + ": ";
      switch (f.value) {
        case 0:
          return head + "give each of width, poly, init, refin, refout and xorout";
        case 1:
          return head + "unknown parameter " + f.option;
        case 2:
          return head + "invalid number in " + f.option;
        case 3:
          return head + f.option + ": the width is 8, 16, 32 or 64";
        case 4:
          return head + f.option + " does not fit " + other + " bits";
        case 5:
          return head + f.option + ": give 0 or 1";
        default:
          return head + f.option + " is given twice";
      }
    }
    case Fault::badSumBits:
      return "-sum takes 8, 16 or 32, not " + f.detail;
    case Fault::badValueOrder:
      return "-valueorder takes be or le, not " + f.detail;
    case Fault::badWith:
      return "-with takes length, start or both, separated by a comma, not " + f.detail;
    case Fault::twoAlgorithms:
      return f.option + " and " + f.detail + ": give one value to compute";
    default:
      break;
  }
  // The range and the value's place, in the file.
  const std::string range = rangeText(f.value, f.other);
  // In this half f.due is the number of bytes the stored value takes and f.at the address it goes
  // to; blockMessage reads the same field due as a block number.
  const std::string at = hexAddress(f.at), bytes = std::to_string(f.due);
  switch (f.kind) {
    // Both bounds are printed as they are, since rangeText would subtract one from the end: an
    // empty range at 0x1000 would read "0x00001000-0x00000fff".
    case Fault::rangeEmpty:
      return file + ": the range from " + hexAddress(f.value) + " to " + hexAddress(f.other) +
             " holds no bytes";
    // The count is the end less the start, with no one added, because the end is exclusive: 0x1000
    // to 0x1006 holds 6 bytes and is shown as 0x00001000-0x00001005.
    case Fault::partialWord:
      return file + ": -crc stm32 takes whole words, but the range " + range + " holds " +
             std::to_string(f.other - f.value) + " bytes";
    case Fault::valueInRange:
      return file + ": the value's " + bytes + " bytes at " + at + " would lie inside the range " +
             range + " that it covers";
    // The range here is that of the section the value would cover, not the range the value is
    // computed from as in the case above.
    case Fault::valueOverBytes:
      return file + ": the value's " + bytes + " bytes at " + at +
             " would lie over the section at " + range;
    case Fault::valuePastTop:
      return file + ": the value's " + bytes + " bytes at " + at + " run past address 0xffffffff";
    // Here f.value is the lowest address of the image, not the start of a range, so the range text
    // made above is not used.
    case Fault::valueBelowImage:
      return file + ": the value's " + bytes + " bytes at " + at +
             " would lie below the image, which starts at " + hexAddress(f.value) +
             ": a memory image grows upwards only";
    // Both values arrive as text: detail is the one found in the file, option the one computed
    // from the range.
    case Fault::valueMismatch:
      return file + ": " + f.detail + " is stored at " + at + ", but the range " + range +
             " gives " + f.option;
    case Fault::valueNotStored:
      return file + ": no value is stored at " + at + ": no section holds its " + bytes + " bytes";
    // The size can be written out because it is fixed: 4294967296 is 2 to the 32nd, one more than
    // the largest number a 32-bit word can hold.
    case Fault::lengthTooLarge:
      return file + ": the range " + range + " holds 4294967296 bytes, which -with length " +
             "cannot store in a word";
    default:  // digestFailed
      return file + ": libcrypto failed to compute the digest";
  }
}

}  // namespace

namespace {

// One of two inputs a fault names, with its ELF section where it names one.
std::string inputText(const std::string &file, const std::string &section) {
  return section.empty() ? file : file + " (section " + section + ")";
}

// Gives the same form as hexAddress. Inside describe() a local array of the same name hides this
// function, so the calls to it are those in inputsMessage.
std::string address(std::uint64_t v) {
  char s[32];
  std::snprintf(s, sizeof s, "0x%08llx", static_cast<unsigned long long>(v));
  return s;
}

// A fault of two inputs, file the one given first.
std::string inputsMessage(const Fault &f, const std::string &file) {
  // The file passed in must be that of the input given first, as f.section goes with it and
  // f.otherSection with f.otherFile. merge() sees to this by setting fname from the input that
  // meet() recorded in failed_.
  const std::string both =
      inputText(file, f.section) + " and " + inputText(f.otherFile, f.otherSection);
  // Unlike in rangeText nothing is subtracted, since meet() already stores the last address
  // shared: a meeting over [0x100, 0x110) has 0x10f in other. For the two entries value and other
  // are not a range, and this text goes unused.
  const std::string range = address(f.value) + "-" + address(f.other);
  switch (f.kind) {
    case Fault::inputsOverlap:
      return both + " overlap at " + range;
    case Fault::inputsDiffer:
      return both + " give different bytes at " + address(f.at) + ", where they overlap at " +
             range + ": -overlap first or last keeps one";
    // The entries are shown as moved by each input's offset, which merge() adds before comparing:
    // an entry of 0x100 with an offset of 0x8000 shows as 0x00008100, which may not be the number
    // the file itself holds.
    case Fault::twoEntries:
      return file + " and " + f.otherFile + " enter at " + address(f.value) + " and " +
             address(f.other) + ": give -entryAddr";
    default:  // twoOrders
      return file + " and " + f.otherFile + " are ELF files of either byte order: give -be or -le";
  }
}

// The message of a fault of a linker script's MEMORY or a regions file;
// where names the file and the line.
std::string regionsMessage(const Fault &f, const std::string &file, const std::string &where) {
  switch (f.kind) {
    case Fault::scriptSyntax:
      return where + ": expected " + f.detail + ", found " + f.option;
    case Fault::scriptNumber:
      return where + ": " + f.detail + " is not a number";
    case Fault::unknownSymbol:
      // A name ending in "()" stands for a function of the linker, which gets a message of its
      // own. The size is tested first because size() - 2 would wrap round on a shorter string and
      // make compare throw; a bare "()" counts as an ordinary symbol.
      if (f.detail.size() > 2 && f.detail.compare(f.detail.size() - 2, 2, "()") == 0) {
        return where + ": " + f.detail + " is the linker's to work out, unknown to MEMORY";
      }
      return where + ": symbol " + f.detail + " is not assigned before it";
    case Fault::unknownRegion:
      return where + ": " + f.option + "(" + f.detail + "): no region " + f.detail + " before it";
    case Fault::regionTwice:
      return where + ": region " + f.detail + " again, first named on line " +
             std::to_string(f.earlierLine);
    case Fault::scriptOverflow:
      return where + ": the arithmetic runs past 64 bits";
    case Fault::scriptTooDeep:
      return where + ": brackets nested over " + std::to_string(kMaxNesting) + " deep";
    case Fault::divisionByZero:
      return where + ": " + (f.detail == "%" ? "remainder of a " : "") + "division by zero";
    // Here other is a flag for a negative result, whose value is then left out of the message.
    // Otherwise the value was too large, and f.option, ORIGIN or the length, picks the limit to
    // name.
    case Fault::regionValue:
      if (f.other) return where + ": region " + f.detail + ": " + f.option + " is negative";
      return where + ": region " + f.detail + ": " + f.option + " " + hexAddress(f.value) +
             (f.option == "ORIGIN" ? " does not fit 32 bits" : " is more than 4G");
    case Fault::regionPastTop:
      return where + ": region " + f.detail + " runs past 0xffffffff: ORIGIN " +
             hexAddress(f.value) + ", LENGTH " + hexAddress(f.other);
    case Fault::includeCannotOpen:
      return where + ": cannot open included file " + f.detail + ": " + std::strerror(f.error);
    case Fault::includeLoop:
      return where + ": INCLUDE " + f.detail + ", a file that is being read already: a loop";
    case Fault::includeTooDeep:
      return where + ": INCLUDE " + f.detail + ": files included over " +
             std::to_string(kMaxIncludes) + " deep";
    // Here f.at holds a Fit, not an address, and decides which other fields are read: none for
    // outside, detail with regionFirst and regionLast for pastRegion, and for a range across two
    // regions their names in detail and option. The last addresses are inclusive, so they are
    // printed without subtracting.
    case Fault::outsideRegions: {
      const std::string range = where + ": " + hexAddress(f.value) + "-" + hexAddress(f.other);
      if (f.at == Fit::outside) return range + " lies in no region of " + f.otherFile;
      if (f.at == Fit::pastRegion) {
        return range + " reaches outside region " + f.detail + " of " + f.otherFile + ", " +
               hexAddress(f.regionFirst) + "-" + hexAddress(f.regionLast);
      }
      return range + " lies across regions " + f.detail + " and " + f.option + " of " + f.otherFile;
    }
    case Fault::noMemoryCommand:
      return file + ": no MEMORY command, and not a regions file (whose first line is \"" +
             "# kel regions\")";
    default:  // noRegions
      return file + ": names no regions";
  }
}

}  // namespace

// Turns a fault into its message by sending its kind to the helper for its group, or wording it
// here. A null fname stands for standard input. Faults between two inputs leave first, because
// inputsMessage puts a section beside each file and has no use for the single place built below.
std::string describe(const Fault &f, const char *fname) {
  const std::string file = fname ? fname : "standard input";
  switch (f.kind) {
    case Fault::inputsOverlap:
    case Fault::inputsDiffer:
    case Fault::twoEntries:
    case Fault::twoOrders:
      return inputsMessage(f, file);
    default:
      break;
  }
  std::string where = file;
  if (f.line) where += " line " + std::to_string(f.line);
  if (f.block >= 0) where += " block " + std::to_string(f.block);
  if (!f.section.empty()) where += ": section " + f.section;
  // Formatted for every kind before the switch, though only the cases where f.value is an address
  // use it; the others take the decimal form below. The longest result, 0x and 16 digits, fits the
  // buffer.
  char address[32];
  std::snprintf(address, sizeof address, "0x%08llx", static_cast<unsigned long long>(f.value));
  const std::string value = std::to_string(f.value);
  switch (f.kind) {
    case Fault::none:
      return "";
    case Fault::cannotOpen:
      // Asked before the system's reason is given: when closedAtStart answers yes, neither the
      // file's name nor f.error appears in the message.
      if (fname ? closedAtStart(0, fname) : closedAtStart(0)) return "standard input is closed";
      return "cannot open input file " + file + ": " + std::strerror(f.error);
    case Fault::readError:
      return "error reading input file " + file + ": " + std::strerror(f.error);
    case Fault::unknownFormat:
      return "cannot tell the format of " + file +
             ": not ELF, Intel HEX, S-records or UF2; name it with -format";
    case Fault::notElf:
      return where + ": not an ELF file";
    case Fault::badElf:
      return where + ": truncated or malformed ELF: " + f.detail;
    case Fault::relocatable:
      return where + ": a relocatable object, not an executable: link it first";
    case Fault::notExecutable:
      return where + ": ELF type " + value + " is neither an executable nor a shared object";
    case Fault::pastFile:
      return where + ": runs past the end of the file";
    case Fault::compressed:
      return where + ": is loaded but compressed, which an executable may not be";
    case Fault::pastAddress:
      return where + ": bytes run past address 0xffffffff";
    case Fault::entryPast:
      return where + ": entry address " + address + " does not fit 32 bits";
    case Fault::addressPast:
      return where + ": address " + address + " does not fit 32 bits";
    case Fault::noBytes:
      return where + ": no loadable bytes";
    // The place already ends with one section's name, so detail adds only the second: "a.elf:
    // section .data and section .bss overlap at", then the address.
    case Fault::overlap:
      return where + " and section " + f.detail + " overlap at " + address;
    case Fault::conflict:
      return where + ": address " + address + " given twice with different bytes";
    // This group has to agree with the cases of recordMessage, whose default would give a kind
    // added only here the wrong text. The same holds for the groups passed to the other helpers.
    case Fault::notRecord:
    case Fault::badDigit:
    case Fault::oddDigits:
    case Fault::tooShort:
    case Fault::badLength:
    case Fault::badChecksum:
    case Fault::badType:
    case Fault::badAddressRecord:
    case Fault::badCount:
    case Fault::addressNotZero:
    case Fault::twoStarts:
    case Fault::dataAfterEnd:
    case Fault::noEnd:
      return recordMessage(f, where);
    case Fault::tooManyWords:
      return where + ": " + value + " words are too many for a data file";
    case Fault::spanTooLarge:
      return where + ": " + value + " bytes from the lowest address to the highest, above 1 GiB";
    case Fault::noMemory:
      return "out of memory for " + value + " words";
    case Fault::outOfMemory:
      return "out of memory reading " + file;
    case Fault::dataReadError:
      return "error reading input data file " + file + ": " + std::strerror(f.error);
    case Fault::notDataFile:
      return "error reading input data file " + file + ": not a well-formed data file";
    // The detail is a format's title, and "S-records" is the one compared for here as a plural, to
    // get "do" in place of "does".
    case Fault::noOrder:
      return where + ": " + f.detail + (f.detail == "S-records" ? " do" : " does") +
             " not say which byte of a word comes first: give -be or -le";
    case Fault::notElfSections:
      return where + ": -only and -remove choose ELF sections, and " + f.detail + " has none";
    case Fault::familyNotUf2:
      return where + ": -family chooses a UF2 file's blocks, and " + f.detail +
             (f.detail == "S-records" ? " have" : " has") + " none";
    case Fault::badMagic:
    case Fault::cutShort:
    case Fault::fileContainer:
    case Fault::badPayload:
    case Fault::unalignedAddress:
    case Fault::blockNotBelowCount:
    case Fault::runNotStarted:
    case Fault::blockOutOfTurn:
    case Fault::runCut:
    case Fault::blockConflict:
      return blockMessage(f, where);
    case Fault::severalFamilies:
      return file + " holds blocks of several families, " + familyList(f.families) +
             ": choose one with -family";
    case Fault::familyAbsent:
      return file + " holds no blocks of family " + familyName(f.value) + ", only of " +
             familyList(f.families);
    case Fault::beyondReach:
      return "address " + std::string(address) + " is beyond -addrsize " + std::to_string(f.other) +
             ", whose records reach " + hexAddress(f.at);
    case Fault::entryBeyondReach:
      return "entry address " + std::string(address) +
             " does not fit the start record of -addrsize " + std::to_string(f.other);
    case Fault::padToBelowEnd:
      return where + ": -padto " + address + " is below the image's end, " + hexAddress(f.other);
    // The last address of the gap is inclusive, so one is added for its size: 0x100 to 0x1ff is
    // 256 bytes. An empty option means the built-in limit of 64 MiB was passed; otherwise option
    // names the limit that was given and f.at is its number of bytes, not an address.
    case Fault::gapTooLarge: {
      const std::string gap = where + ": gap of " + std::to_string(f.other - f.value + 1) +
                              " bytes at " + address + "-" + hexAddress(f.other);
      if (f.option.empty()) {
        return gap + " is above 64 MiB: give -maxgap to fill it, or write Intel HEX or S-records";
      }
      return gap + " is above " + f.option + " " + std::to_string(f.at) +
             ": raw binary cannot leave it out";
    }
    // These get both the bare file and the full place, since a missing MEMORY command or an empty
    // list of regions belongs to no line and is reported for the file alone.
    case Fault::scriptSyntax:
    case Fault::scriptNumber:
    case Fault::unknownSymbol:
    case Fault::unknownRegion:
    case Fault::regionTwice:
    case Fault::scriptOverflow:
    case Fault::scriptTooDeep:
    case Fault::divisionByZero:
    case Fault::regionValue:
    case Fault::regionPastTop:
    case Fault::includeCannotOpen:
    case Fault::includeLoop:
    case Fault::includeTooDeep:
    case Fault::noMemoryCommand:
    case Fault::noRegions:
    case Fault::outsideRegions:
      return regionsMessage(f, file, where);
    case Fault::badFormatName:
    case Fault::badNumber:
    case Fault::badFill:
    case Fault::noSectionName:
    case Fault::binWithoutAddr:
    case Fault::addrWithoutBin:
    case Fault::badOverlap:
    case Fault::stdinTwice:
    case Fault::badFamily:
    case Fault::twoDataFiles:
    case Fault::noDataOrder:
      return optionMessage(f);
    // Already returned by the first switch, and listed only so that this one names them. It has no
    // default label, which lets a compiler that checks switches over enumerations point out a kind
    // left without a message.
    case Fault::inputsOverlap:
    case Fault::inputsDiffer:
    case Fault::twoEntries:
    case Fault::twoOrders:
      break;
    case Fault::noEntryWord:
    case Fault::sectionPastWords:
    case Fault::sectionPastTop:
    case Fault::noClosingZero:
    case Fault::wordAfterClosing:
    case Fault::sectionsOverlap:
    case Fault::wordsPastTop:
    case Fault::sectionsNoMemory:
    case Fault::noValue:
    case Fault::badCrcName:
    case Fault::badCrcModel:
    case Fault::badSumBits:
    case Fault::badValueOrder:
    case Fault::badWith:
    case Fault::twoAlgorithms:
    case Fault::rangeEmpty:
    case Fault::partialWord:
    case Fault::valueInRange:
    case Fault::valueOverBytes:
    case Fault::valuePastTop:
    case Fault::valueBelowImage:
    case Fault::valueMismatch:
    case Fault::valueNotStored:
    case Fault::lengthTooLarge:
    case Fault::digestFailed:
      return walkMessage(f, file);
  }
  // Reached only by a kind without a returning case above. The empty string is also what
  // Fault::none gives, so such a fault would look to the caller like no fault at all.
  return "";
}

}  // namespace image
}  // namespace kel
