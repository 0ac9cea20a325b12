// What every program shares, asciiload too: the start of a run, the status of
// a failed one, and checked input and output of named files and the standard
// streams. Not installed: the library's own interface is kelutil.h, in C.
//
// Built without exceptions and without the C++ run time, so that the data-file
// library, which C programs link with a C linker, can use it.
#ifndef KELIO_H
#define KELIO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kel {

// The exit status of every failed run: 255 to the shell.
constexpr int kFailure = -1;

// The start of every run, before anything is opened: standard input, output
// and error that are closed are opened on /dev/null, so that no file the
// program opens takes their place; a closed pipe (SIGPIPE) and a file-size
// limit (SIGXFSZ) become write errors to report instead of silent deaths.
void startIo();

// Removes the hidden files that outputs are being written to, for a run that
// ends at once; safe in a signal handler.
void removePendingOutputs();

// A named input file, or standard input, with a large stdio buffer.
class Input {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  Input() = default;
  ~Input() { close(); }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // Opens fname for reading, or takes standard input when fname is null.
  // False when the file cannot be opened.
  bool open(const char *fname);
  std::FILE *get() const { return str_; }
  // A named regular file, whose size is known and which can be read whole
  // at any offset; not standard input, a pipe or a device.
  bool regular() const { return size_ >= 0; }
  long long size() const { return size_; }
  // Closes a named file (standard input stays open); false when the stream
  // reported a read error.
  bool close();

 private:
  std::FILE *str_ = nullptr;
  char *buf_ = nullptr;
  long long size_ = -1;
  bool named_ = false;
};

// malloc of a large array that is about to be filled: backed by huge pages
// where the system gives them on request, so that filling it takes a few
// page faults rather than one per 4 KiB; with prefault, all of it mapped at
// once, for an array one thread fills (threads that fill parts of one fault
// their own parts in at once).
void *allocLarge(std::size_t bytes, bool prefault);

// readKelFile on in: a large regular file is read whole, in parts at once
// on several processors, and anything else as a stream. Part of the
// data-file library.
std::uint32_t *readKelFile(Input &in, int *nwords, std::uint32_t *addr);

// Words that stand in several places, written as one data file.
struct Piece {
  const std::uint32_t *words;
  std::size_t count;
};

// writeKelFile of the pieces one after another, as if they were one array:
// the header counts all of their words. 0, or -1 when the stream reports an
// error. Part of the data-file library.
int writeKelPieces(std::FILE *str, const Piece *pieces, std::size_t count, std::uint32_t addr);

// Where that reading splits a file: from what file size, at least how many
// lines to a part, and how many lines to one read (22 KiB by default, which
// the first-level cache holds). Tests make them small.
struct PartSizes {
  long long from;
  std::size_t partLines, chunkLines;
};
extern PartSizes partSizes;

// A named output file, or standard output. A regular file is written as a
// new, hidden file beside it, which commit() renames over it once it is
// complete and closed: until then, and after any failure, the file named
// stays as it was. Devices, pipes, terminals, standard output, a file with
// more than one link, and a file in a folder where nothing can be created are
// written directly, as "w" writes them.
class Output {
 public:
  static constexpr std::size_t kBufferSize = Input::kBufferSize;

  Output() = default;
  // An output never committed is discarded.
  ~Output() { discard(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Opens fname for writing, or takes standard output when fname is null.
  // False, with nothing created, where fopen(fname, "w") would fail.
  bool open(const char *fname);
  std::FILE *get() const { return str_; }
  // Flushes and closes the file, checks that every write reached it, and
  // puts it in place (standard output is flushed and stays open). False when
  // any of it failed, the file named then as it was.
  bool commit();
  // Drops what was written: a new file is removed, the file named untouched.
  void discard();

 private:
  bool finish();

  std::FILE *str_ = nullptr;
  char *buf_ = nullptr;
  char *temp_ = nullptr;    // the hidden file being written, or null when direct
  char *target_ = nullptr;  // the file it replaces
  bool replacing_ = false;  // target_ existed when the output was opened
  bool named_ = false;
};

}  // namespace kel

#endif
