// What some tests need of the machine beyond a folder: a small ext4 of their
// own on a loop device, and a kernel setting changed for a while. Each says
// why it cannot be had, for the test to skip with the reason, and puts back
// what it changed.
#ifndef KEL_TESTS_MACHINE_H
#define KEL_TESTS_MACHINE_H

#include <string>
#include <vector>

namespace kt {

// A fresh ext4 of size bytes in the image file image, made by mkfs.ext4 with
// its default options and any given, and mounted on mountPoint (made if need
// be) through a loop device. At the end it is unmounted and the device freed.
// Needs root. Where it can, it mounts in a mount namespace of the test
// process's own, so that a test killed on its way leaves no mount behind.
class LoopExt4 {
 public:
  LoopExt4(const std::string &image, const std::string &mountPoint, std::size_t size,
           const std::vector<std::string> &mkfsOptions = {});
  ~LoopExt4();
  LoopExt4(const LoopExt4 &) = delete;
  LoopExt4 &operator=(const LoopExt4 &) = delete;

  // Empty when mounted; else why not.
  const std::string &unavailable() const { return why_; }
  const std::string &path() const { return mount_; }
  const std::string &image() const { return image_; }
  // Writes out everything the file system holds, as sync does.
  void sync() const;

 private:
  std::string image_, mount_, why_;
  bool mounted_ = false;
};

// /proc/sys/<name> set to value until the end, then put back. Tests that set
// the same setting wait for each other.
class Sysctl {
 public:
  Sysctl(const std::string &name, const std::string &value);
  ~Sysctl();
  Sysctl(const Sysctl &) = delete;
  Sysctl &operator=(const Sysctl &) = delete;

  const std::string &unavailable() const { return why_; }

 private:
  std::string path_, old_, why_;
  int lock_ = -1;
};

// Until the end, /dev is a tmpfs of the test's own, in a mount namespace of
// the test process's own. It holds the nodes a run needs (null, zero, full,
// random, urandom, tty) and the links stdin, stdout, stderr and fd. A test
// may change them, as a faulty program may, without touching the machine's
// /dev. The namespace, and the tmpfs with it, end with the process however it
// ends. Needs root, and /dev a mount point.
class PrivateDev {
 public:
  PrivateDev();
  ~PrivateDev();
  PrivateDev(const PrivateDev &) = delete;
  PrivateDev &operator=(const PrivateDev &) = delete;

  const std::string &unavailable() const { return why_; }
  // Every entry of /dev, a line each: its name, type, link target or device
  // numbers, and inode, so that a change of any shows.
  std::vector<std::string> entries() const;

 private:
  std::string why_;
  bool mounted_ = false;
};

// The folder at path append-only (chattr +a) until the end: names may be
// added to it, none replaced or removed. Needs root, and a file system that
// keeps the flag.
class AppendOnly {
 public:
  explicit AppendOnly(const std::string &path);
  ~AppendOnly();
  AppendOnly(const AppendOnly &) = delete;
  AppendOnly &operator=(const AppendOnly &) = delete;

  const std::string &unavailable() const { return why_; }

 private:
  std::string path_, why_;
  int flags_ = 0;
  bool set_ = false;
};

// Fills the file system that folder is on: every block, then every entry the
// folder can take, so that no file can be made in it, however short its name.
void fillUp(const std::string &folder);
// Uses up the inodes of the file system that folder is on.
void useUpInodes(const std::string &folder);

}  // namespace kt

#endif
