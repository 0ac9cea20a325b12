// An input's bytes in memory: a named regular file mapped (an ELF file with
// its headers made the mapping's own), anything else read. A guard turns a
// lost page of the mapping into the failed read it stands for.
#include <elf.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "internal.h"
#include "kelio.h"

namespace kel {
namespace image {

namespace {

// A file that shrinks under its mapping, or a disk that cannot give back one
// of its pages, raises SIGBUS where a read would have failed. While an input
// is mapped, that signal ends the run as a failed read does: the message,
// status 255, and a named output being written removed, the file it would
// replace untouched. Only one input is guarded at a time.
struct MappingGuard {
  std::uintptr_t from = 0, to = 0;
  std::string message;
  struct sigaction before;
} guard;

extern "C" void inputLost(int sig, siginfo_t *info, void *) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (at >= guard.from && at < guard.to) {
    if (write(STDERR_FILENO, guard.message.data(), guard.message.size()) < 0) {
      // Nothing more to tell.
    }
    removePendingOutputs();
    _exit(kFailure & 0xFF);
  }
  // Not the input's fault: the action before handles it.
  sigaction(sig, &guard.before, nullptr);
  raise(sig);
}

// From now on a lost page of the n bytes at p ends the run as a failed read
// of fname. False when another input is guarded or the handler cannot be set.
bool guardMapping(const unsigned char *p, std::size_t n, const char *fname) {
  if (guard.from) return false;
  Fault lost = fault(Fault::readError);
  lost.error = EIO;
  guard.message = std::string(name()) + ": " + describe(lost, fname) + "\n";
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = inputLost;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  guard.from = reinterpret_cast<std::uintptr_t>(p);
  guard.to = guard.from + n;
  if (sigaction(SIGBUS, &sa, &guard.before) == 0) return true;
  guard.from = guard.to = 0;
  return false;
}

// Gives SIGBUS back to the action before; called as the input at p is
// unmapped.
void unguardMapping(const unsigned char *p) {
  if (guard.from != reinterpret_cast<std::uintptr_t>(p)) return;
  sigaction(SIGBUS, &guard.before, nullptr);
  guard.from = guard.to = 0;
}

}  // namespace

bool isElf(const unsigned char *data, std::size_t size) {
  return size >= 4 && std::memcmp(data, ELFMAG, SELFMAG) == 0;
}

namespace {

// Copies the pages that hold the file's bytes [at, at + n), cut at the
// file's end, into the mapping's own.
bool ownPages(unsigned char *data, std::size_t size, std::uint64_t at, std::uint64_t n) {
  if (at >= size || n == 0) return true;
  n = std::min<std::uint64_t>(n, size - at);
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t from = at & ~(page - 1), to = at + n;
  return madvise(data + from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  return false;
#endif
}

// The file-header fields that lead libelf to the other headers, for either
// class.
struct Layout {
  std::uint64_t phoff, shoff;
  std::uint32_t phentsize, phnum, shentsize, shnum, shstrndx;
};

template <typename Ehdr>
Layout layoutOf(const unsigned char *data) {
  Ehdr eh;
  std::memcpy(&eh, data, sizeof eh);
  return {eh.e_phoff,     eh.e_shoff, eh.e_phentsize, eh.e_phnum,
          eh.e_shentsize, eh.e_shnum, eh.e_shstrndx};
}

// A section header's offset, size, link and info, of either class.
template <typename Shdr>
void sectionOf(const unsigned char *p, std::uint64_t &offset, std::uint64_t &size,
               std::uint32_t &link, std::uint32_t &info) {
  Shdr sh;
  std::memcpy(&sh, p, sizeof sh);
  offset = sh.sh_offset;
  size = sh.sh_size;
  link = sh.sh_link;
  info = sh.sh_info;
}

}  // namespace

bool ownElfHeaders(unsigned char *data, std::size_t size) {
  const bool elf64 = size > EI_CLASS && data[EI_CLASS] == ELFCLASS64;
  const std::size_t ehsize = elf64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (!ownPages(data, size, 0, ehsize)) return false;
  // Too short for its header: libelf reads no more of it.
  if (size < ehsize) return true;
  Layout l = elf64 ? layoutOf<Elf64_Ehdr>(data) : layoutOf<Elf32_Ehdr>(data);
  auto section = [&](std::uint64_t k, std::uint64_t &offset, std::uint64_t &bytes,
                     std::uint32_t &link, std::uint32_t &info) {
    const std::uint64_t at = l.shoff + k * l.shentsize;
    const std::size_t need = elf64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    if (l.shentsize < need || at > size || size - at < need) return false;
    if (elf64) {
      sectionOf<Elf64_Shdr>(data + at, offset, bytes, link, info);
    } else {
      sectionOf<Elf32_Shdr>(data + at, offset, bytes, link, info);
    }
    return true;
  };
  // Counts too large for the file header stand in the first section header.
  std::uint64_t offset = 0, bytes = 0, shnum = l.shnum, phnum = l.phnum, shstrndx = l.shstrndx;
  std::uint32_t link = 0, info = 0;
  if (l.shoff && !ownPages(data, size, l.shoff, l.shentsize)) return false;
  if (l.shoff && section(0, offset, bytes, link, info)) {
    if (l.shnum == 0) shnum = bytes;
    if (l.phnum == PN_XNUM) phnum = info;
    if (l.shstrndx == SHN_XINDEX) shstrndx = link;
  }
  // No table has more entries than the file has bytes; the cap keeps the
  // products below from overflowing.
  phnum = std::min<std::uint64_t>(phnum, size);
  shnum = std::min<std::uint64_t>(shnum, size);
  if (!ownPages(data, size, l.phoff, phnum * l.phentsize)) return false;
  if (l.shoff && !ownPages(data, size, l.shoff, shnum * l.shentsize)) return false;
  if (l.shoff && shstrndx < shnum && section(shstrndx, offset, bytes, link, info)) {
    return ownPages(data, size, offset, bytes);
  }
  return true;
}

namespace {

// Makes an ELF file's headers the mapping's own, as libelf needs them. False
// where the system cannot, and the file is then read into memory instead.
bool ownCopy(unsigned char *bytes, std::size_t size) {
  return !isElf(bytes, size) || ownElfHeaders(bytes, size);
}

}  // namespace

Buffer &Buffer::operator=(Buffer &&other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    held_ = std::exchange(other.held_, Held::lent);
  }
  return *this;
}

void Buffer::release() {
  if (held_ == Held::heap) std::free(data_);
  if (held_ == Held::mapped) {
    unguardMapping(data_);
    munmap(data_, size_);
  }
  data_ = nullptr;
  size_ = 0;
  held_ = Held::lent;
}

Fault readAll(const char *fname, Buffer &input) {
  input = Buffer();
  Input in;
  if (!in.open(fname)) {
    Fault f = fault(Fault::cannotOpen);
    f.error = errno;
    return f;
  }
  // 0 for an input that is not a regular file.
  const std::size_t size = in.regular() && static_cast<unsigned long long>(in.size()) < SIZE_MAX
                               ? static_cast<std::size_t>(in.size())
                               : 0;
  // Mapped, the file's pages are neither cleared nor copied. The mapping is
  // private and writable, as libelf maps a file itself: nothing written to
  // the bytes reaches the file.
  if (size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(in.get()), 0);
    auto *bytes = static_cast<unsigned char *>(p);
    if (p != MAP_FAILED && ownCopy(bytes, size) && guardMapping(bytes, size, fname)) {
      input = Buffer(bytes, size, Buffer::Held::mapped);
      return {};
    }
    if (p != MAP_FAILED) munmap(p, size);
  }
  // Otherwise the input is read into memory that is not cleared first. A
  // regular file's size, plus a byte to meet its end, saves regrowing.
  std::size_t cap = size ? size + 1 : Input::kBufferSize, len = 0;
  auto *data = static_cast<unsigned char *>(std::malloc(cap));
  int error = 0;
  for (;;) {
    if (data && len == cap) {
      void *grown = cap <= SIZE_MAX / 2 ? std::realloc(data, 2 * cap) : nullptr;
      if (!grown) std::free(data);
      data = static_cast<unsigned char *>(grown);
      cap *= 2;
    }
    if (!data) break;
    errno = 0;
    const std::size_t got = std::fread(data + len, 1, cap - len, in.get());
    len += got;
    if (got == 0) {
      error = errno;
      break;
    }
  }
  Buffer read(data, len, Buffer::Held::heap);
  if (!in.close()) {
    Fault f = fault(Fault::readError);
    f.error = error ? error : EIO;
    return f;
  }
  if (!data) return fault(Fault::outOfMemory);
  input = std::move(read);
  return {};
}

Fault readDataFile(const char *fname, Words &words, int &nwords, std::uint32_t &addr) {
  Input in;
  if (!in.open(fname)) {
    Fault f = fault(Fault::cannotOpen);
    f.error = errno;
    return f;
  }
  errno = 0;
  words = Words(readKelFile(in, &nwords, &addr));
  const int error = errno;
  if (!in.close()) {
    Fault f = fault(Fault::dataReadError);
    f.error = error ? error : EIO;
    words.reset();
    return f;
  }
  if (words) return {};
  return fault(error == ENOMEM ? Fault::outOfMemory : Fault::notDataFile);
}

}  // namespace image
}  // namespace kel
