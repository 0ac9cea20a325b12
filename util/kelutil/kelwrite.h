// The data-file writer beyond writeKelFile: words from several places
// written as one file, and data-file text written straight to a descriptor,
// formatted on a thread of its own where that pays. Part of the data-file
// library; not installed.
#ifndef KELWRITE_H
#define KELWRITE_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kelio.h"
#include "kelwords.h"

namespace kel {

// A run of words that is written as part of one data file.
struct Piece {
  const std::uint32_t *words;
  std::size_t count;
};

// writeKelFile of the pieces one after another, as if they were one array:
// the header counts all their words. Returns 0, or -1 when the stream
// reports an error.
int writeKelPieces(std::FILE *str, const Piece *pieces, std::size_t count, std::uint32_t addr);

// Data-file text, formatted into a large buffer and written straight to the
// output's descriptor whenever the buffer is full. Where it pays, the words
// pass in blocks to a thread of its own, which formats and writes them while
// the calling thread goes on with its own work: reading the next words, or
// starting the write-back of what is written. A run then costs about the
// larger of the two rather than their sum. There are blocks enough for a
// millisecond's text, so either side keeps going while the other is held up.
class WordWriter {
 public:
  // Whether the words come as the input is read, or are all at hand.
  enum class Words { asRead, atHand };
  // Text for out, which is to hold about count words, in upper-case digits
  // where upper. The writer gets a thread of its own only for a hidden file
  // (not standard output, not a file written in place), only with more than
  // one processor, only when the text takes longer than starting the thread,
  // and only when the calling thread has work of its own meanwhile: reading
  // the words, or write-back. Write-back is for a hidden file that replaces
  // another: the system writes such a file out before the rename lasts, so
  // the calling thread starts the write-back of what is written a megabyte
  // at a time, and the rename waits for little. It happens only when the
  // writer is threaded.
  WordWriter(Output &out, std::uint64_t count, Words words, bool upper = false);
  // Text to the descriptor fd, with nothing of it buffered elsewhere, on a
  // thread of its own where threaded. The constructor above chooses through
  // this one; tests use it to run both kinds.
  WordWriter(int fd, bool upper, bool threaded);
  // Call before anything is put. The text goes at offset in the file, not
  // where the descriptor stands, so that two writers can fill one file.
  void startAt(std::uint64_t offset);
  // The length of the header line header() writes.
  static std::size_t headerSize(std::uint32_t addr, std::uint32_t count);
  // Waits for the writes in flight.
  ~WordWriter();
  WordWriter(const WordWriter &) = delete;
  WordWriter &operator=(const WordWriter &) = delete;

  // The header line; it must come before any word.
  void header(std::uint32_t addr, std::uint32_t count);
  void put(const std::uint32_t *w, std::size_t n);
  // Writes everything put and waits for it. Returns 0, or -1 when a write
  // failed.
  int flush();
  // A write failed; whatever is put from then on is dropped.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // The data words put so far.
  std::uint64_t words() const { return words_; }

 private:
  static constexpr int kBlocks = 16;
  // A side that has to wait for the other sleeps until this many blocks are
  // ready for it, not one: each wake-up costs about a block's time.
  static constexpr std::size_t kWake = kBlocks / 4;

  static void *run(void *self);
  void format(const std::uint32_t *w, std::size_t n);
  void writeText(bool all = false);
  void handOver();
  void writeBackSome();
  void stop();

  int fd_;
  bool upper_;
  Simd simd_;
  std::uint64_t words_ = 0;
  std::atomic<bool> failed_{false};
  // The text being formatted, written out as it fills.
  char *text_, *textAt_, *textEnd_;
  bool ownText_ = false;
  // Threaded: the word blocks, filled in turn, and the block being filled.
  std::uint32_t *block_[kBlocks];
  std::uint32_t *at_ = nullptr, *end_ = nullptr;
  std::size_t len_[kBlocks];
  std::size_t handed_ = 0, written_ = 0;  // blocks, counted from the first
  bool closing_ = false, threaded_ = false;
  bool waiting_ = false, full_ = false;  // the writing or the calling side asleep
  bool writeBack_ = false;
  bool positioned_ = false;
  std::atomic<std::uint64_t> bytes_{0};  // written to fd
  std::uint64_t wroteBack_ = 0;          // write-back started up to here
  pthread_t thread_;
  pthread_mutex_t lock_;
  pthread_cond_t ready_, freed_;
  // A last resort when memory is out, so that writing never fails for it.
  char spare_[4096];
};

}  // namespace kel

#endif
