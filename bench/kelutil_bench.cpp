// Throughput of the reader and the two writers on an image of the size the
// programs are timed with: 1,572,864 words, a data file of about 17 MB.
// Bytes per second count the data file's text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kelio.h"
#include "kelutil.h"

namespace {

constexpr int kWords = 1572864;

const std::vector<uint32_t> &image() {
  static const std::vector<uint32_t> words = [] {
    std::vector<uint32_t> w(kWords);
    std::mt19937 rng(1);
    for (auto &x : w) x = rng();
    return w;
  }();
  return words;
}

// The image as a data file on disk (in the page cache after the first read).
class ImageFile {
 public:
  ImageFile() {
    char name[] = "/tmp/kelutil-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    name_ = name;
    if (openWriteCloseKelFile(name_.c_str(), image().data(), kWords, 0x10000) != 0) std::abort();
    FILE *f = std::fopen(name_.c_str(), "r");
    std::fseek(f, 0, SEEK_END);
    size_ = std::ftell(f);
    std::fclose(f);
  }
  ~ImageFile() { std::remove(name_.c_str()); }
  const char *name() const { return name_.c_str(); }
  long size() const { return size_; }

 private:
  std::string name_;
  long size_ = 0;
};

const ImageFile &imageFile() {
  static const ImageFile file;
  return file;
}

// readKelFile on a stream opened as the programs open their inputs: the
// stream path, line by line through stdio's buffer.
void BM_readKelFile(benchmark::State &state) {
  const ImageFile &file = imageFile();
  for (auto _ : state) {
    kel::Input in;
    if (!in.open(file.name())) state.SkipWithError("open failed");
    int n;
    uint32_t addr;
    uint32_t *data = readKelFile(in.get(), &n, &addr);
    if (n != kWords) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_readKelFile)->Unit(benchmark::kMillisecond);

// The wrapper on a named file: the whole-file path, read in parts on several
// threads.
void BM_openReadCloseKelFile(benchmark::State &state) {
  const ImageFile &file = imageFile();
  for (auto _ : state) {
    int n;
    uint32_t addr;
    uint32_t *data = openReadCloseKelFile(file.name(), &n, &addr);
    if (n != kWords) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_openReadCloseKelFile)->Unit(benchmark::kMillisecond);

// A writer's formatting alone: the text goes to /dev/null.
template <int (*Writer)(FILE *, const uint32_t *, int, uint32_t)>
void BM_write(benchmark::State &state) {
  const std::vector<uint32_t> &words = image();
  FILE *out = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    if (Writer(out, words.data(), kWords, 0x10000) != 0) state.SkipWithError("write failed");
  }
  std::fclose(out);
  state.SetBytesProcessed(state.iterations() * imageFile().size());
}
BENCHMARK(BM_write<writeKelFile>)->Name("BM_writeKelFile")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write<writeKelFileUp>)->Name("BM_writeKelFileUp")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
