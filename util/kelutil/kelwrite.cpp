#include "kelwrite.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelhex.h"
#include "kelio.h"
#include "kelstream.h"
#include "kelutil.h"
#include "kelwords.h"

namespace {

struct Digits {
  const char *pairs;
  bool upper;
};
constexpr Digits kLower{kel::kHexPairs.lower.data(), false};
constexpr Digits kUpper{kel::kHexPairs.upper.data(), true};

// Hexadecimal without leading zeros, as "%x" prints.
char *putField(char *out, uint32_t v, const Digits &digits) {
  int n = 1;
  while (n < 8 && (v >> (4 * n)) != 0) ++n;
  for (int i = n - 1; i >= 0; --i) *out++ = digits.pairs[2 * ((v >> (4 * i)) & 15) + 1];
  return out;
}

// The header line into line, which holds 64 bytes; returns its end.
char *putHeader(char *line, uint32_t addr, uint32_t count, const Digits &digits) {
  char *out = line;
  std::memcpy(out, "1651 1 ", 7);
  out = putField(out + 7, addr, digits);
  std::memcpy(out, " 1 ", 3);
  out = putField(out + 3, count, digits);
  *out++ = '\n';
  return out;
}

// The header, which counts `header` words, then the words of each piece in
// turn.
int writePieces(FILE *str, const kel::Piece *pieces, std::size_t count, uint32_t addr,
                uint32_t header, const Digits &digits) {
  std::array<char, 64 * 1024> buf;
  char *const start = buf.data();
  char *out = putHeader(start, addr, header, digits);
  const kel::Simd simd = kel::bestSimd();
  auto putWords = [simd, &digits](char *at, const uint32_t *w, std::size_t k) {
    return kel::putWordLines(at, w, k, digits.upper, simd);
  };
  kel::Writing stream(str);
  const bool large = stream.direct();
  for (const kel::Piece *piece = pieces; piece != pieces + count; ++piece) {
    const uint32_t *data = piece->words;
    const std::size_t n = piece->count;
    for (std::size_t i = 0; i < n;) {
      // A block of lines through fwrite. Into a large buffer, only one line:
      // that is enough to make stdio flush it, and the rest is formatted in
      // place below.
      std::size_t k =
          std::min(n - i, (buf.size() - static_cast<std::size_t>(out - start)) / kel::kWordLine);
      if (large) k = std::min<std::size_t>(k, 1);
      out = putWords(out, data + i, k);
      i += k;
      std::size_t len = static_cast<std::size_t>(out - start);
      if (std::fwrite(start, 1, len, str) != len) return -1;
      out = start;
      char *p;
      std::size_t room;
      while (large && i < n && (room = stream.room(p)) >= kel::kWordLine) {
        k = std::min(room / kel::kWordLine, n - i);
        stream.filled(putWords(p, data + i, k));
        i += k;
      }
    }
  }
  // A header with no words after it is still in buf.
  const std::size_t len = static_cast<std::size_t>(out - start);
  if (len && std::fwrite(start, 1, len, str) != len) return -1;
  return ferror(str) ? -1 : 0;
}

int writeWords(FILE *str, const uint32_t *data, int nwords, uint32_t addr, const Digits &digits) {
  const kel::Piece all{data, nwords > 0 ? static_cast<std::size_t>(nwords) : 0};
  return writePieces(str, &all, 1, addr, static_cast<uint32_t>(nwords), digits);
}

}  // namespace

extern "C" {

int writeKelFile(FILE *str, const uint32_t *data, int nwords, uint32_t addr) {
  flockfile(str);
  int result = writeWords(str, data, nwords, addr, kLower);
  funlockfile(str);
  return result;
}

int writeKelFileUp(FILE *str, const uint32_t *data, int nwords, uint32_t addr) {
  flockfile(str);
  int result = writeWords(str, data, nwords, addr, kUpper);
  funlockfile(str);
  return result;
}

}  // extern "C"

namespace kel {

int writeKelPieces(FILE *str, const Piece *pieces, std::size_t count, uint32_t addr) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += pieces[k].count;
  flockfile(str);
  int result = writePieces(str, pieces, count, addr, static_cast<uint32_t>(total), kLower);
  funlockfile(str);
  return result;
}

namespace {

// Text goes out in writes of kWrite bytes, each at a multiple of kWrite in
// the file. These fill whole large pages of the page cache, which cost the
// system least (a fifth less than writes that end inside a page). The buffer
// is a little larger, and the second-level cache holds it. Threaded, the
// words pass in blocks of kWordBlock.
constexpr std::uint64_t kWrite = 256 * 1024;
constexpr std::size_t kText = kWrite + 4096;
constexpr std::size_t kWordBlock = 16 * 1024;
// The least text whose write-back the reading thread starts at once.
constexpr std::uint64_t kWriteBack = 1 << 20;

// Writes all n bytes at `at` in the file, or where the descriptor stands for
// a negative at.
bool writeAll(int fd, const char *p, std::size_t n, off_t at) {
  while (n) {
    const ssize_t got = at < 0 ? write(fd, p, n) : pwrite(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    if (at >= 0) at += got;
  }
  return true;
}

}  // namespace

namespace {

// The text of this many words takes longer than starting a thread.
constexpr std::uint64_t kThreadFrom = 64 * 1024;

}  // namespace

WordWriter::WordWriter(Output &out, std::uint64_t count, Words words, bool upper)
    : WordWriter(fileno(out.get()), upper,
                 out.hidden() && count >= kThreadFrom && processors() > 1 &&
                     (words == Words::asRead || out.replaces())) {
  writeBack_ = out.replaces();
  // Whatever the stream holds goes first. A stream that cannot write it
  // fails the text too.
  if (std::fflush(out.get()) != 0) failed_ = true;
}

WordWriter::WordWriter(int fd, bool upper, bool threaded)
    : fd_(fd), upper_(upper), simd_(bestSimd()) {
  const std::size_t words = threaded ? kBlocks * kWordBlock * sizeof(std::uint32_t) : 0;
  char *all = static_cast<char *>(std::malloc(kText + words));
  ownText_ = all != nullptr;
  text_ = all ? all : spare_;
  textAt_ = text_;
  textEnd_ = text_ + (all ? kText : sizeof spare_);
  if (!all || !threaded || pthread_mutex_init(&lock_, nullptr) != 0) return;
  pthread_cond_init(&ready_, nullptr);
  pthread_cond_init(&freed_, nullptr);
  for (int k = 0; k < kBlocks; ++k) {
    block_[k] = reinterpret_cast<std::uint32_t *>(all + kText) + k * kWordBlock;
  }
  // Formatting and writing need little stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  threaded_ = pthread_create(&thread_, &attr, run, this) == 0;
  pthread_attr_destroy(&attr);
  if (!threaded_) {
    pthread_cond_destroy(&ready_);
    pthread_cond_destroy(&freed_);
    pthread_mutex_destroy(&lock_);
    return;
  }
  at_ = block_[0];
  end_ = at_ + kWordBlock;
}

WordWriter::~WordWriter() {
  stop();
  if (ownText_) std::free(text_);
}

void *WordWriter::run(void *self) {
  WordWriter &w = *static_cast<WordWriter *>(self);
#ifdef MADV_POPULATE_WRITE
  // Maps the buffers' fresh pages at once while the first block is read,
  // rather than a fault at a time in the way of both sides.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(w.text_) & ~(page - 1);
  const auto to =
      reinterpret_cast<std::uintptr_t>(w.block_[kBlocks - 1] + kWordBlock) & ~(page - 1);
  madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#endif
  pthread_mutex_lock(&w.lock_);
  for (;;) {
    if (w.written_ == w.handed_ && !w.closing_) {
      w.waiting_ = true;
      while (w.handed_ - w.written_ < kWake && !w.closing_) pthread_cond_wait(&w.ready_, &w.lock_);
      w.waiting_ = false;
    }
    if (w.written_ == w.handed_) break;
    const std::size_t k = w.written_ % kBlocks;
    pthread_mutex_unlock(&w.lock_);
    w.format(w.block_[k], w.len_[k]);
    pthread_mutex_lock(&w.lock_);
    ++w.written_;
    if (w.full_ && w.handed_ - w.written_ <= kBlocks - kWake) pthread_cond_signal(&w.freed_);
  }
  pthread_mutex_unlock(&w.lock_);
  w.writeText(true);
  return nullptr;
}

void WordWriter::writeText(bool all) {
  const std::size_t n = static_cast<std::size_t>(textAt_ - text_);
  const std::uint64_t at = bytes_.load(std::memory_order_relaxed);
  const std::uint64_t upTo = (at + n) & ~(kWrite - 1);
  // A buffer too small to reach the next multiple goes out whole.
  const std::size_t out = all || upTo <= at ? n : static_cast<std::size_t>(upTo - at);
  if (out && !failed() &&
      !writeAll(fd_, text_, out, positioned_ ? static_cast<off_t>(at) : off_t{-1})) {
    failed_ = true;
  }
  bytes_.store(at + out, std::memory_order_relaxed);
  std::memmove(text_, text_ + out, n - out);
  textAt_ = text_ + (n - out);
}

void WordWriter::format(const uint32_t *w, std::size_t n) {
  while (n && !failed()) {
    std::size_t k = static_cast<std::size_t>(textEnd_ - textAt_) / kWordLine;
    if (k == 0) {
      writeText();
      continue;
    }
    k = std::min(k, n);
    textAt_ = putWordLines(textAt_, w, k, upper_, simd_);
    w += k;
    n -= k;
  }
}

void WordWriter::writeBackSome() {
#ifdef SYNC_FILE_RANGE_WRITE
  const std::uint64_t written = bytes_.load(std::memory_order_relaxed);
  if (writeBack_ && written - wroteBack_ >= kWriteBack) {
    sync_file_range(fd_, static_cast<off_t>(wroteBack_), static_cast<off_t>(written - wroteBack_),
                    SYNC_FILE_RANGE_WRITE);
    wroteBack_ = written;
  }
#endif
}

void WordWriter::handOver() {
  // The words bypassed the cache: they must reach memory before the block
  // is handed over.
  streamed();
  writeBackSome();
  pthread_mutex_lock(&lock_);
  len_[handed_ % kBlocks] = static_cast<std::size_t>(at_ - block_[handed_ % kBlocks]);
  ++handed_;
  if (waiting_ && handed_ - written_ >= kWake) pthread_cond_signal(&ready_);
  if (handed_ - written_ == kBlocks) {
    full_ = true;
    while (handed_ - written_ > kBlocks - kWake) pthread_cond_wait(&freed_, &lock_);
    full_ = false;
  }
  at_ = block_[handed_ % kBlocks];
  pthread_mutex_unlock(&lock_);
  end_ = at_ + kWordBlock;
}

void WordWriter::stop() {
  if (!threaded_) return;
  pthread_mutex_lock(&lock_);
  closing_ = true;
  pthread_cond_signal(&ready_);
  pthread_mutex_unlock(&lock_);
  pthread_join(thread_, nullptr);
  pthread_cond_destroy(&ready_);
  pthread_cond_destroy(&freed_);
  pthread_mutex_destroy(&lock_);
  threaded_ = false;
}

void WordWriter::header(uint32_t addr, uint32_t count) {
  // Before any block is handed over, the text belongs to this thread.
  char line[64];
  const std::size_t n =
      static_cast<std::size_t>(putHeader(line, addr, count, upper_ ? kUpper : kLower) - line);
  if (static_cast<std::size_t>(textEnd_ - textAt_) < n) writeText();
  std::memcpy(textAt_, line, n);
  textAt_ += n;
}

std::size_t WordWriter::headerSize(uint32_t addr, uint32_t count) {
  char line[64];
  return static_cast<std::size_t>(putHeader(line, addr, count, kLower) - line);
}

void WordWriter::startAt(std::uint64_t offset) {
  positioned_ = true;
  bytes_.store(offset, std::memory_order_relaxed);
  wroteBack_ = offset;
}

void WordWriter::put(const uint32_t *w, std::size_t n) {
  words_ += n;
  if (!threaded_) {
    format(w, n);
    return;
  }
  while (n && !failed()) {
    if (at_ == end_) handOver();
    const std::size_t k = std::min(static_cast<std::size_t>(end_ - at_), n);
    // Bypass this processor's cache, from which the other would have to take
    // each line back.
    streamWords(at_, w, k);
    at_ += k;
    w += k;
    n -= k;
  }
}

int WordWriter::flush() {
  if (threaded_) {
    if (at_ != block_[handed_ % kBlocks]) handOver();
    stop();
  } else {
    writeText(true);
  }
  return failed() ? -1 : 0;
}

}  // namespace kel
