// The data-file writer beyond writeKelFile: words that stand in several
// places written as one file, and data-file text straight to a descriptor,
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

// Words that stand in several places, written as one data file.
struct Piece {
  const std::uint32_t *words;
  std::size_t count;
};

// writeKelFile of the pieces one after another, as if they were one array:
// the header counts all of their words. 0, or -1 when the stream reports an
// error.
int writeKelPieces(std::FILE *str, const Piece *pieces, std::size_t count, std::uint32_t addr);

// Data-file text formatted into a large buffer and written straight to the
// output's descriptor whenever the buffer is full. Where it pays, the words
// put cross in blocks to a thread of its own that formats and writes them,
// while the calling thread goes on with its own work (reading the next
// words, setting what is written on its way to the disk): a run then costs
// about the larger of the two rather than their sum. Blocks enough for a
// millisecond's text keep either side going while the other is held up.
class WordWriter {
 public:
  // Whether the words come as the input is read, or are all at hand.
  enum class Words { asRead, atHand };
  // Text for out, which is to hold about count words, in upper-case digits
  // where upper. A file the output makes (standard output and files written
  // in place get none) gets a thread of its own where another processor is
  // free and the text takes longer than starting the thread, and where the
  // calling thread has work of its own meanwhile: reading the words, or
  // seeing to the disk. For a file that a rename will put over another,
  // which the system writes out before the rename lasts, the calling thread
  // sets what is written on its way to the disk as it goes, a megabyte at a
  // time, so that the rename waits for little.
  WordWriter(Output &out, std::uint64_t count, Words words, bool upper = false);
  // Text to the descriptor fd, nothing of it buffered elsewhere, on a thread
  // of its own where threaded: the writer the constructor above chooses, for
  // the tests of both kinds.
  WordWriter(int fd, bool upper, bool threaded);
  // Before anything is put: the text goes at offset in the file, not where
  // the descriptor stands, so that two writers can fill one file.
  void startAt(std::uint64_t offset);
  // The length of the header line header() writes.
  static std::size_t headerSize(std::uint32_t addr, std::uint32_t count);
  // Waits for the writes in flight.
  ~WordWriter();
  WordWriter(const WordWriter &) = delete;
  WordWriter &operator=(const WordWriter &) = delete;

  // The header line, before any word.
  void header(std::uint32_t addr, std::uint32_t count);
  // Data lines for the n words.
  void put(const std::uint32_t *w, std::size_t n);
  // Writes everything put and waits for it: 0, or -1 when a write failed.
  int flush();
  // A write failed: what is put from now on is dropped.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // The data words put so far.
  std::uint64_t words() const { return words_; }

 private:
  static constexpr int kBlocks = 16;
  // A side that has to wait for the other sleeps until this many blocks are
  // there for it, not one: each wake-up costs about a block's time.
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
  // The text being formatted, which goes out whole when full.
  char *text_, *textAt_, *textEnd_;
  bool ownText_ = false;
  // Threaded: the word blocks, filled in turn, and the block being filled.
  std::uint32_t *block_[kBlocks];
  std::uint32_t *at_ = nullptr, *end_ = nullptr;
  std::size_t len_[kBlocks];
  std::size_t handed_ = 0, written_ = 0;  // blocks, counted from the first
  bool closing_ = false, threaded_ = false;
  bool waiting_ = false, full_ = false;  // either side asleep
  bool writeBack_ = false;
  bool positioned_ = false;
  std::atomic<std::uint64_t> bytes_{0};  // written to fd
  std::uint64_t wroteBack_ = 0;          // set on its way up to here
  pthread_t thread_;
  pthread_mutex_t lock_;
  pthread_cond_t ready_, freed_;
  // A last resort when memory is out, so that writing never fails for it.
  char spare_[4096];
};

}  // namespace kel

#endif
