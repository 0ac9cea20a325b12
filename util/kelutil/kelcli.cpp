#include "kelcli.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "kelhex.h"
#include "kelutil.h"

namespace kel {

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
  startIo(argv0);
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

Words readData(Input &in, int &n, std::uint32_t &addr, const char *cannotRead) {
  Words data(readKelFile(in, &n, &addr));
  if (!data) readError(nullptr, cannotRead);
  return data;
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

int rewriteWords(const char *inname, const char *outname,
                 void (*transform)(std::uint32_t *data, int nwords)) {
  int n;
  std::uint32_t addr;
  Words data = readData(inname, n, addr);
  if (!data) return kFailure;
  transform(data.get(), n);
  return writeData(outname, data.get(), n, addr);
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
  int nwords;
  std::uint32_t addr;
  Words data = readData(infile, nwords, addr,
                        {"Failed to open file %s\n", "Error reading in input file %s\n"});
  if (!data || padToEven(data, nwords) != 0) return kFailure;

  transform(data.get(), nwords);

  return writeData(outfile, data.get(), nwords, addr, {"Failed to open output file %s\n"});
}

}  // namespace kel
