// An input's bytes in memory: a named regular file mapped, anything else
// read, with the guard that turns a mapped file's lost page into the failed
// read it stands for.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A file that shrinks under its mapping, or a disk that cannot give back a
// page of it, raises SIGBUS where a read would have failed. While an input
// is mapped that signal ends the run as the failed read does: its message
// and status 255. Nothing is written then, as the programs release their
// input before they open their output. One input is mapped at a time.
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
    _exit(kFailure & 0xFF);
  }
  // Another fault, which the action before handles.
  sigaction(sig, &guard.before, nullptr);
  raise(sig);
}

// Ends the run as a failed read of fname when a page of the n bytes at p
// is lost; false when another input is guarded or the handler cannot be set.
bool guardMapping(const unsigned char *p, std::size_t n, const char *fname) {
  if (guard.from) return false;
  guard.message = std::string(name()) + ": " + describe(fault(Fault::readError), fname) + "\n";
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

// Gives SIGBUS back to the action before, once the input at p is unmapped.
void unguardMapping(const unsigned char *p) {
  if (guard.from != reinterpret_cast<std::uintptr_t>(p)) return;
  sigaction(SIGBUS, &guard.before, nullptr);
  guard.from = guard.to = 0;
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
  if (!in.open(fname)) return fault(Fault::cannotOpen);
  // A named file's size, 0 for none.
  const std::size_t size = in.regular() && static_cast<unsigned long long>(in.size()) < SIZE_MAX
                               ? static_cast<std::size_t>(in.size())
                               : 0;
  // Its pages are in memory already: mapped, they are neither cleared nor
  // copied. Private and writable, as libelf maps a file itself, so that
  // nothing done to the bytes can reach the file.
  if (size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(in.get()), 0);
    auto *bytes = static_cast<unsigned char *>(p);
    if (p != MAP_FAILED && guardMapping(bytes, size, fname)) {
      input = Buffer(bytes, size, Buffer::Held::mapped);
      return {};
    }
    if (p != MAP_FAILED) munmap(p, size);
  }
  // Otherwise read into memory that is not cleared first. A file's own size,
  // and a byte more to meet its end, saves regrowing.
  std::size_t cap = size ? size + 1 : Input::kBufferSize, len = 0;
  auto *data = static_cast<unsigned char *>(std::malloc(cap));
  for (;;) {
    if (data && len == cap) {
      void *grown = cap <= SIZE_MAX / 2 ? std::realloc(data, 2 * cap) : nullptr;
      if (!grown) std::free(data);
      data = static_cast<unsigned char *>(grown);
      cap *= 2;
    }
    if (!data) break;
    const std::size_t got = std::fread(data + len, 1, cap - len, in.get());
    len += got;
    if (got == 0) break;
  }
  Buffer read(data, len, Buffer::Held::heap);
  // Memory that runs out stops the read as a failed one would.
  if (!in.close() || !data) return fault(Fault::readError);
  input = std::move(read);
  return {};
}

}  // namespace image
}  // namespace kel
