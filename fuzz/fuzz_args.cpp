// The numeric-argument scan against sscanf's "%x" and "%d": "0x" then hexadecimal,
// otherwise signed decimal, refused when out of its 32-bit range.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kelcli.h"

namespace {

bool reference(const char *text, uint32_t &v) {
  errno = 0;
  if (text[0] == '0' && text[1] == 'x') {
    const char *q = text + 2;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
    unsigned long long x;
    if (std::sscanf(text + 2, "%llx", &x) != 1) return false;
    unsigned long long mag = *q == '-' ? 0ull - x : x;
    if (errno == ERANGE || mag > 0xFFFFFFFFull) return false;
    v = static_cast<uint32_t>(x);
    return true;
  }
  long long x;
  if (std::sscanf(text, "%lld", &x) != 1 || errno == ERANGE || x < INT32_MIN || x > INT32_MAX) {
    return false;
  }
  v = static_cast<uint32_t>(static_cast<int32_t>(x));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // an argument ends at its first NUL
  uint32_t want = 0, got = 0;
  bool wantOk = reference(text.c_str(), want);
  bool gotOk = kel::scanNumber(text.c_str(), got);
  if (wantOk != gotOk || (gotOk && want != got)) std::abort();
  return 0;
}
