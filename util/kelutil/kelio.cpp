#include "kelio.h"

#include "kelmode.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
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
bool closedFd[3];
bool sayWhy = false;

// The hidden files being written, which the signal handler removes when the
// run is ended from outside. A run writes one output at a time (pktcarve's
// packet files follow one another), so a few slots are plenty.
constexpr int kSlots = 8;
std::atomic<const HiddenFile *> pending[kSlots];
static_assert(std::atomic<const HiddenFile *>::is_always_lock_free,
              "the signal handler reads the slots");

}  // namespace

bool endsTheRun(int sig) {
  switch (sig) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
  }
  // The C library keeps the realtime signals below SIGRTMIN for its threads.
  return (sig > 0 && sig < 32) || (sig >= SIGRTMIN && sig <= SIGRTMAX);
}

void removePendingOutputs() {
  for (auto &slot : pending) {
    if (const HiddenFile *h = slot.load()) unlinkat(h->dir, h->name, 0);
  }
}

namespace {

// A pipe holds 64 KiB unless asked for more, and a program that passes
// megabytes of text through one then waits for the other side at every
// 64 KiB. 1 MiB, the most that any process may ask for by default, lets both
// sides run on; where it is refused the pipe stays as it was.
void widenPipe(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

extern "C" void unlinkPending(int sig) {
  removePendingOutputs();
  // The default action ends the run with the signal, as if it had never been
  // caught: the same status and the same core dump. The raised signal arrives
  // as the handler returns, so a fault ends the run before its instruction
  // runs again.
  signal(sig, SIG_DFL);
  raise(sig);
}

void endingSignals(sigset_t &set) {
  sigemptyset(&set);
  for (int s = 1; s < NSIG; ++s) {
    if (endsTheRun(s)) sigaddset(&set, s);
  }
}

// A handler only where the signal would end the run as it stands: one
// ignored (nohup) stays ignored, and whoever set one of their own (a
// sanitizer, a fuzzer, a program using the library) keeps it. Each
// disposition is set and the one before it read in one call, and put back
// where it was not the default, with the signals held meanwhile, so that
// none meets a handler it was not to have: one call a signal, where a run
// on a few words can see the cost of each.
void catchEndingSignals(const sigset_t &ending) {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = unlinkPending;
  sa.sa_mask = ending;
  sigset_t was;
  sigprocmask(SIG_BLOCK, &ending, &was);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old;
    if (!sigismember(&ending, sig) || sigaction(sig, &sa, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) sigaction(sig, &old, nullptr);
  }
  sigprocmask(SIG_SETMASK, &was, nullptr);
}

// Registers h, to be removed if a signal ends the run before
// dropPending(h). False when every slot is taken.
bool addPending(const HiddenFile *h) {
  for (auto &slot : pending) {
    const HiddenFile *none = nullptr;
    if (slot.compare_exchange_strong(none, h)) return true;
  }
  return false;
}

void dropPending(const HiddenFile *h) {
  for (auto &slot : pending) {
    const HiddenFile *p = h;
    if (slot.compare_exchange_strong(p, nullptr)) return;
  }
}

// A descriptor, closed at the end of its scope unless released. Closing
// leaves errno as it was.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int error = errno;
      ::close(fd_);
      errno = error;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// A string from malloc, freed at the end of its scope unless released.
class Text {
 public:
  explicit Text(char *s = nullptr) : s_(s) {}
  ~Text() { reset(); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;

  char *get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  char *release() {
    char *s = s_;
    s_ = nullptr;
    return s;
  }
  void reset(char *s = nullptr) {
    const int error = errno;
    std::free(s_);
    errno = error;
    s_ = s;
  }

 private:
  char *s_;
};

char *copyOf(const char *s, std::size_t n) {
  auto *c = static_cast<char *>(std::malloc(n + 1));
  if (!c) return nullptr;
  std::memcpy(c, s, n);
  c[n] = '\0';
  return c;
}

// The folder part of path, up to its last slash (nothing when it has none),
// followed by name: a fresh string.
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

// A folder or file by its identity, whatever names lead to it.
struct Place {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;

  bool is(const struct stat &st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

Place placeOf(const char *path) {
  Place p;
  struct stat st;
  if (stat(path, &st) == 0) p = {st.st_dev, st.st_ino, true};
  return p;
}

// "/", /dev and /proc as the run found them at its first named output. A
// plain flag rather than a static local, which would need the C++ run time.
Place root, devices, processes;
bool placesFound = false;

// Whether the folder dir is p or lies below it.
bool below(int dir, const Place &p) {
  Fd at(openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; at && depth < 4096; ++depth) {
    struct stat st;
    if (fstat(at.get(), &st) != 0 || root.is(st)) return p.is(st);
    if (p.is(st)) return true;
    at.reset(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return false;
}

// Whether nothing may be made or replaced in the folder dir. That holds when
// it lies in the file system of /dev or /proc, through which every program
// reaches its devices and its open streams (in a chroot often the host's
// own). Where /dev or /proc is a plain folder of the root's file system, it
// holds below that folder. Other file systems mounted under /dev, such as
// /dev/shm, are file systems like any other.
bool reservedFolder(int dir) {
  if (!placesFound) {
    root = placeOf("/");
    devices = placeOf("/dev");
    processes = placeOf("/proc");
    placesFound = true;
  }
  struct stat st;
  if (fstat(dir, &st) != 0) return false;
  for (const Place *p : {&devices, &processes}) {
    if (!p->known || st.st_dev != p->dev) continue;
    if (p->dev != root.dev || below(dir, *p)) return true;
  }
  return false;
}

// The standard stream (0, 1, 2) that the name base in the folder dir
// reopens, as /proc/self/fd/1 does, or -1.
int streamAt(int dir, const char *base) {
  if (base[0] < '0' || base[0] > '2' || base[1]) return -1;
  struct stat st;
  if (fstat(dir, &st) != 0) return -1;
  for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    if (placeOf(own).is(st)) return base[0] - '0';
  }
  return -1;
}

// Where a name leads, links followed as opening follows them.
struct Chain {
  Text last;              // the last name, no link: where the data lands
  bool reserved = false;  // a name on the way lies where nothing is made or replaced
  int stream = -1;        // the standard stream a name on the way reopens, or -1
};

// Follows fname link by link, its folders as the kernel finds them, to the
// first reserved name, or to the end when throughReserved. False, errno set,
// where it cannot be followed: memory is out, the links loop, or a link
// cannot be read. A caller uses the last name only where the kernel's own
// walk reaches the same file.
bool follow(const char *fname, Chain &chain, bool throughReserved) {
  Text path(copyOf(fname, std::strlen(fname)));
  for (int hops = 0; path && hops < 40; ++hops) {
    const char *slash = std::strrchr(path.get(), '/');
    const char *base = slash ? slash + 1 : path.get();
    Text folder(besides(path.get(), ".", 1));
    if (!folder) return false;
    const Fd dir(::open(folder.get(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir && reservedFolder(dir.get())) {
      chain.reserved = true;
      if (chain.stream < 0) chain.stream = streamAt(dir.get(), base);
      if (!throughReserved) return true;
    }
    struct stat st;
    if (lstat(path.get(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      chain.last.reset(path.release());
      return true;
    }
    std::size_t cap = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1;
    const Text link(static_cast<char *>(std::malloc(cap)));
    const ssize_t len = link ? readlink(path.get(), link.get(), cap) : -1;
    const auto n = static_cast<std::size_t>(len);
    if (len >= 0 && n >= cap) errno = EAGAIN;  // the link grew while it was read
    path.reset(len < 0 || n >= cap    ? nullptr
               : link.get()[0] == '/' ? copyOf(link.get(), n)
                                      : besides(path.get(), link.get(), n));
  }
  if (path) errno = ELOOP;
  return false;
}

// Removes the hidden file h names, if any, and closes its folder. errno
// stays as it was.
void forget(HiddenFile &h) {
  const int error = errno;
  if (h.name) {
    unlinkat(h.dir, h.name, 0);
    dropPending(&h);
  }
  if (h.dir >= 0) ::close(h.dir);
  std::free(h.name);
  h.dir = -1;
  h.name = nullptr;
  errno = error;
}

// The hidden file an output is making, forgotten at the end of the scope
// unless kept.
class Making {
 public:
  explicit Making(HiddenFile &h) : h_(h) {}
  ~Making() {
    if (!kept_) forget(h_);
  }
  Making(const Making &) = delete;
  Making &operator=(const Making &) = delete;
  void keep() { kept_ = true; }

 private:
  HiddenFile &h_;
  bool kept_ = false;
};

// Makes a new hidden file ".BASE.XXXXXX" in the folder h.dir, mode 0600,
// open for writing. Returns its descriptor with the name in h.name, or -1
// with errno set. The ending signals are blocked until h is registered, so
// that none can leave the file behind.
int makeHidden(const char *base, HiddenFile &h) {
  // Short enough for any file system's name limit, whatever the target's.
  const std::size_t keep = std::min<std::size_t>(std::strlen(base), 200);
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto *name = static_cast<char *>(std::malloc(1 + keep + 8));
  if (!name) return -1;
  name[0] = '.';
  std::memcpy(name + 1, base, keep);
  name[1 + keep] = '.';
  name[1 + keep + 7] = '\0';
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  static unsigned long long counter;
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                            static_cast<unsigned long long>(now.tv_sec) << 20 ^
                            static_cast<unsigned long long>(getpid()) << 40 ^ ++counter;
  sigset_t ending, was;
  endingSignals(ending);
  catchEndingSignals(ending);
  int error = EEXIST;
  for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (int i = 0; i < 6; ++i) name[2 + keep + i] = kLetters[(seed >> (16 + 7 * i)) % 62];
    sigprocmask(SIG_BLOCK, &ending, &was);
    int fd = openat(h.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    error = errno;
    h.name = name;
    if (fd >= 0 && !addPending(&h)) {
      unlinkat(h.dir, name, 0);
      close(fd);
      fd = -1;
      error = EMFILE;
    }
    if (fd < 0) h.name = nullptr;
    sigprocmask(SIG_SETMASK, &was, nullptr);
    if (fd >= 0) return fd;
  }
  std::free(name);
  errno = error;
  return -1;
}

// The errors of a folder that does not let a file be made in it. There the
// output is written as "w" writes it; any other failure (no room, no inode,
// no memory) keeps the old file and fails the run.
bool folderForbids(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Gives the finished hidden file the name target in its folder, in one step:
// a plain rename (see Output).
bool putInPlace(const HiddenFile &temp, const char *target) {
  return renameat(temp.dir, temp.name, temp.dir, target) == 0;
}

// Whether the folder lets names be added but none replaced or removed
// (append-only, chattr +a): a hidden file made there could neither take the
// output's name nor be removed. Unknown where its flags cannot be read.
bool keepsItsNames(const char *folder) {
#ifdef FS_IOC_GETFLAGS
  const Fd dir(::open(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  return dir && ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
#else
  (void)folder;
  return false;
#endif
}

// Writes the finished file's bytes to target as "w" would, for a folder
// that refuses the rename (EPERM) for reasons its flags did not tell. The
// hidden file is then removed where the folder lets it.
bool copyInPlace(const HiddenFile &temp, const char *target) {
  Fd from(openat(temp.dir, temp.name, O_RDONLY | O_CLOEXEC));
  Fd to(openat(temp.dir, target, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  bool ok = from && to;
  char buf[64 * 1024];
  for (ssize_t got; ok && (got = read(from.get(), buf, sizeof buf)) != 0;) {
    if (got < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t at = 0; ok && at < got;) {
      const ssize_t put = write(to.get(), buf + at, static_cast<std::size_t>(got - at));
      ok = put > 0 || (put < 0 && errno == EINTR);
      if (put > 0) at += put;
    }
  }
  ok = ::close(to.release()) == 0 && ok;
  if (ok) unlinkat(temp.dir, temp.name, 0);
  return ok;
}

// The rename would free the old file's pages in the page cache on this
// thread, at the very end. A thread of their own frees them instead while the
// new file is written; the old file stays whole on the disk. Below this size,
// or with one processor, the thread costs more than it saves.
constexpr off_t kDropOld = 4 << 20;

void *dropCache(void *arg) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return nullptr;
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
  // malloc gives a block this large a mapping of its own, so advice on its
  // whole pages touches nothing else, and realloc moves and grows it as one
  // mapping.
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
    closedFd[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (closedFd[fd]) open("/dev/null", O_RDWR);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool closedAtStart(int fd) {
  return fd >= 0 && fd <= 2 && closedFd[fd];
}

bool closedAtStart(int fd, const char *fname) {
  if (!closedAtStart(fd)) return false;
  Chain chain;
  return follow(fname, chain, true) && chain.stream == fd;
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

// A standard stream closed at the start is no stream at all, whatever the
// program meant to do with it, and by whatever name it was given.
int readError(const char *fname, const char *format) {
  if (fname ? closedAtStart(0, fname) : closedFd[0]) {
    return fail("standard input is closed\n");
  }
  return fail(format, fname ? fname : "standard input");
}

void sayWhyOutputsFail() {
  sayWhy = true;
}

int writeError(const char *fname, const char *format) {
  const int error = errno;  // before the checks below change it
  if (fname ? closedAtStart(1, fname) : closedFd[1]) {
    return fail("standard output is closed\n");
  }
  if (!fname) format = "error writing standard output\n";
  if (!sayWhy || !error) return fail(format, fname);
  // The reason goes before the format's closing newline, in one message.
  const int n = std::snprintf(nullptr, 0, format, fname);
  char *text = n > 0 ? static_cast<char *>(std::malloc(static_cast<std::size_t>(n) + 1)) : nullptr;
  if (!text) return fail(format, fname);
  std::snprintf(text, static_cast<std::size_t>(n) + 1, format, fname);
  if (text[n - 1] == '\n') text[n - 1] = '\0';
  fail("%s: %s\n", text, std::strerror(error));
  std::free(text);
  return kFailure;
}

std::size_t processors() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

bool Input::open(const char *fname) {
  close();
  named_ = fname != nullptr;
  if (named_ ? closedAtStart(0, fname) : closedFd[0]) {
    errno = EBADF;
    return false;
  }
  str_ = named_ ? std::fopen(fname, "r") : stdin;
  if (!str_) return false;
  if (!named_) {
    widenPipe(0);
    return true;
  }
  struct stat st;
  std::size_t buffer = kBufferSize;
  if (fstat(fileno(str_), &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = st.st_size;
    // Read from start to end: a wider read-ahead.
    posix_fadvise(fileno(str_), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file needs no more than its size.
    buffer = std::min<std::size_t>(buffer, std::max<std::size_t>(4096, size_ + 1));
  } else {
    widenPipe(fileno(str_));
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
  return openAs(fname, false);
}

bool Output::openHidden(const char *fname) {
  return fname && openAs(fname, true);
}

bool Output::openAs(const char *fname, bool hiddenOnly) {
  discard();
  name_ = fname;
  named_ = fname != nullptr;
  if (!named_) {
    if (closedFd[1]) {
      errno = EBADF;
      return false;
    }
    str_ = stdout;
    widenPipe(1);
    return true;
  }
  if (!*fname) {
    errno = ENOENT;  // as fopen("", "w") says
    return false;
  }
  if (!openNamed(fname, hiddenOnly)) {
    const int error = errno;
    discard();
    errno = error;
    return false;
  }
  if (!hidden()) widenPipe(fileno(str_));
  giveBuffer(str_, buf_, kBufferSize);
  errno = 0;
  return true;
}

// The steps of open() for a named file. On every failure, what they made or
// opened is released and errno says why.
bool Output::openNamed(const char *fname, bool hiddenOnly) {
  // Writes the file in place, as "w" does; or fails, where only a hidden
  // file was asked for.
  auto direct = [&] { return !hiddenOnly && (str_ = std::fopen(fname, "w")) != nullptr; };
  Chain chain;
  if (!follow(fname, chain, closedFd[1])) return false;
  // Under /dev and /proc nothing is made or replaced: what is there is
  // written in place, as "w" writes it, and what is not there is not made.
  // Standard output closed at the start is no stream by any name.
  if (chain.reserved) {
    if (chain.stream == 1 && closedFd[1]) {
      errno = EBADF;
      return false;
    }
    return !hiddenOnly && inPlace(fname);
  }
  const char *path = chain.last.get();
  // The kernel's walk, with its protections of links in sticky folders,
  // finds the file; the name is used only if it leads to the same one.
  struct stat st, at;
  Fd found(::open(fname, O_PATH | O_CLOEXEC));
  const bool exists = static_cast<bool>(found);
  if (!exists && errno != ENOENT) return false;
  const bool same = exists && fstat(found.get(), &st) == 0 && lstat(path, &at) == 0 &&
                    st.st_dev == at.st_dev && st.st_ino == at.st_ino;
  found.reset();
  if (exists && (!same || !S_ISREG(st.st_mode) || st.st_nlink != 1)) return direct();
  // An existing file is opened as "w" opens it, short of emptying it, so
  // that whatever would refuse "w" refuses this: its mode, a read-only file
  // system, protected_regular in a sticky folder.
  Fd old;
  if (exists) {
    old.reset(::open(fname, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!old) return false;
    struct stat now;
    if (fstat(old.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      return direct();
    }
  }
  // In a sticky folder only the owner of a file or of the folder may replace
  // it; another user's file there is written in place, as "w" writes it.
  const Text folder(besides(path, ".", 1));
  if (!folder) return false;
  struct stat dir;
  const uid_t me = geteuid();
  if (exists && me != 0 && st.st_uid != me && stat(folder.get(), &dir) == 0 &&
      (dir.st_mode & S_ISVTX) && dir.st_uid != me) {
    return direct();
  }
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  if (!*base) {
    errno = EISDIR;
    return false;
  }
  // The new file, hidden beside the old one. Where nothing may be made there,
  // or nothing made could take the name (append-only), the file is written as
  // "w" writes it; see folderForbids.
  if (keepsItsNames(folder.get())) return direct();
  Making making(temp_);
  temp_.dir = ::open(folder.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Fd fd(temp_.dir < 0 ? -1 : makeHidden(base, temp_));
  if (!fd) return folderForbids(errno) && direct();
  replaces_ = exists;
  const bool given =
      exists ? keepWhatTheOldHad(fd.get(), old.get(), st) : giveNewFileMode(fd.get(), folder.get());
  if (!given || !(str_ = fdopen(fd.get(), "w"))) return false;
  fd.release();
  making.keep();
  // The target's name, relative to the folder.
  std::memmove(chain.last.get(), base, std::strlen(base) + 1);
  target_ = chain.last.release();
  if (old) dropOldCache(old.release(), st.st_size);
  return true;
}

// A name under /dev or /proc, opened as "w" opens it but never made.
bool Output::inPlace(const char *fname) {
  Fd fd(::open(fname, O_WRONLY | O_TRUNC));
  if (!fd || !(str_ = fdopen(fd.get(), "w"))) return false;
  fd.release();
  return true;
}

// Takes old, the file to be replaced.
void Output::dropOldCache(int old, std::int64_t size) {
  if (size >= kDropOld && processors() > 1) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    dropping_ = pthread_create(&dropper_, &attr, dropCache,
                               reinterpret_cast<void *>(static_cast<std::intptr_t>(old))) == 0;
    pthread_attr_destroy(&attr);
    if (dropping_) return;
  }
  ::close(old);
}

void Output::joinDropper() {
  if (dropping_) pthread_join(dropper_, nullptr);
  dropping_ = false;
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
  joinDropper();
  if (ok && temp_.name &&
      (putInPlace(temp_, target_) || (errno == EPERM && copyInPlace(temp_, target_)))) {
    // In place now: nothing of it is left to remove.
    dropPending(&temp_);
    std::free(temp_.name);
    temp_.name = nullptr;
  } else if (temp_.name) {
    ok = false;
  }
  discard();
  return ok;
}

int Output::finish(int writeResult, const char *format) {
  if (writeResult != 0 || !commit()) {
    const int error = errno;  // the write's, the close's or the rename's
    discard();
    errno = error;
    return writeError(name_, format);
  }
  return 0;
}

void Output::discard() {
  joinDropper();
  if (str_ && named_) std::fclose(str_);
  str_ = nullptr;
  forget(temp_);
  std::free(target_);
  std::free(buf_);
  target_ = buf_ = nullptr;
  replaces_ = false;
}

}  // namespace kel
