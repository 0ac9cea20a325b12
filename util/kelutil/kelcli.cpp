/*
 * Sets up the standard streams, parses numeric arguments, and reads and writes whole data files
 * for the command-line programs. The writers share one path: the pieces' counts are summed, the
 * header is written from that sum, and the words follow. The pairwise rewrite leaves all reading
 * and writing to rewrite(), which calls back into plan, change and refuse.
 */
#include "kelcli.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kelhex.h"
#include "kelutil.h"

namespace kel {

Words allocWords(std::size_t n) {
  return Words(static_cast<std::uint32_t *>(allocLarge(n ? n * sizeof(std::uint32_t) : 1, true)));
}

void start(const char *argv0) {
  startIo(argv0);
  // Images through pipes move in large blocks too. A terminal keeps its line
  // buffering.
  static char inBuf[Input::kBufferSize], outBuf[Output::kBufferSize];
  // setvbuf must come before any other operation on the stream, and the buffers are static because
  // stdio still uses them when it flushes at exit.
  std::setvbuf(stdin, inBuf, _IOFBF, sizeof inBuf);
  if (!isatty(fileno(stdout))) std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
}

void start(int argc, char **argv, const Help &help) {
  start(argc > 0 ? argv[0] : help.name);
  answerHelp(argc, argv, help);
}

bool scanNumber(const char *text, std::uint32_t &value) {
  const char *end = text + std::strlen(text);
  if (text[0] == '0' && text[1] == 'x') {
    const char *p = text + 2;
    return scanHex(p, end, value) == Scan::ok;
  }
  std::int32_t v;
  const char *p = text;
  if (scanDec(p, end, v) != Scan::ok) return false;
  // A negative decimal keeps its bit pattern: "-1" gives 0xFFFFFFFF.
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool numberArg(const char *text, const char *option, std::uint32_t &value) {
  // The null test comes first because scanNumber takes the text's length at once.
  if (text && scanNumber(text, value)) return true;
  fail("invalid number %s for %s\n", text ? text : "", option);
  return false;
}

Words readData(const char *fname, int &n, std::uint32_t &addr, const ReadTexts &says) {
  Input in;
  if (!in.open(fname)) {
    readError(fname, says.cannotOpen);
    return nullptr;
  }
  Words data(readKelFile(in, &n, &addr));
  in.close();
  if (!data) readError(fname, says.cannotRead);
  return data;
}

int writeData(const char *fname, const Piece *pieces, std::size_t count, std::uint32_t addr,
              const WriteTexts &says, bool upper) {
  Output out;
  if (!out.open(fname)) return writeError(fname, says.cannotOpen);
  return writeData(out, pieces, count, addr, says, upper);
}

int writeData(Output &out, const Piece *pieces, std::size_t count, std::uint32_t addr,
              const WriteTexts &says, bool upper) {
  // The header carries the word count and precedes the words, so the sum is needed before anything
  // is put.
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += pieces[k].count;
  WordWriter text(out, total, WordWriter::Words::atHand, upper);
  text.header(addr, static_cast<std::uint32_t>(total));
  for (std::size_t k = 0; k < count; ++k) text.put(pieces[k].words, pieces[k].count);
  return out.finish(text.flush(), says.cannotWrite);
}

void WordSink::fill(std::uint32_t w, std::uint64_t n) {
  std::uint32_t run[1024];
  std::fill_n(run, 1024, w);
  // Goes out in runs of at most 1024: n = 2500 makes puts of 1024, 1024 and 452 words, and n = 0
  // makes none.
  while (n) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1024));
    put(run, k);
    n -= k;
  }
}

bool Pairs::plan(std::uint32_t &, std::uint32_t &count) {
  // Kept before the count is raised, so that refuse reports the input's own count.
  count_ = static_cast<int>(count);
  if (count % 2 == 0) return true;
  // The raised count must still be a valid signed word count.
  if (count == 0x7FFFFFFF) return false;
  // pad and count must rise together: 5 input words give pad 1 and an output count of 6.
  pad = 1;
  ++count;
  return true;
}

bool Pairs::change(std::uint32_t *w, std::size_t n, std::uint64_t) {
  transform_(w, static_cast<int>(n));
  return true;
}

int Pairs::refuse() {
  return fail("%d words are too many to add a word\n", count_);
}

int rewritePairs(const char *infile, const char *outfile,
                 void (*transform)(std::uint32_t *data, int nwords)) {
  Pairs pairs(transform);
  return rewrite(infile, outfile, pairs,
                 {"Failed to open file %s\n", "Error reading in input file %s\n"},
                 {"Failed to open output file %s\n"});
}

}  // namespace kel
