// What every program shares, asciiload too: the start of a run, messages and
// the failure status, and checked input and output of named files and the
// standard streams. Not installed: the library's own interface is kelutil.h,
// in C.
//
// Built without exceptions and without the C++ run time, so that the data-file
// library, which C programs link with a C linker, can use it.
#ifndef KELIO_H
#define KELIO_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kel {

// The exit status of every failed run: 255 to the shell.
constexpr int kFailure = -1;

// The start of every run, before anything is opened. Records argv0 (null:
// none) as the program name for messages. Opens a closed standard input,
// output or error on /dev/null, so that no file the program opens takes its
// place, and remembers it as closed, so that a run that reads or writes it
// still fails. Ignores SIGPIPE and SIGXFSZ, so that a closed pipe or the
// file-size limit is a write error to report, not a silent death.
void startIo(const char *argv0);
// Whether standard input, output or error (0, 1, 2) was closed when the run
// started.
bool closedAtStart(int fd);
// The same, for fname that names it (/dev/stdout, /dev/fd/0, /proc/self/fd/1).
bool closedAtStart(int fd, const char *fname);
const char *name();

// Prints "<program>: " and the message to standard error; returns kFailure.
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints a usage text whose one "%s" is the program name; returns kFailure.
int usage(const char *fmt);

// The messages for a file that fails, where a program has no text of its own:
// formats for fail() whose one %s names the file.
constexpr char kCannotRead[] = "error reading input data file %s\n";
constexpr char kCannotWrite[] = "error writing output file %s\n";

// fail(format, fname), with "standard input" for a null fname. A program's
// format takes the name as its one %s, or has none. Standard input closed at
// the start, null or named (/dev/stdin), gives "standard input is closed".
int readError(const char *fname, const char *format = kCannotRead);
// fail(format, fname) for a named output file. Standard output (null) always
// gives "error writing standard output", or "standard output is closed" when
// it was closed at the start; so does a name of it (/dev/stdout). After
// sayWhyOutputsFail(), the message ends in ": " and the system's reason
// (errno as it is at the call) where there is one.
int writeError(const char *fname, const char *format = kCannotWrite);
// From now on writeError() gives the system's reason. The image programs and
// kel call it after their start; the data-file programs never do, as scripts
// match their messages as they are.
void sayWhyOutputsFail();

// Whether the default action of sig ends the run: every signal but KILL, STOP
// and those whose default is to be ignored or to stop. Where such a signal
// still has its default action when the first hidden file is made, it then
// removes the hidden files being written before it ends the run.
bool endsTheRun(int sig);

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
  // False when the file cannot be opened, or when it is standard input (by
  // any name, /dev/stdin too) and that was closed at the start.
  bool open(const char *fname);
  std::FILE *get() const { return str_; }
  // A named regular file: its size is known and it can be read at any
  // offset. Not standard input, a pipe or a device.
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

// malloc of a large array that is about to be filled. It is backed by huge
// pages where the system gives them on request, so that filling it takes a
// few page faults rather than one per 4 KiB. prefault maps all of it at once:
// right for an array that one thread fills, not for one whose parts several
// threads fill, each faulting in its own part.
void *allocLarge(std::size_t bytes, bool prefault);

// The hidden file an Output writes: its folder and its name there.
struct HiddenFile {
  int dir = -1;
  char *name = nullptr;
};

// How many processors this run may use (its affinity mask, as taskset sets
// it), at least 1.
std::size_t processors();

// A named output file, or standard output. A regular file is written as a
// new, hidden file beside it, which commit() renames over it once it is
// complete and closed. Until then, and after any failure or ending signal,
// the file named stays as it was. A plain rename, with no fsync, is enough:
// ext4 writes out a file renamed over another before the rename itself
// lasts, so after a power cut the name holds the old file or the new one,
// whole.
//
// Before anything is written, the new file takes the old one's owner (where
// the process may give it), its extended attributes (its ACL among them) and
// its mode. Where there is no old file, it gets what open(name, ..., 0666)
// would give it, under the umask or the folder's default ACL.
//
// The kernel decides what may be written, as it does for fopen(name, "w"):
// the name is opened as "w" opens it, links and all, without emptying it.
// These are written directly, as "w" writes them: devices, pipes, terminals,
// standard output, a file with more than one link, another user's file in a
// sticky folder, and a file in a folder that is append-only or where no file
// may be made. Under /dev and /proc (links followed) nothing is ever made or
// replaced: a name there is written in place, or fails when it is not there.
class Output {
 public:
  static constexpr std::size_t kBufferSize = Input::kBufferSize;

  Output() = default;
  // An output never committed is discarded.
  ~Output() { discard(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Opens fname for writing, or takes standard output when fname is null.
  // Once a named file is open, errno is 0, so that a later failure that
  // sets none is told from one that does (standard output may have been
  // written before it is opened: errno stays). False, with nothing created and errno set, where
  // fopen(fname, "w") would
  // fail, where a name under /dev or /proc is not there, where standard
  // output (by any name, /dev/stdout too) was closed at the start, and where
  // the new file cannot be made for want of room, inodes or memory. fname
  // names the output in messages and must outlive it.
  bool open(const char *fname);
  // Opens fname as open() does, but only where it is to be written as a
  // hidden file that commit() renames over it. False, with nothing made or
  // changed, where it would be written in place or not at all.
  bool openHidden(const char *fname);
  std::FILE *get() const { return str_; }
  // Whether it is written as a hidden file, which no one sees until
  // commit().
  bool hidden() const { return temp_.dir >= 0; }
  // Whether it is hidden and will replace a file that is there now.
  bool replaces() const { return hidden() && replaces_; }
  // Ends the output once the writer is done with it: commits it when the
  // writer succeeded (writeResult 0), otherwise discards it. Returns 0, or
  // -1 after writeError with format when the write, flush, close or rename
  // failed, errno then as the failure left it.
  int finish(int writeResult, const char *format = kCannotWrite);
  // Flushes and closes the file, checks that every write reached it, and
  // puts it in place (standard output is flushed and stays open). False when
  // any of it failed; the file named is then as it was.
  bool commit();
  // Drops what was written: a new file is removed, the file named untouched.
  void discard();

 private:
  bool openAs(const char *fname, bool hiddenOnly);
  bool closeStream();
  bool openNamed(const char *fname, bool hiddenOnly);
  bool inPlace(const char *fname);
  void dropOldCache(int old, std::int64_t size);
  void joinDropper();

  std::FILE *str_ = nullptr;
  const char *name_ = nullptr;  // as given to open
  char *buf_ = nullptr;
  HiddenFile temp_;         // its folder is -1 when the file is written directly
  char *target_ = nullptr;  // the name in temp_'s folder that commit() gives it
  bool named_ = false;
  bool replaces_ = false;
  pthread_t dropper_;
  bool dropping_ = false;
};

}  // namespace kel

#endif
