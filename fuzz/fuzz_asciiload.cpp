// asciiload's reader of the byte file against a plain reference. Line 1 is
// skipped; it and the address line are cut as fgets with a 131-byte buffer
// cuts them. The address is scanned by sscanf "%llx" from the line's third
// character. Then bytes are formed from pairs of the digits 0-9 and A-F: a
// digit followed by anything else is dropped with it, and a byte beyond the
// limit is refused. The writer turns what the reader read into the
// one-section boot table that the data-file reader reads back.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asciiload.h"
#include "kelcli.h"
#include "kelutil.h"

namespace {

using asciiload::kMaxBytes;
using asciiload::Read;

struct Ref {
  enum Outcome { ok, noAddress, range, tooMany } outcome = ok;
  uint32_t address = 0;
  std::vector<unsigned char> bytes;
};

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Ref reference(const std::string &in, uint32_t limit) {
  Ref r;
  std::size_t pos = 0;
  auto nextLine = [&]() {
    std::size_t len = 0;
    while (pos + len < in.size() && len < 130) {
      if (in[pos + len++] == '\n') break;
    }
    std::string line = in.substr(pos, len);
    pos += len;
    return line;
  };
  nextLine();
  const std::string line = nextLine();
  if (line.size() < 2) {
    r.outcome = Ref::noAddress;
    return r;
  }
  const char *p = line.c_str() + 2;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool neg = *p == '-';
  unsigned long long x;
  errno = 0;
  if (std::sscanf(line.c_str() + 2, "%llx", &x) != 1) {
    r.outcome = Ref::noAddress;
    return r;
  }
  const unsigned long long mag = neg ? 0ull - x : x;
  if (errno == ERANGE || mag > 0xFFFFFFFFull) {
    r.outcome = Ref::range;
    return r;
  }
  r.address = static_cast<uint32_t>(x);
  for (; pos < in.size(); ++pos) {
    const int high = digit(in[pos]);
    if (high < 0) continue;
    if (++pos == in.size()) break;
    const int low = digit(in[pos]);
    if (low >= 0) r.bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  if (r.bytes.size() > limit) r.outcome = Ref::tooMany;
  return r;
}

unsigned char buffer[kMaxBytes];
asciiload::ByteReader input;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  // Flags: "-swap"; a small limit in place of the real one; spaces after the
  // address line so that the reader's first 64 KiB block ends inside the
  // data, at the byte that the second byte of the input picks (seldom, as it
  // makes a run slow).
  const bool swap = data[0] & 1;
  const uint32_t limit = data[0] & 2 ? data[0] >> 3 : kMaxBytes;
  std::string in(reinterpret_cast<const char *>(data) + 2, size - 2);
  if (data[0] & 4 && (data[1] & 0xC0) == 0xC0) {
    const std::size_t edge = data[1] & 0x3F;
    std::size_t lines = 0;
    for (int k = 0; k < 2; ++k) {
      const std::size_t end = in.find('\n', lines);
      lines = std::min(end == std::string::npos ? in.size() : end + 1, lines + 130);
    }
    if (lines + edge < sizeof input.buf) in.insert(lines, sizeof input.buf - lines - edge, ' ');
  }
  const Ref want = reference(in, limit);

  std::FILE *f = fmemopen(in.empty() ? nullptr : &in[0], in.size(), "r");
  if (!f) return 0;
  input.s = f;
  input.error = false;
  input.pos = input.len = 0;
  uint32_t address = 0, count = 0;
  const Read got = asciiload::readBytes(input, buffer, limit, address, count);
  std::fclose(f);

  switch (want.outcome) {
    case Ref::noAddress:
      if (got != Read::noAddress) std::abort();
      return 0;
    case Ref::range:
      if (got != Read::addressTooWide) std::abort();
      return 0;
    case Ref::tooMany:
      if (got != Read::tooManyBytes || count != limit ||
          std::memcmp(buffer, want.bytes.data(), limit)) {
        std::abort();
      }
      return 0;
    case Ref::ok:
      break;
  }
  if (got != Read::ok || address != want.address) std::abort();
  if (count != want.bytes.size()) std::abort();
  if (count && std::memcmp(buffer, want.bytes.data(), want.bytes.size())) std::abort();

  // The boot table written for those bytes, read back by the library.
  char *text = nullptr;
  std::size_t len = 0;
  std::FILE *out = open_memstream(&text, &len);
  if (!asciiload::writeTable(out, buffer, static_cast<int>(count), address, swap)) std::abort();
  std::fclose(out);
  std::FILE *back = fmemopen(text, len, "r");
  int n;
  uint32_t addr;
  kel::Words words(readKelFile(back, &n, &addr));
  std::fclose(back);
  std::free(text);
  const std::size_t payload = (want.bytes.size() + 3) / 4;
  if (!words || addr != 0x10000 || static_cast<std::size_t>(n) != payload + 4) std::abort();
  std::vector<uint32_t> table(payload + 4, 0);
  table[0] = table[2] = want.address;
  table[1] = static_cast<uint32_t>(payload * 4);
  for (std::size_t i = 0; i < want.bytes.size(); ++i) {
    const unsigned shift = swap ? 8 * (i % 4) : 24 - 8 * (i % 4);
    table[3 + i / 4] |= uint32_t{want.bytes[i]} << shift;
  }
  if (std::memcmp(words.get(), table.data(), table.size() * 4)) std::abort();
  return 0;
}
