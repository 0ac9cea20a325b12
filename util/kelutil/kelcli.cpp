#include "kelcli.h"

#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstring>

#include "kelhex.h"
#include "kelutil.h"

namespace kel {

namespace {
const char *programName = "";
}

Words allocWords(std::size_t n) {
  return Words(static_cast<std::uint32_t *>(allocLarge(n ? n * sizeof(std::uint32_t) : 1, true)));
}

bool growAround(Words &data, std::size_t n, std::size_t front, std::size_t back) {
  std::size_t total = front + n + back;
  auto *grown = static_cast<std::uint32_t *>(
      std::realloc(data.get(), total ? total * sizeof(std::uint32_t) : 1));
  if (!grown) return false;
  (void)data.release();  // realloc took it over
  data.reset(grown);
  if (n && front) std::memmove(grown + front, grown, n * sizeof(std::uint32_t));
  return true;
}

void start(const char *argv0) {
  programName = argv0 ? argv0 : "";
  startIo();
  // Images through pipes move in large blocks too. A terminal keeps its line
  // buffering.
  static char inBuf[Input::kBufferSize], outBuf[Output::kBufferSize];
  std::setvbuf(stdin, inBuf, _IOFBF, sizeof inBuf);
  if (!isatty(fileno(stdout))) std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
}

void start(int argc, char **argv, const Help &help) {
  start(argc > 0 ? argv[0] : help.name);
  answerHelp(argc, argv, help);
}

const char *name() {
  return programName;
}

int fail(const char *fmt, ...) {
  std::fprintf(stderr, "%s: ", programName);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  return kFailure;
}

int usage(const char *fmt) {
  std::fprintf(stderr, fmt, programName);
  return kFailure;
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
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool numberArg(const char *text, const char *option, std::uint32_t &value) {
  if (text && scanNumber(text, value)) return true;
  fail("invalid number %s for %s\n", text ? text : "", option);
  return false;
}

int readError(const char *fname) {
  return fail("error reading input data file %s\n", fname ? fname : "standard input");
}

int writeError(const char *fname) {
  return fname ? fail("error writing output file %s\n", fname)
               : fail("error writing standard output\n");
}

int finishOutput(Output &out, const char *fname, int writeResult) {
  if (writeResult != 0 || !out.commit()) {
    out.discard();
    return writeError(fname);
  }
  return 0;
}

int rewriteWords(const char *inname, const char *outname,
                 void (*transform)(std::uint32_t *data, int nwords)) {
  int n;
  std::uint32_t addr;
  Words data(openReadCloseKelFile(inname, &n, &addr));
  if (!data) return readError(inname);
  transform(data.get(), n);
  if (openWriteCloseKelFile(outname, data.get(), n, addr) != 0) return writeError(outname);
  return 0;
}

int padToEven(Words &data, int &nwords) {
  if (nwords < 0 || nwords % 2 == 0) return 0;
  // The raised count must still be a valid signed word count.
  if (nwords == INT_MAX) return fail("%d words are too many to add a word\n", nwords);
  int raised = nwords + 1;
  auto *grown = static_cast<std::uint32_t *>(
      std::realloc(data.get(), static_cast<std::size_t>(raised) * sizeof(std::uint32_t)));
  if (!grown) return fail("realloc failed to size of %d ints\n", raised);
  (void)data.release();  // realloc took it over
  data.reset(grown);
  data[nwords] = 0;
  nwords = raised;
  return 0;
}

int rewritePairs(const char *infile, const char *outfile,
                 void (*transform)(std::uint32_t *data, int nwords)) {
  Input in;
  if (!in.open(infile)) return fail("Failed to open file %s\n", infile);
  int nwords;
  std::uint32_t addr;
  Words data(readKelFile(in, &nwords, &addr));
  in.close();
  if (!data) return fail("Error reading in input file %s\n", infile);
  if (padToEven(data, nwords) != 0) return kFailure;

  transform(data.get(), nwords);

  Output out;
  if (!out.open(outfile)) return fail("Failed to open output file %s\n", outfile);
  return finishOutput(out, outfile, writeKelFile(out.get(), data.get(), nwords, addr));
}

}  // namespace kel
