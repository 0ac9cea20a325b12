/*
 * Takes hold of something of the machine's for a test and gives it back afterwards. Each
 * constructor works in steps and stops at the first that fails, leaving the reason in why_; a
 * flag, an open descriptor or a saved value then tells the destructor how much there is to undo.
 * LoopExt4 and PrivateDev share one mount namespace, entered by whichever first needs it and kept
 * until the process ends. The functions that exhaust a file system stand apart: they leave their
 * files where they are.
 */
#include "machine.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace fs = std::filesystem;

namespace kt {

namespace {

// Moves the test process into a mount namespace of its own, once, whose
// mounts under path reach no other namespace; false where they still would
// (path's mount cannot be made private: in a chroot, "/" is no mount point).
bool ownMounts(const char *path) {
  // Set only once unshare has succeeded, so a failed attempt is tried again at the next call.
  static bool moved = false;
  if (!moved) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    moved = true;
  }
  // A new namespace starts with copies of the old mounts, and shared ones would still pass new
  // mounts on to their peers. This runs on every call because callers name different paths.
  return mount(nullptr, path, nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

LoopExt4::LoopExt4(const std::string &image, const std::string &mountPoint, std::size_t size,
                   const std::vector<std::string> &mkfsOptions)
    : image_(image), mount_(mountPoint) {
  if (geteuid() != 0) {
    why_ = "needs root to mount a loop device";
    return;
  }
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // ftruncate sets the size without writing data, so the image takes up disk space only as it is
  // used.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    why_ = "cannot make the image " + image + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  // -F makes mkfs.ext4 accept a regular file in place of a block device.
  std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F"};
  mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
  mkfs.push_back(image);
  std::string said;
  const int made = command(mkfs, nullptr, &said);
  if (made != 0) {
    why_ = made == 127 ? "mkfs.ext4 is not installed" : "mkfs.ext4 failed: " + said;
    return;
  }
  std::error_code ec;
  fs::create_directories(mountPoint, ec);
  // The result is ignored on purpose: without a private namespace the mount still works, and the
  // destructor removes it.
  ownMounts("/");
  if (command({"mount", "-o", "loop", image, mountPoint}, nullptr, &said) != 0) {
    why_ = "cannot mount a loop device here: " + said;
    return;
  }
  mounted_ = true;
}

LoopExt4::~LoopExt4() {
  if (!mounted_) return;
  // A program still ending may hold it for a moment.
  if (command({"umount", mount_}) != 0) command({"umount", "-l", mount_});
}

// syncfs reaches only the file system that holds the descriptor, so the machine's other disks are
// not flushed.
void LoopExt4::sync() const {
  const int fd = open(mount_.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

Sysctl::Sysctl(const std::string &name, const std::string &value) : path_("/proc/sys/" + name) {
  // The setting itself is the lock, so that nothing is left behind.
  lock_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // Waits until any other holder closes its descriptor. The old value is read only after this, or
  // it could be another test's temporary one.
  if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
    why_ = "cannot lock " + path_ + ": " + std::strerror(errno);
    return;
  }
  std::ifstream in(path_);
  if (!std::getline(in, old_)) {
    why_ = "cannot read " + path_;
    return;
  }
  std::ofstream out(path_);
  out << value << '\n';
  // The value sits in the stream's buffer until now, so a refusal by the kernel shows only after
  // closing.
  out.close();
  if (!out) {
    why_ = "cannot set " + path_ + " (needs root outside a container)";
    // An empty old_ tells the destructor that there is nothing to put back.
    old_.clear();
  }
}

Sysctl::~Sysctl() {
  // Restored before the lock is released, so that the next waiting test reads the true old value.
  if (!old_.empty()) {
    std::ofstream out(path_);
    out << old_ << '\n';
  }
  if (lock_ >= 0) close(lock_);
}

PrivateDev::PrivateDev() {
  if (geteuid() != 0) {
    why_ = "needs root to mount a /dev of its own";
    return;
  }
  if (!ownMounts("/dev")) {
    why_ = std::string("cannot make /dev private to the test: ") + std::strerror(errno);
    return;
  }
  // MS_NODEV is left out, as device nodes would not open under it.
  if (mount("kel-dev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=1m") != 0) {
    why_ = std::string("cannot mount a tmpfs on /dev: ") + std::strerror(errno);
    return;
  }
  // Set before the nodes are made, so that a failure among them still gets the tmpfs unmounted.
  mounted_ = true;
  const struct {
    const char *name;
    unsigned major, minor;
  } nodes[] = {{"null", 1, 3},   {"zero", 1, 5},    {"full", 1, 7},
               {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
  for (const auto &n : nodes) {
    const std::string path = std::string("/dev/") + n.name;
    // mknod's mode is cut by the umask; chmod then sets it in full.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0 ||
        chmod(path.c_str(), 0666) != 0) {
      why_ = "cannot make " + path + ": " + std::strerror(errno);
      return;
    }
  }
  const char *const links[][2] = {{"fd", "/proc/self/fd"},
                                  {"stdin", "/proc/self/fd/0"},
                                  {"stdout", "/proc/self/fd/1"},
                                  {"stderr", "/proc/self/fd/2"}};
  for (const auto &l : links) {
    if (symlink(l[1], (std::string("/dev/") + l[0]).c_str()) != 0) {
      why_ = std::string("cannot link /dev/") + l[0] + ": " + std::strerror(errno);
      return;
    }
  }
}

PrivateDev::~PrivateDev() {
  // Detaching works even while some process still has a file in /dev open.
  if (mounted_) umount2("/dev", MNT_DETACH);
}

std::vector<std::string> PrivateDev::entries() const {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/dev", ec)) {
    struct stat st;
    // lstat describes a link itself, not its target.
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << e.path().filename().string() << " mode " << std::oct << st.st_mode << std::dec;
    if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(e.path(), ec).string();
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      line << " " << major(st.st_rdev) << ":" << minor(st.st_rdev);
    }
    line << " size " << st.st_size << " inode " << st.st_ino;
    r.push_back(line.str());
  }
  // A folder is listed in no fixed order; sorting lets two listings be compared.
  std::sort(r.begin(), r.end());
  return r;
}

namespace {

// The call replaces the whole set of flags, so callers pass those to keep as well.
bool setFlags(const std::string &path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

}  // namespace

AppendOnly::AppendOnly(const std::string &path) : path_(path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags_) != 0) {
    why_ = "cannot read the flags of " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  if (!setFlags(path, flags_ | FS_APPEND_FL)) {
    why_ = "cannot make " + path + " append-only: " + std::strerror(errno);
    return;
  }
  set_ = true;
}

AppendOnly::~AppendOnly() {
  // Puts back the flags as first read, so a folder that was append-only before stays so.
  if (set_) setFlags(path_, flags_);
}

namespace {

// Makes files named by name(i) in folder until the file system refuses one.
template <typename Name>
void makeUntilRefused(const std::string &folder, Name name) {
  for (int i = 0; i < 1000000; ++i) {
    const int fd = open((folder + "/" + name(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      // A name left by an earlier round is passed over; any other error ends the round.
      if (errno == EEXIST) continue;
      return;
    }
    close(fd);
  }
}

}  // namespace

void fillUp(const std::string &folder) {
  const int fd = open((folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    static const char kZeros[4096] = {};
    // A write may be cut short near the end, so this goes on until nothing more is taken.
    while (write(fd, kZeros, sizeof kZeros) > 0) {
    }
    close(fd);
  }
  // Then names, long ones first, until even one of a single letter has no
  // room left in the folder's blocks.
  for (std::size_t len : {200, 60, 20, 8, 1}) {
    // With len 8, 12 becomes "ffffff12"; a number already that long is used as it is.
    makeUntilRefused(folder, [len](int i) {
      std::string n = std::to_string(i);
      return n.size() >= len ? n : std::string(len - n.size(), 'f') + n;
    });
  }
}

void useUpInodes(const std::string &folder) {
  // The files stay empty, so they need inodes but no data blocks of their own.
  makeUntilRefused(folder, [](int i) { return "i" + std::to_string(i); });
}

}  // namespace kt
