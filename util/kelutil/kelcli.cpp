#include "kelcli.h"

#include <csignal>
#include <cstdarg>
#include <cstring>

#include "kelscan.h"
#include "kelutil.h"

namespace kel {

namespace {
const char *programName = "";
}

Words allocWords(std::size_t n) {
  return Words(static_cast<std::uint32_t *>(std::malloc(n ? n * sizeof(std::uint32_t) : 1)));
}

void start(const char *argv0) {
  programName = argv0 ? argv0 : "";
  std::signal(SIGPIPE, SIG_IGN);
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
  return -1;
}

int usage(const char *fmt) {
  std::fprintf(stderr, fmt, programName);
  return -1;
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

int closeOutput(std::FILE *str, const char *fname, int writeResult) {
  bool bad = writeResult != 0;
  if (fname) {
    bad = std::fclose(str) != 0 || bad;
  } else {
    bad = std::fflush(str) != 0 || std::ferror(str) || bad;
  }
  return bad ? writeError(fname) : 0;
}

}  // namespace kel

// --- Words taken in pairs (wordpair, quadrev) ---
#include <climits>

namespace kel {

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
  std::FILE *str = std::fopen(infile, "r");
  if (!str) return fail("Failed to open file %s\n", infile);
  int nwords;
  std::uint32_t addr;
  Words data(readKelFile(str, &nwords, &addr));
  std::fclose(str);
  if (!data) return fail("Error reading in input file %s\n", infile);
  if (padToEven(data, nwords) != 0) return -1;

  transform(data.get(), nwords);

  str = std::fopen(outfile, "w");
  if (!str) return fail("Failed to open output file %s\n", outfile);
  return closeOutput(str, outfile, writeKelFile(str, data.get(), nwords, addr));
}

}  // namespace kel
