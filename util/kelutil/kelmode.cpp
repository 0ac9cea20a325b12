#include "kelmode.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kel {

namespace {

// 0666 under the umask: what a new file gets where no default ACL rules.
mode_t umaskedMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// An ACL as its extended attribute holds it: a 4-byte version, then 8-byte
// entries of a tag, permission bits and an id, all little-endian.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
enum AclTag : unsigned {
  userObj = 1,
  user = 2,
  groupObj = 4,
  group = 8,
  mask = 0x10,
  other = 0x20
};

unsigned le16(const unsigned char *p) {
  return p[0] | unsigned{p[1]} << 8;
}

// What the kernel gives a new file of mode 0666 in a folder whose default ACL
// is acl[0..n): acl is turned into the file's ACL in place, and *mode set to
// its permission bits. True when the ACL says more than the mode does (named
// entries or a mask).
bool inheritAcl(unsigned char *acl, std::size_t n, mode_t *mode) {
  unsigned m = 0666;
  unsigned char *groupEntry = nullptr, *maskEntry = nullptr;
  bool more = false;
  for (std::size_t at = kAclHeader; at + kAclEntry <= n; at += kAclEntry) {
    unsigned char *e = acl + at;
    const unsigned perm = le16(e + 2);
    unsigned kept = perm;
    switch (le16(e)) {
      case userObj:
        kept = perm & (m >> 6);
        m &= (kept << 6) | 077;
        break;
      case other:
        kept = perm & m & 7;
        m &= kept | 0770;
        break;
      case groupObj:
        groupEntry = e;
        break;
      case mask:
        maskEntry = e;
        more = true;
        break;
      default:
        more = true;
    }
    e[2] = static_cast<unsigned char>(kept);
    e[3] = 0;
  }
  if (unsigned char *g = maskEntry ? maskEntry : groupEntry) {
    const unsigned kept = le16(g + 2) & (m >> 3) & 7;
    m &= (kept << 3) | 0707;
    g[2] = static_cast<unsigned char>(kept);
  }
  *mode = m;
  return more;
}

// An extended attribute of a file (fd >= 0) or of the file at path: a
// fresh buffer and its size, or null (none, unsupported, no memory).
unsigned char *attribute(int fd, const char *path, const char *name, std::size_t &size) {
  for (int tries = 0; tries < 4; ++tries) {
    ssize_t n = fd >= 0 ? fgetxattr(fd, name, nullptr, 0) : getxattr(path, name, nullptr, 0);
    if (n <= 0) return nullptr;
    auto *v = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(n)));
    if (!v) return nullptr;
    ssize_t got = fd >= 0 ? fgetxattr(fd, name, v, static_cast<std::size_t>(n))
                          : getxattr(path, name, v, static_cast<std::size_t>(n));
    if (got >= 0) {
      size = static_cast<std::size_t>(got);
      return v;
    }
    std::free(v);
    if (errno != ERANGE) return nullptr;  // ERANGE: it grew in between
  }
  return nullptr;
}

}  // namespace

bool giveNewFileMode(int fd, const char *folder) {
  std::size_t n = 0;
  unsigned char *acl = attribute(-1, folder, kDefaultAcl, n);
  mode_t mode = umaskedMode();
  bool ok = true;
  if (acl && n >= kAclHeader && inheritAcl(acl, n, &mode)) {
    ok = fsetxattr(fd, kAccessAcl, acl, n, 0) == 0;
  } else if (!acl && errno == ENOMEM) {
    ok = false;
  }
  std::free(acl);
  return ok && fchmod(fd, mode) == 0;
}

// Where the owner cannot be given, the file becomes the writer's, as an
// editor's save makes it. The mode comes last: a change of owner can clear
// its set-id bits.
bool keepWhatTheOldHad(int fd, int old, const struct stat &st) {
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Neither owner nor group could be kept: the file stays the writer's.
  }
  bool ok = true;
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t len = flistxattr(old, nullptr, 0);
    if (len <= 0) break;
    auto *names = static_cast<char *>(std::malloc(static_cast<std::size_t>(len)));
    if (!names) {
      ok = false;
      break;
    }
    const ssize_t got = flistxattr(old, names, static_cast<std::size_t>(len));
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      std::size_t size = 0;
      unsigned char *value = attribute(old, nullptr, names + at, size);
      if (!value && errno == ENOMEM) ok = false;
      // One the writer may not set (a security label, a trusted one) stays
      // behind, as with any copy.
      if (value) fsetxattr(fd, names + at, value, size, 0);
      std::free(value);
    }
    std::free(names);
    if (got >= 0 || errno != ERANGE) break;
  }
  fchmod(fd, st.st_mode & 07777);
  if (!ok) errno = ENOMEM;
  return ok;
}

}  // namespace kel
