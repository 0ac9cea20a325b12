#include "kelread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelhex.h"
#include "kelstream.h"
#include "kelutil.h"
#include "kelwords.h"

namespace kel {

const char *LineReader::next(std::size_t &len) {
  const char *p;
  std::size_t n;
  if (!in_.peek(p, n)) return nullptr;
  std::size_t lim = std::min(n, kLineMax);
  const char *nl = static_cast<const char *>(std::memchr(p, '\n', lim));
  if (nl || n >= kLineMax) {
    len = nl ? static_cast<std::size_t>(nl - p) + 1 : kLineMax;
    in_.consume(len);
    return p;
  }
  // The line runs past the buffered bytes: gather it piece by piece.
  len = 0;
  do {
    lim = std::min(n, kLineMax - len);
    nl = static_cast<const char *>(std::memchr(p, '\n', lim));
    std::size_t take = nl ? static_cast<std::size_t>(nl - p) + 1 : lim;
    std::memcpy(line_.data() + len, p, take);
    len += take;
    in_.consume(take);
    if (nl || len == kLineMax) break;
  } while (in_.peek(p, n));
  return line_.data();
}

std::size_t LineReader::quickWords(uint32_t *out, std::size_t max) {
  const char *p;
  std::size_t n;
  if (!in_.peek(p, n)) return 0;
  std::size_t k = takeWordLines(p, n, out, max, simd_);
  in_.consume(k * kWordLine);
  return k;
}

}  // namespace kel

namespace {

using kel::kLineMax;
using kel::LineReader;

bool scanHeader(const char *p, const char *end, uint32_t &addr, uint32_t &count) {
  uint32_t field[5];
  for (uint32_t &f : field) {
    if (kel::scanHex(p, end, f) != kel::Scan::ok) return false;
  }
  addr = field[2];
  count = field[4];
  return true;
}

// The next n data lines into out; false when one of them is not a data line
// or the input ends first.
bool takeLines(LineReader &lines, uint32_t *out, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (std::size_t got = lines.quickWords(out + i, n - i)) {
      i += got;
      continue;
    }
    std::size_t len;
    const char *line = lines.next(len);
    const char *p = line && len > 2 ? line + 2 : nullptr;  // the "0x" is skipped unseen
    if (!p || kel::scanHex(p, line + len, out[i]) != kel::Scan::ok) return false;
    ++i;
  }
  return true;
}

// Reads the data lines from index i on into data, which holds cap words.
// data grows towards count only as lines arrive, so a header that claims far
// more words than follow costs no more memory than the words that are there.
// Returns the words, or null (data freed) on a failure.
uint32_t *readLines(LineReader &lines, uint32_t *data, std::size_t i, std::size_t cap,
                    std::size_t count) {
  while (i < count) {
    if (i == cap) {
      const std::size_t more = std::min<std::size_t>(count, cap * 2);
      auto *grown = static_cast<uint32_t *>(std::realloc(data, more * 4));
      if (!grown) break;  // i < count below: a failure
      data = grown;
      cap = more;
    }
    if (!takeLines(lines, data + i, cap - i)) break;
    i = cap;
  }
  if (i < count) {
    std::free(data);
    return nullptr;
  }
  return data;
}

// The header line: false when it holds fewer than five numbers or a count a
// data file cannot have.
bool readHeader(LineReader &lines, uint32_t &addr, uint32_t &count) {
  std::size_t len;
  const char *line = lines.next(len);
  return line && scanHeader(line, line + len, addr, count) && count < 0x80000000u;
}

uint32_t *readWords(FILE *str, int *nwords, uint32_t *addr) {
  LineReader lines(str);
  uint32_t headAddr, count;
  if (!readHeader(lines, headAddr, count)) return nullptr;
  const std::size_t cap = std::min<std::size_t>(count, 1u << 16);
  auto *data = static_cast<uint32_t *>(std::malloc(std::max<std::size_t>(cap, 1) * 4));
  if (!data) return nullptr;
  data = readLines(lines, data, 0, cap, count);
  if (data && ferror(str)) {
    std::free(data);
    return nullptr;
  }
  if (!data) return nullptr;
  *nwords = static_cast<int>(count);
  *addr = headAddr;
  return data;
}

// A large file is parsed in parts at once. Each part has its own thread,
// which preads its own lines into its own buffer, small enough to stay in the
// processor's cache. A part starts where its lines would be if every line had
// the writers' form. The words are kept up to the first line of another form,
// and the rest is read serially from there. Four parts give most of the gain.
// More parts cost processor time, and on an input that is not in the page
// cache they read slower, not faster.
constexpr std::size_t kMaxParts = 4;

struct Part {
  int fd;
  off_t base;               // where line 0 starts
  std::size_t first, last;  // its lines: first .. last - 1
  uint32_t *data;
  kel::Simd simd;
  char *buf;
  std::size_t done;  // lines first .. done - 1 taken
};

void *parsePart(void *arg) {
  Part &part = *static_cast<Part *>(arg);
  std::size_t i = part.first;
  while (i < part.last) {
    const std::size_t want = std::min(part.last - i, kel::partSizes.chunkLines);
    const ssize_t got = pread(part.fd, part.buf, want * kel::kWordLine,
                              part.base + static_cast<off_t>(i * kel::kWordLine));
    if (got <= 0) break;
    const std::size_t took =
        kel::takeWordLines(part.buf, static_cast<std::size_t>(got), part.data + i, want, part.simd);
    i += took;
    if (took < want) break;
  }
  part.done = i;
  return nullptr;
}

// Parses `lines` lines from base into data, in parts at once. Returns how
// many lines, from the first on, have the writers' form.
std::size_t parseParts(int fd, off_t base, std::size_t lines, uint32_t *data) {
  const std::size_t parts = std::max<std::size_t>(
      1, std::min({kel::processors(), lines / kel::partSizes.partLines, kMaxParts}));
  const std::size_t chunk = kel::partSizes.chunkLines * kel::kWordLine;
  Part part[kMaxParts];
  pthread_t thread[kMaxParts];
  bool started[kMaxParts] = {};
  char *bufs = static_cast<char *>(std::malloc(parts * chunk));
  if (!bufs) return 0;
  const kel::Simd simd = kel::bestSimd();
  for (std::size_t k = 0; k < parts; ++k) {
    part[k] = {fd,   base, lines * k / parts, lines * (k + 1) / parts,
               data, simd, bufs + k * chunk,  0};
  }
  // Part 0 runs on this thread, and so does any part whose thread fails to
  // start.
  for (std::size_t k = 1; k < parts; ++k) {
    started[k] = pthread_create(&thread[k], nullptr, parsePart, &part[k]) == 0;
  }
  parsePart(&part[0]);
  for (std::size_t k = 1; k < parts; ++k) {
    if (started[k]) {
      pthread_join(thread[k], nullptr);
    } else {
      parsePart(&part[k]);
    }
  }
  std::free(bufs);
  std::size_t done = 0;
  for (std::size_t k = 0; k < parts && done == part[k].first; ++k) done = part[k].done;
  return done;
}

// readKelFile on a large regular file. The header is read on its own and the
// data lines in parts at once; from the first line of another form on, the
// stream is set to that line and read serially. A header line that does not
// end within the first kLineMax bytes is left to the stream reader: asStream
// set, null returned.
uint32_t *readWhole(kel::Input &in, int *nwords, uint32_t *addr, bool &asStream) {
  FILE *str = in.get();
  const int fd = fileno(str);
  char head[kLineMax];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const char *nl =
      got > 0 ? static_cast<const char *>(std::memchr(head, '\n', static_cast<std::size_t>(got)))
              : nullptr;
  asStream = !nl;
  if (asStream) return nullptr;
  const std::size_t headLen = static_cast<std::size_t>(nl - head) + 1;
  uint32_t headAddr, count;
  if (!scanHeader(head, head + headLen, headAddr, count) || count >= 0x80000000u) return nullptr;
  // Every data line takes at least four bytes, the last one three. A count
  // the file cannot hold fails before its memory is allocated.
  const auto size = static_cast<std::size_t>(in.size());
  const std::size_t rest = size > headLen ? size - headLen : 0;
  if (count > (rest + 1) / 4) return nullptr;
  auto *data = static_cast<uint32_t *>(kel::allocLarge(std::max<std::size_t>(count, 1) * 4, false));
  if (!data) return nullptr;
  const std::size_t done = parseParts(fd, static_cast<off_t>(headLen),
                                      std::min<std::size_t>(count, rest / kel::kWordLine), data);
  if (done < count) {
    if (fseeko(str, static_cast<off_t>(headLen + done * kel::kWordLine), SEEK_SET) != 0) {
      std::free(data);
      return nullptr;
    }
    flockfile(str);
    LineReader lines(str);
    data = readLines(lines, data, done, count, count);
    funlockfile(str);
    if (data && ferror(str)) {
      std::free(data);
      data = nullptr;
    }
    if (!data) return nullptr;
  }
  *nwords = static_cast<int>(count);
  *addr = headAddr;
  return data;
}

}  // namespace

extern "C" uint32_t *readKelFile(FILE *str, int *nwords, uint32_t *addr) {
  flockfile(str);
  uint32_t *data = readWords(str, nwords, addr);
  funlockfile(str);
  if (!data) *nwords = -1;
  return data;
}

namespace kel {

PartSizes partSizes = {1 << 20, 1 << 17, 2048};

uint32_t *readKelFile(Input &in, int *nwords, uint32_t *addr) {
  if (!in.regular() || in.size() < partSizes.from) return ::readKelFile(in.get(), nwords, addr);
  bool asStream = false;
  uint32_t *data = readWhole(in, nwords, addr, asStream);
  if (asStream) return ::readKelFile(in.get(), nwords, addr);
  if (!data) *nwords = -1;
  return data;
}

WordReader::WordReader(FILE *str) : str_(str), lines_(str) {
  flockfile(str_);
}

WordReader::~WordReader() {
  funlockfile(str_);
}

bool WordReader::header(uint32_t &addr, uint32_t &count) {
  failed_ = !readHeader(lines_, addr, count) || (count == 0 && ferror(str_));
  left_ = failed_ ? 0 : count;
  return !failed_;
}

std::size_t WordReader::take(uint32_t *out, std::size_t max) {
  const std::size_t n = std::min(max, left_);
  if (n == 0) return 0;
  left_ -= n;
  // A read error shows at the end, as it does to readKelFile.
  if (!takeLines(lines_, out, n) || (left_ == 0 && ferror(str_))) {
    failed_ = true;
    left_ = 0;
    return 0;
  }
  return n;
}

bool WordReader::drain() {
  uint32_t drop[2048];
  while (take(drop, 2048) != 0) {
  }
  return !failed_;
}

}  // namespace kel
