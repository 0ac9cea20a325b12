// A data file read as a named regular file, in parts at once on several
// threads, against the same file read as a stream: the same words, count and
// address, or the same failure. The parts are made small, so that a few
// lines make several of them, and irregular lines fall in every part.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcli.h"
#include "kelutil.h"

namespace {

// The words of the input as the writers' lines, so that most of the file has
// the form the parts take, with the input's own bytes laid over them.
std::string text(const uint8_t *data, std::size_t size) {
  std::string t;
  if (data[0] & 1) return std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::size_t lines = (size - 1) * 3;
  char line[32];
  std::snprintf(line, sizeof line, data[0] & 2 ? "1651 1 %x 1 %zX\n" : "1651 1 %x 1 %zx\n", data[0],
                lines + (data[0] >> 6) - 1);
  t = line;
  for (std::size_t i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "0x%08x\n", static_cast<unsigned>(i * 2654435761u));
    t += line;
  }
  // Pairs of bytes: a place in the text and the byte to put there.
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    t[(static_cast<std::size_t>(data[i]) * 37 + i * 11) % t.size()] =
        static_cast<char>(data[i + 1]);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::string t = text(data, size);
  char name[] = "/tmp/fuzz-wholefile-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return 0;
  if (write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) std::abort();
  close(fd);

  kel::partSizes = {0, 1 + data[0] % 5u, 1 + (data[0] >> 3) % 7u};
  kel::Input whole;
  if (!whole.open(name)) std::abort();
  int n = 7;
  uint32_t addr = 0;
  kel::Words got(kel::readKelFile(whole, &n, &addr));
  whole.close();

  FILE *f = std::fopen(name, "r");
  int n2 = 7;
  uint32_t addr2 = 0;
  kel::Words want(readKelFile(f, &n2, &addr2));
  std::fclose(f);
  unlink(name);

  if (!got != !want || n != n2) std::abort();
  if (got && (addr != addr2 || std::memcmp(got.get(), want.get(), static_cast<std::size_t>(n) * 4)))
    std::abort();
  return 0;
}
