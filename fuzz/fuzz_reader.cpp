// The data-file reader against a plain reference: lines cut as a 132-byte
// fgets buffer cuts them, numbers scanned by sscanf. Also: what the reader
// accepts, the writer writes back and the reader reads again unchanged, and
// the stream is left just after the counted lines.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcli.h"
#include "kelutil.h"

namespace {

// sscanf's "%x" in 64 bits, with the reader's bound: the number's magnitude
// must fit 32 bits.
bool refNumber(const char *&p, uint32_t &v) {
  const char *q = p;
  while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
  bool neg = *q == '-';
  unsigned long long x;
  int used = 0;
  errno = 0;
  if (std::sscanf(p, "%llx%n", &x, &used) != 1) return false;
  p += used;
  unsigned long long mag = neg ? 0ull - x : x;
  if (errno == ERANGE || mag > 0xFFFFFFFFull) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

struct Ref {
  bool ok = false;
  uint32_t addr = 0;
  std::vector<uint32_t> words;
  std::size_t used = 0;  // bytes of input taken
};

Ref reference(const std::string &in) {
  Ref r;
  std::size_t pos = 0;
  auto nextLine = [&](std::string &line) {
    if (pos >= in.size()) return false;
    std::size_t len = 0;
    while (pos + len < in.size() && len < 131) {
      if (in[pos + len++] == '\n') break;
    }
    line = in.substr(pos, len);
    pos += len;
    return true;
  };
  std::string line;
  if (!nextLine(line)) return r;
  const char *p = line.c_str();
  uint32_t field[5];
  for (auto &f : field) {
    if (!refNumber(p, f)) return r;
  }
  if (field[4] >= 0x80000000u) return r;
  for (uint32_t i = 0; i < field[4]; ++i) {
    uint32_t w;
    if (!nextLine(line) || line.size() <= 2) return r;
    p = line.c_str() + 2;
    if (!refNumber(p, w)) return r;
    r.words.push_back(w);
  }
  r.ok = true;
  r.addr = field[2];
  r.used = pos;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the stream's buffer size: a small one, so that
  // lines straddle buffer edges in every way, or a large one, which the
  // widest inner loop needs.
  std::size_t bufSize = data[0] & 0x80 ? 4096 : 1 + data[0] % 64;
  std::string in(reinterpret_cast<const char *>(data) + 1, size - 1);
  Ref want = reference(in);

  FILE *f = fmemopen(in.empty() ? nullptr : &in[0], in.size(), "r");
  if (!f) return 0;
  std::vector<char> buf(bufSize);
  setvbuf(f, buf.data(), _IOFBF, bufSize);
  int n = 7;
  uint32_t addr = 0;
  kel::Words got(readKelFile(f, &n, &addr));
  if (!got != !want.ok) std::abort();
  if (!got) {
    if (n != -1) std::abort();
    std::fclose(f);
    return 0;
  }
  if (addr != want.addr || static_cast<std::size_t>(n) != want.words.size()) std::abort();
  if (n && std::memcmp(got.get(), want.words.data(), want.words.size() * 4)) std::abort();
  std::string rest;
  for (int c; (c = std::fgetc(f)) != EOF;) rest += static_cast<char>(c);
  if (rest != in.substr(want.used)) std::abort();
  std::fclose(f);

  // Round trip through both writers.
  for (auto writer : {writeKelFile, writeKelFileUp}) {
    char *text = nullptr;
    std::size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    if (writer(out, got.get(), n, addr) != 0) std::abort();
    std::fclose(out);
    FILE *back = fmemopen(text, len, "r");
    int n2;
    uint32_t addr2;
    kel::Words again(readKelFile(back, &n2, &addr2));
    std::fclose(back);
    std::free(text);
    if (!again || n2 != n || addr2 != addr) std::abort();
    if (n && std::memcmp(again.get(), got.get(), static_cast<std::size_t>(n) * 4)) std::abort();
  }
  return 0;
}
