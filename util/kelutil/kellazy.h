// A shared library that only some runs need, opened by the first of them
// rather than by the dynamic loader at every start, where each library costs
// about a tenth of a run on a few words. Linked whole (KEL_STATIC), the
// programs call such a library directly and leave this unused.
#ifndef KELLAZY_H
#define KELLAZY_H

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace kel {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char *soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary &) = delete;
  LazyLibrary &operator=(const LazyLibrary &) = delete;

  // Opens the library the first time and keeps it for the run; false, with
  // why() the system's reason, when it cannot be opened.
  bool open() {
    if (!handle_ && why_.empty()) {
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (!handle_) why_ = reason();
    }
    return handle_ != nullptr;
  }
  // The open library's function name, of the type its header declares;
  // false, with why() saying so, when the library has none of that name.
  template <typename F>
  bool find(const char *name, F *&f) {
    void *p = dlsym(handle_, name);
    if (!p) {
      why_ = reason();
      return false;
    }
    // A function's address as dlsym gives it, copied rather than cast:
    // C++ leaves the cast between object and function pointers to the
    // compiler.
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    std::memcpy(&f, &p, sizeof f);
    return true;
  }
  const std::string &why() const { return why_; }

 private:
  static std::string reason() {
    const char *e = dlerror();
    return e ? e : "the system gives no reason";
  }

  const char *soname_;
  void *handle_ = nullptr;
  std::string why_;
};

}  // namespace kel

#endif
