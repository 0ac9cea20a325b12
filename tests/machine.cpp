/*
 * Changes the machine for a test and undoes the change when the object goes away. Each constructor
 * stops at its first failed step and leaves the reason in why_, so a test must look at
 * unavailable() before it relies on the object. The destructors undo only the steps that were
 * reached, which they tell from mounted_, old_ and lock_. The two functions at the end use up a
 * file system on purpose and take the first refusal as their sign to stop, so they belong on one
 * made for the test.
 */
#include "machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace fs = std::filesystem;

namespace kt {

LoopExt4::LoopExt4(const std::string &image, const std::string &mountPoint, std::size_t size,
                   const std::vector<std::string> &mkfsOptions)
    : image_(image), mount_(mountPoint) {
  if (geteuid() != 0) {
    why_ = "needs root to mount a loop device";
    return;
  }
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The message is built before close, which may change errno.
    why_ = "cannot make the image " + image + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F"};
  mkfs.insert(mkfs.end(), mkfsOptions.begin(), mkfsOptions.end());
  mkfs.push_back(image);
  std::string said;
  const int made = command(mkfs, nullptr, &said);
  if (made != 0) {
    why_ = made == 127 ? "mkfs.ext4 is not installed" : "mkfs.ext4 failed: " + said;
    return;
  }
  // The error is not looked at, because without the folder the mount below fails and gives the
  // reason.
  std::error_code ec;
  fs::create_directories(mountPoint, ec);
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

void LoopExt4::sync() const {
  const int fd = open(mount_.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  // syncfs accepts a descriptor of any file on the file system, so the mount folder will do, and
  // other file systems are left alone.
  syncfs(fd);
  close(fd);
}

Sysctl::Sysctl(const std::string &name, const std::string &value) : path_("/proc/sys/" + name) {
  // The setting itself is the lock, so that nothing is left behind.
  lock_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // The lock must be held before the old value is read. Otherwise a test could read another test's
  // temporary value and later put that back as the original.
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
  // The stream buffers the value, so a refusal by the kernel may show only once close has flushed
  // it.
  out.close();
  if (!out) {
    why_ = "cannot set " + path_ + " (needs root outside a container)";
    // An empty old_ tells the destructor that there is nothing to put back.
    old_.clear();
  }
}

Sysctl::~Sysctl() {
  if (!old_.empty()) {
    // The inner block ends before the lock is closed, so the old value is written out before a
    // waiting test can read it.
    std::ofstream out(path_);
    out << old_ << '\n';
  }
  if (lock_ >= 0) close(lock_);
}

namespace {

// Makes files named by name(i) in folder until the file system refuses one.
template <typename Name>
void makeUntilRefused(const std::string &folder, Name name) {
  for (int i = 0; i < 1000000; ++i) {
    const int fd = open((folder + "/" + name(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      // A name left by an earlier call is passed over; any other error counts as the refusal.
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
    // A short write near the end is not a failure: the loop goes on until nothing at all can be
    // written.
    while (write(fd, kZeros, sizeof kZeros) > 0) {
    }
    close(fd);
  }
  // Then names, long ones first, until even one of a single letter has no
  // room left in the folder's blocks.
  for (std::size_t len : {200, 60, 20, 8, 1}) {
    // For i = 7 a length of 8 gives fffffff7 and a length of 1 gives 7. A number with more digits
    // than len is used whole, so names never repeat within a round.
    makeUntilRefused(folder, [len](int i) {
      std::string n = std::to_string(i);
      return n.size() >= len ? n : std::string(len - n.size(), 'f') + n;
    });
  }
}

void useUpInodes(const std::string &folder) {
  // Empty files use an inode each but no data blocks, so inodes tend to run out before space does.
  makeUntilRefused(folder, [](int i) { return "i" + std::to_string(i); });
}

}  // namespace kt
