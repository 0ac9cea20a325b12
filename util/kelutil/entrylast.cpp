// entrylast: turn a boot table into a section stream. The entry word is
// dropped, the section that holds the entry address moves to the end, and two
// zero words close the stream. Headers or payload may be byte-reversed on the
// way.
#include <unistd.h>

#include <cstring>
#include <optional>

#include "entrylast.h"
#include "kelcli.h"
#include "kelutil.h"

namespace {

const char kUsage[] =
    "usage: %s [-swapData] [-swapHdr] -infile <input file> -outfile <output file>\n";
const kel::Help kHelp = {
    "entrylast",
    kUsage,
    "turn a boot table into a section stream with the entry section last",
    {{"-swapData", "byte-reverse every payload word"},
     {"-swapHdr", "byte-reverse every section's byte count and address"},
     {"-infile <input file>", "input data file, a boot table; required"},
     {"-outfile <output file>", "output data file, a section stream; required"}}};

const char *inFile = nullptr;
const char *outFile = nullptr;
int swapData = 0;
int swapHdr = 0;

int parseit(int ac, char **av) {
  if (ac <= 4) return kel::usage(kUsage);
  for (int i = 1; i < ac; ++i) {
    if (!std::strcmp(av[i], "-infile")) {
      inFile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-outfile")) {
      outFile = kel::optionValue(ac, av, i);
    } else if (!std::strcmp(av[i], "-swapData")) {
      swapData = 1;
    } else if (!std::strcmp(av[i], "-swapHdr")) {
      swapHdr = 1;
    } else {
      return kel::fail("arg parse error at %s\n", av[i]);
    }
  }
  if (!inFile) return kel::fail("input file not specified\n");
  if (!outFile) return kel::fail("output file not specified\n");
  return 0;
}

// The message for a table entryLast() refuses, whose entry word is entry.
int refuse(const entrylast::Stream &s, uint32_t entry) {
  using entrylast::Stream;
  switch (s.flaw) {
    case Stream::none:
      break;
    case Stream::noEntryWord:
      return kel::fail("input holds no entry word\n");
    case Stream::pastEnd:
      return kel::fail("section at word %u runs past the last word\n", s.at);
    case Stream::noClosingZero:
      return kel::fail("no closing zero word at word %u\n", s.at);
    case Stream::noEntrySection:
      return kel::fail("no section holds the entry address 0x%08x\n", s.at);
    case Stream::entryTwice:
      return kel::fail("sections at words %u and %u both hold the entry address 0x%08x\n", s.before,
                       s.at, entry);
    case Stream::afterClosingZero:
      return kel::fail("word %u after the closing zero word at word %u is not 0\n", s.at, s.before);
  }
  return kel::kFailure;
}

// Reads the table whole, then refuses it or writes its stream: to out where
// out is open, to the output file otherwise.
int whole(kel::Input &in, kel::Output &out) {
  int n;
  uint32_t addr;
  kel::Words inData(kel::readKelFile(in, &n, &addr));
  in.close();
  if (!inData) {
    out.discard();
    return kel::readError(inFile);
  }
  const bool open = out.get() != nullptr;
  const entrylast::Stream s = entrylast::entryLast(inData.get(), n, {swapHdr == 1, swapData == 1});
  if (s.flaw != entrylast::Stream::none) {
    out.discard();
    return refuse(s, inData[0]);
  }
  // The stream is written straight from the table's words, reordered as it
  // goes out, so no second array is needed.
  kel::Piece parts[4];
  entrylast::streamParts(inData.get(), s, parts);
  return open ? kel::writeData(out, parts, 4, addr) : kel::writeData(outFile, parts, 4, addr);
}

// Words written from a given place in the stream on, by a writer of their
// own. start(index) makes the writer at that place; the first put() makes it
// at index 0 if start() was not called (the sections around the entry
// section begin the stream). So a table whose only section holds the entry
// makes one writer, not two.
class PlacedText {
 public:
  PlacedText(kel::Output &out, std::uint64_t words, std::uint64_t base)
      : out_(out), words_(words), base_(base) {}
  void start(std::uint64_t index) {
    text_.emplace(out_, words_, kel::WordWriter::Words::asRead);
    text_->startAt(base_ + index * kel::kWordLine);
  }
  void put(const uint32_t *w, std::size_t n) {
    if (!text_) start(0);
    text_->put(w, n);
  }
  int flush() { return text_ ? text_->flush() : 0; }

 private:
  kel::Output &out_;
  std::uint64_t words_, base_;
  std::optional<kel::WordWriter> text_;
};

// Writes the stream as the table is read, in fixed memory, into a hidden file
// that replaces the output only once it is complete; a table refused in the
// end leaves no output. A table whose closing zero is not its last word is
// read again whole and written anew: the zero words after that zero drop out,
// so the count written first was wrong.
int streamed(kel::Input &in, kel::Output &out) {
  bool readOk;
  int written;
  entrylast::Stream s;
  {
    kel::WordReader words(in.get());
    uint32_t addr, count;
    if (!words.header(addr, count)) {
      out.discard();
      return kel::readError(inFile);
    }
    // A count the file cannot hold (no line is shorter than two bytes) fails
    // once the words run out. It is drained here, so that nothing is written
    // at the places it gives, far past the file's end.
    if (count > static_cast<std::uint64_t>(in.size()) / 2 + 1) {
      words.drain();
      out.discard();
      return kel::readError(inFile);
    }
    entrylast::Ahead ahead(count, {swapHdr == 1, swapData == 1});
    {
      kel::WordWriter header(out, 0, kel::WordWriter::Words::atHand);
      header.header(addr, count);
      written = header.flush();
    }
    const std::uint64_t base = kel::WordWriter::headerSize(addr, count);
    PlacedText text(out, count, base), entry(out, count, base);
    uint32_t run[8192];
    std::uint64_t at = 0;
    while (std::size_t k = words.take(run, 8192)) {
      ahead.take(run, k, at, text, entry);
      at += k;
    }
    readOk = !words.failed();
    s = ahead.verdict();
    const bool stands = readOk && ahead.streamed();
    if (stands) entry.put(entrylast::kClosingZeros, 2);
    written = entry.flush() == 0 ? written : -1;
    written = text.flush() == 0 ? written : -1;
    if (!readOk) {
      out.discard();
      return kel::readError(inFile);
    }
    if (s.flaw != entrylast::Stream::none) {
      out.discard();
      return refuse(s, ahead.entry());
    }
    if (stands) return out.finish(written);
  }
  if (written != 0) return out.finish(written);
  const int fd = fileno(out.get());
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return out.finish(-1);
  kel::Input again;
  if (!again.open(inFile)) {
    out.discard();
    return kel::readError(inFile);
  }
  return whole(again, out);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (parseit(argc, argv) != 0) return kel::kFailure;

  kel::Input in;
  if (!in.open(inFile)) return kel::readError(inFile);
  kel::Output out;
  if (in.regular() && out.openHidden(outFile)) return streamed(in, out);
  return whole(in, out);
}
