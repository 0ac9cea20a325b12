#include "kelio.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kel {

namespace {

const char *programName = "";

// The hidden files being written, removed by the signal handler when the run
// is ended from outside. A run writes one output at a time; pktcarve's packet
// files follow one another.
constexpr int kSlots = 8;
std::atomic<char *> pending[kSlots];
static_assert(std::atomic<char *>::is_always_lock_free, "the signal handler reads the slots");

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM};

}  // namespace

void removePendingOutputs() {
  for (auto &slot : pending) {
    if (char *p = slot.load()) unlink(p);
  }
}

namespace {

extern "C" void unlinkPending(int sig) {
  removePendingOutputs();
  // The default action ends the run with the signal, as if never caught.
  signal(sig, SIG_DFL);
  raise(sig);
}

void catchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int sig : kEndingSignals) {
    struct sigaction old;
    // A signal ignored by whoever started the run (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = unlinkPending;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndingSignals) sigaddset(&sa.sa_mask, s);
    sigaction(sig, &sa, nullptr);
  }
}

// path is removed if a signal ends the run before dropPending(path).
void addPending(char *path) {
  catchEndingSignals();
  for (auto &slot : pending) {
    char *none = nullptr;
    if (slot.compare_exchange_strong(none, path)) return;
  }
}

void dropPending(char *path) {
  for (auto &slot : pending) {
    char *p = path;
    if (slot.compare_exchange_strong(p, nullptr)) return;
  }
}

char *copyOf(const char *s, std::size_t n) {
  auto *c = static_cast<char *>(std::malloc(n + 1));
  if (!c) return nullptr;
  std::memcpy(c, s, n);
  c[n] = '\0';
  return c;
}

// dir of path ("." for none) joined to name: a fresh string.
char *besides(const char *path, const char *name, std::size_t nameLen) {
  const char *slash = std::strrchr(path, '/');
  const std::size_t dirLen = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
  auto *c = static_cast<char *>(std::malloc(dirLen + nameLen + 1));
  if (!c) return nullptr;
  std::memcpy(c, path, dirLen);
  std::memcpy(c + dirLen, name, nameLen);
  c[dirLen + nameLen] = '\0';
  return c;
}

// Names that reach a stream already open (/dev/stdout, /proc/self/fd/1) or a
// device must be written where they point, never replaced.
bool special(const char *path) {
  return !std::strncmp(path, "/dev/", 5) || !std::strncmp(path, "/proc/", 6);
}

// The name the data lands under, symbolic links followed as opening follows
// them: a fresh string, or null when it is not to be replaced (a special
// name, a loop of links, no memory).
char *landing(const char *fname) {
  char *path = copyOf(fname, std::strlen(fname));
  for (int hops = 0; path && hops < 40; ++hops) {
    struct stat st;
    if (special(path)) break;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::size_t cap = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1;
    auto *link = static_cast<char *>(std::malloc(cap));
    ssize_t len = link ? readlink(path, link, cap) : -1;
    char *next = nullptr;
    if (len >= 0 && static_cast<std::size_t>(len) < cap) {
      next = link[0] == '/' ? copyOf(link, static_cast<std::size_t>(len))
                            : besides(path, link, static_cast<std::size_t>(len));
    }
    std::free(link);
    std::free(path);
    path = next;
  }
  std::free(path);
  return nullptr;
}

// The permission bits "w" gives a file it creates.
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A hidden file beside path, unique, open for writing: its descriptor, or -1
// with *temp null when none can be made there.
int makeTemp(const char *path, char **temp) {
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  // Short enough for any file system's name limit, whatever the target's.
  const std::size_t keep = std::min<std::size_t>(std::strlen(base), 200);
  char name[1 + 200 + 8];
  name[0] = '.';
  std::memcpy(name + 1, base, keep);
  std::memcpy(name + 1 + keep, ".XXXXXX", 8);
  *temp = besides(path, name, std::strlen(name));
  if (!*temp) return -1;
  int fd = mkstemp(*temp);
  if (fd < 0) {
    std::free(*temp);
    *temp = nullptr;
  }
  return fd;
}

enum class Way { create, replace, inPlace, refused };

// How the file at path (links followed) is to be written: a new file made
// beside it, that replaces it or takes its new name; in place, as "w" writes
// it, where a rename would change more than its content or cannot be made;
// or not at all, where "w" could not open it either.
Way wayFor(const char *path, struct stat &st) {
  if (stat(path, &st) != 0) return errno == ENOENT ? Way::create : Way::inPlace;
  // Devices, pipes and terminals are written where they are; another name
  // for the file must go on naming it.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Way::inPlace;
  // A file "w" could not open is refused as "w" refuses it, although a
  // rename would get past its mode.
  int probe = open(path, O_WRONLY | O_NOCTTY);
  if (probe < 0) return Way::refused;
  close(probe);
  // In a sticky folder only the owner may replace another user's file.
  struct stat folder;
  char *dir = besides(path, ".", 1);
  const uid_t me = geteuid();
  const bool sticky = dir && stat(dir, &folder) == 0 && (folder.st_mode & S_ISVTX) && me != 0 &&
                      st.st_uid != me && folder.st_uid != me;
  std::free(dir);
  return sticky || !dir ? Way::inPlace : Way::replace;
}

// The replaced file's owner where the process may set it (else the file
// becomes the writer's, as an editor's save makes it), then its mode, which
// a change of owner could clear the set-id bits of.
void keepModeAndOwner(int fd, const struct stat &st) {
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // The group could not be kept either: the writer's own it is.
  }
  fchmod(fd, st.st_mode & 07777);
}

// Gives the finished file at temp the name target, in one step. A file that
// replaces another swaps names with it, and the old one, now at temp, is
// removed: that costs what emptying it in place cost, where ext4 makes a
// rename over a file first write all of the new one out, several times that.
bool putInPlace(const char *temp, const char *target, bool replacing) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (replacing && renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    unlink(temp);
    return true;
  }
#else
  (void)replacing;
#endif
  return rename(temp, target) == 0;
}

void giveBuffer(std::FILE *str, char *&buf, std::size_t size) {
  // Without a buffer of its own stdio keeps its default one.
  buf = static_cast<char *>(std::malloc(size));
  if (buf && setvbuf(str, buf, _IOFBF, size) != 0) {
    std::free(buf);
    buf = nullptr;
  }
}

}  // namespace

void *allocLarge(std::size_t bytes, bool prefault) {
  void *p = std::malloc(bytes);
#ifdef MADV_HUGEPAGE
  // The whole pages of the block: a mapping of its own for a large one,
  // which then stays one mapping that realloc can move and grow.
  constexpr std::size_t kLarge = 4 << 20;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (p && bytes >= kLarge) {
    const auto from = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Where the kernel cannot, each page faults in as before.
    if (prefault) madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#endif
  }
#else
  (void)prefault;
#endif
  return p;
}

void startIo(const char *argv0) {
  programName = argv0 ? argv0 : "";
  for (int fd = 0; fd <= 2; ++fd) {
    // open takes the lowest free descriptor: this one.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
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

int readError(const char *fname, const char *format) {
  return fail(format, fname ? fname : "standard input");
}

int writeError(const char *fname, const char *format) {
  return fname ? fail(format, fname) : fail("error writing standard output\n");
}

bool Input::open(const char *fname) {
  close();
  named_ = fname != nullptr;
  str_ = named_ ? std::fopen(fname, "r") : stdin;
  if (!str_ || !named_) return str_ != nullptr;
  struct stat st;
  std::size_t buffer = kBufferSize;
  if (fstat(fileno(str_), &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = st.st_size;
    // A small file needs no more than its size.
    buffer = std::min<std::size_t>(buffer, std::max<std::size_t>(4096, size_ + 1));
  }
  giveBuffer(str_, buf_, buffer);
  return true;
}

bool Input::close() {
  bool ok = !str_ || !std::ferror(str_);
  if (str_ && named_) std::fclose(str_);
  str_ = nullptr;
  std::free(buf_);
  buf_ = nullptr;
  size_ = -1;
  return ok;
}

bool Output::open(const char *fname) {
  discard();
  name_ = fname;
  named_ = fname != nullptr;
  if (!named_) {
    str_ = stdout;
    return true;
  }
  char *path = landing(fname);
  struct stat st;
  const Way way = path ? wayFor(path, st) : Way::inPlace;
  if (way == Way::refused) {
    std::free(path);
    return false;
  }
  const int fd = way == Way::inPlace ? -1 : makeTemp(path, &temp_);
  if (fd < 0) {
    std::free(path);
    str_ = std::fopen(fname, "w");
    if (!str_) return false;
  } else {
    addPending(temp_);
    target_ = path;
    replacing_ = way == Way::replace;
    if (replacing_)
      keepModeAndOwner(fd, st);
    else
      fchmod(fd, newFileMode());
    if (!(str_ = fdopen(fd, "w"))) {
      ::close(fd);
      discard();
      return false;
    }
  }
  giveBuffer(str_, buf_, kBufferSize);
  return true;
}

bool Output::closeStream() {
  if (!named_) return std::fflush(str_) == 0 && !std::ferror(str_);
  // An error met and cleared inside the buffer shows only in the flag.
  bool ok = !std::ferror(str_);
  ok = std::fclose(str_) == 0 && ok;
  return ok;
}

bool Output::commit() {
  if (!str_) return false;
  bool ok = closeStream();
  str_ = nullptr;
  if (ok && temp_ && putInPlace(temp_, target_, replacing_)) {
    // In place now: nothing of it is left to remove.
    dropPending(temp_);
    std::free(temp_);
    temp_ = nullptr;
  } else if (temp_) {
    ok = false;
  }
  discard();
  return ok;
}

int Output::finish(int writeResult, const char *format) {
  if (writeResult != 0 || !commit()) {
    discard();
    return writeError(name_, format);
  }
  return 0;
}

void Output::discard() {
  if (str_ && named_) std::fclose(str_);
  str_ = nullptr;
  if (temp_) {
    unlink(temp_);
    dropPending(temp_);
  }
  std::free(temp_);
  std::free(target_);
  std::free(buf_);
  temp_ = target_ = buf_ = nullptr;
}

}  // namespace kel
