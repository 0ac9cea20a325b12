// The reader's and writers' fast paths and the large stream buffers: each must
// give what the plain line-by-line reading and printing give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelcli.h"
#include "kelhex.h"
#include "kelutil.h"
#include "tempdir.h"

namespace {

using Words = std::vector<uint32_t>;

using kt::slurp;
using kt::spit;
using kt::TempDir;

// What printf makes of the words: the text the writers must produce.
std::string printed(const Words &w, uint32_t addr, bool upper) {
  std::string s;
  char line[32];
  std::snprintf(line, sizeof line, upper ? "1651 1 %X 1 %X\n" : "1651 1 %x 1 %x\n", addr,
                static_cast<unsigned>(w.size()));
  s += line;
  for (uint32_t x : w) {
    std::snprintf(line, sizeof line, upper ? "0x%08X\n" : "0x%08x\n", x);
    s += line;
  }
  return s;
}

Words randomWords(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Words w(n);
  for (auto &x : w) x = rng();
  return w;
}

struct Read {
  bool ok = false;
  Words words;
};

Read readStream(FILE *f) {
  int n;
  uint32_t addr;
  kel::Words data(readKelFile(f, &n, &addr));
  Read r;
  r.ok = data != nullptr;
  if (r.ok) r.words.assign(data.get(), data.get() + n);
  return r;
}

// A data line of the writers' length with one byte changed reads as the full
// scan of its text says: alone, twice in a row (a pair, which the fast path
// takes together), and between two good lines.
TEST(FastPath, AgreesWithTheFullScan) {
  const std::string good = "0x1234abcd";
  for (std::size_t pos = 2; pos < good.size(); ++pos) {
    for (int c = 0; c < 256; ++c) {
      if (c == '\n') continue;
      std::string line = good;
      line[pos] = static_cast<char>(c);
      const char *p = line.data() + 2;
      uint32_t want = 0;
      bool wantOk = kel::scanHex(p, line.data() + line.size(), want) == kel::Scan::ok;
      const std::string texts[] = {
          "1651 1 0 1 1\n" + line + "\n",
          "1651 1 0 1 2\n" + line + "\n" + line + "\n",
          "1651 1 0 1 3\n" + good + "\n" + line + "\n" + good + "\n",
      };
      const Words wants[] = {{want}, {want, want}, {0x1234abcd, want, 0x1234abcd}};
      for (int t = 0; t < 3; ++t) {
        FILE *f = std::tmpfile();
        std::fwrite(texts[t].data(), 1, texts[t].size(), f);
        std::rewind(f);
        Read r = readStream(f);
        std::fclose(f);
        ASSERT_EQ(r.ok, wantOk) << "byte " << c << " at " << pos << ", text " << t;
        if (wantOk) {
          EXPECT_EQ(r.words, wants[t]) << "byte " << c << " at " << pos;
        }
      }
    }
  }
}

// Through stdio's default buffer, a large buffer, a line buffer and none at
// all, the writers give printf's text: the fast path meets every buffer edge.
TEST_F(TempDir, WritersMatchPrintfForEveryBuffering) {
  const Words w = randomWords(100001, 5);
  for (bool upper : {false, true}) {
    auto writer = upper ? writeKelFileUp : writeKelFile;
    for (std::size_t n : {0u, 1u, 2u, 3u, 23831u, 100001u}) {
      const Words part(w.begin(), w.begin() + static_cast<long>(n));
      const std::string want = printed(part, 0xABCDEF, upper);
      const std::string name = path("out.kel");
      {
        kel::Output out;
        ASSERT_TRUE(out.open(name.c_str()));
        EXPECT_EQ(writer(out.get(), part.data(), static_cast<int>(n), 0xABCDEF), 0);
        EXPECT_TRUE(out.commit());
      }
      EXPECT_EQ(slurp(name), want) << "large buffer, " << n << " words";
      for (int mode : {-1, _IOLBF, _IONBF}) {
        FILE *f = std::fopen(name.c_str(), "w");
        ASSERT_TRUE(f);
        if (mode != -1) setvbuf(f, nullptr, mode, 0);
        EXPECT_EQ(writer(f, part.data(), static_cast<int>(n), 0xABCDEF), 0);
        EXPECT_EQ(std::fclose(f), 0);
        EXPECT_EQ(slurp(name), want) << "buffer mode " << mode << ", " << n << " words";
      }
    }
  }
}

// Words in pieces are written as the one array they make, whatever the
// pieces' sizes and the stream's buffer: empty pieces, one word, and pieces
// that cross the writers' blocks; through writeData too, to a named file and
// to standard output.
TEST_F(TempDir, PiecesAreWrittenAsOneArray) {
  const Words w = randomWords(70001, 6);
  const std::vector<std::vector<std::size_t>> cuts = {
      {}, {0}, {0, 0}, {1}, {3, 0, 5}, {23831, 1, 0, 40000}, {70001}, {5958, 5958, 5958}};
  for (const auto &sizes : cuts) {
    std::vector<kel::Piece> pieces;
    std::size_t at = 0;
    for (std::size_t k : sizes) {
      pieces.push_back({w.data() + at, k});
      at += k;
    }
    const std::string want =
        printed(Words(w.begin(), w.begin() + static_cast<long>(at)), 0x800, false);
    for (int mode : {-1, _IONBF}) {
      kel::Output out;
      ASSERT_TRUE(out.open(path("out.kel").c_str()));
      if (mode != -1) setvbuf(out.get(), nullptr, mode, 0);
      EXPECT_EQ(kel::writeKelPieces(out.get(), pieces.data(), pieces.size(), 0x800), 0);
      EXPECT_TRUE(out.commit());
      EXPECT_EQ(slurp(path("out.kel")), want) << pieces.size() << " pieces, mode " << mode;
    }
    EXPECT_EQ(kel::writeData(path("out.kel").c_str(), pieces.data(), pieces.size(), 0x800), 0);
    EXPECT_EQ(slurp(path("out.kel")), want) << pieces.size() << " pieces";
    testing::internal::CaptureStdout();
    EXPECT_EQ(kel::writeData(nullptr, pieces.data(), pieces.size(), 0x800), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << pieces.size() << " pieces";
  }
}

// Output written to a stream before and after a writer stays in order.
TEST_F(TempDir, WriterKeepsTheStreamsOrder) {
  const Words w = randomWords(50000, 9);
  const std::string name = path("out.kel");
  kel::Output out;
  ASSERT_TRUE(out.open(name.c_str()));
  std::fputs("before\n", out.get());
  EXPECT_EQ(writeKelFile(out.get(), w.data(), static_cast<int>(w.size()), 1), 0);
  std::fputs("after\n", out.get());
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(slurp(name), "before\n" + printed(w, 1, false) + "after\n");
}

// Lines of every length from 4 to 131 characters, in a file many times the
// size of the buffer, read whole across its edges.
TEST_F(TempDir, LargeBufferReadsLinesAcrossItsEdges) {
  std::mt19937 rng(3);
  Words want;
  std::string text;
  while (text.size() < 3 * kel::Input::kBufferSize) {
    uint32_t x = rng();
    char number[16];
    int len = std::snprintf(number, sizeof number, rng() % 2 ? "0x%08x" : "0x%x", x);
    text += number + std::string(rng() % (131 - static_cast<unsigned>(len)), ' ') + "\n";
    want.push_back(x);
  }
  char head[32];
  std::snprintf(head, sizeof head, "1651 1 7 1 %zx\n", want.size());
  spit(path("in.kel"), head + text + "not read\n");
  int n;
  uint32_t addr;
  kel::Words data(openReadCloseKelFile(path("in.kel").c_str(), &n, &addr));
  ASSERT_TRUE(data);
  EXPECT_EQ(addr, 7u);
  EXPECT_EQ(Words(data.get(), data.get() + n), want);
}

// A pipe hands the reader its text in pieces of any size, so lines and the
// writers' pairs of lines break at every point; what follows stays unread.
TEST(FastPath, ReadsAPipeInPieces) {
  const Words w = randomWords(60000, 4);
  const std::string text = printed(w, 0x800, true) + "next line\n";
  for (bool large : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread feeder([&text, fd = fds[1]] {
      std::mt19937 rng(8);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t piece = std::min<std::size_t>(text.size() - at, 1 + rng() % 3000);
        ssize_t put = write(fd, text.data() + at, piece);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      close(fd);
    });
    FILE *f = fdopen(fds[0], "r");
    std::vector<char> buf(kel::Input::kBufferSize);
    if (large) setvbuf(f, buf.data(), _IOFBF, buf.size());
    Read r = readStream(f);
    char line[32] = "";
    EXPECT_TRUE(std::fgets(line, sizeof line, f));
    feeder.join();
    std::fclose(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.words, w);
    EXPECT_STREQ(line, "next line\n");
  }
}

// A file large enough to be read in parts on several threads reads as the
// stream reads it, whatever line breaks the writers' form and wherever it
// stands: at the start, inside a part, at a part's edge, at the end.
TEST_F(TempDir, LargeFileReadsInPartsAsTheStream) {
  const Words w = randomWords(150000, 12);
  const std::string lines = printed(w, 0, false).substr(sizeof "1651 1 0 1 249f0");
  const std::size_t at[] = {0, 1, 9375, 75000, 149998, 149999};
  const std::string breaks[] = {
      "0X1234ABCD\n", "0x1\n", "0x-1\n", "0x00000010\r\n", "0x" + std::string(140, '7') + "\n",
      "  12345678\n"};
  struct Variant {
    std::string text;
    bool ok;
  };
  std::vector<Variant> variants;
  auto head = [](std::size_t n) {
    char h[32];
    std::snprintf(h, sizeof h, "1651 1 800 1 %zx\n", n);
    return std::string(h);
  };
  variants.push_back({head(w.size()) + lines, true});
  variants.push_back({head(w.size()) + lines.substr(0, lines.size() - 1), true});  // no final end
  variants.push_back({head(w.size() - 3) + lines, true});                          // lines left
  variants.push_back({head(w.size() + 1) + lines, false});                         // ends early
  variants.push_back({head(0x7fffffff) + lines, false});
  for (std::size_t line : at) {
    for (const std::string &b : breaks) {
      std::string t = lines;
      t.replace(line * 11, 11, b);
      variants.push_back({head(w.size()) + t, b.size() < 131});
    }
  }
  for (const Variant &v : variants) {
    spit(path("in.kel"), v.text);
    kel::Input in;
    ASSERT_TRUE(in.open(path("in.kel").c_str()));
    int n;
    uint32_t addr;
    kel::Words got(kel::readKelFile(in, &n, &addr));
    in.close();
    FILE *f = std::fopen(path("in.kel").c_str(), "r");
    Read want = readStream(f);
    std::fclose(f);
    ASSERT_EQ(got != nullptr, want.ok) << v.text.substr(0, 20);
    EXPECT_EQ(want.ok, v.ok);
    if (got) {
      EXPECT_EQ(Words(got.get(), got.get() + n), want.words);
    } else {
      EXPECT_EQ(n, -1);
    }
  }
}

// A file's words taken a run at a time, in runs of any length, are the
// words the reader reads, and fail where it fails, whatever breaks the
// writers' form and wherever. Draining the rest unread checks them too.
TEST_F(TempDir, WordsTakenInRunsAreTheReadersWords) {
  const Words w = randomWords(20000, 13);
  const std::string lines = printed(w, 0, false).substr(sizeof "1651 1 0 1 4e20");
  auto head = [](std::size_t n) {
    char h[32];
    std::snprintf(h, sizeof h, "1651 1 800 1 %zx\n", n);
    return std::string(h);
  };
  std::vector<std::string> texts = {head(w.size()) + lines,     head(0),
                                    head(w.size() - 3) + lines, head(w.size() + 1) + lines,
                                    "1651 1 800\n0x1\n",        ""};
  for (std::size_t line : {0u, 8191u, 8192u, 19999u}) {
    for (const std::string b : {"0X1234ABCD\n", "0x-1\n", "0x00000010\r\n", "\n", "0xg\n"}) {
      std::string t = lines;
      t.replace(line * 11, 11, b);
      texts.push_back(head(w.size()) + t);
    }
  }
  const std::size_t runs[] = {1, 7, 8192, 3, 20000};
  for (const std::string &text : texts) {
    spit(path("in.kel"), text);
    FILE *f = std::fopen(path("in.kel").c_str(), "r");
    const Read want = readStream(f);
    std::fclose(f);
    for (std::size_t first = 0; first < 5; ++first) {
      f = std::fopen(path("in.kel").c_str(), "r");
      Read got;
      {
        kel::WordReader words(f);
        uint32_t addr, count;
        got.ok = words.header(addr, count);
        Words run(20000);
        for (std::size_t k = first; got.ok; ++k) {
          const std::size_t n = words.take(run.data(), runs[k % 5]);
          if (n == 0) break;
          got.words.insert(got.words.end(), run.begin(), run.begin() + static_cast<long>(n));
        }
        got.ok = got.ok && !words.failed() && words.left() == 0;
        if (got.ok) {
          EXPECT_EQ(addr, 0x800u);
        }
      }
      std::fclose(f);
      ASSERT_EQ(got.ok, want.ok) << text.substr(0, 40);
      if (want.ok) {
        EXPECT_EQ(got.words, want.words);
      }
    }
    // Dropped unread, the words are checked all the same.
    f = std::fopen(path("in.kel").c_str(), "r");
    {
      kel::WordReader words(f);
      uint32_t addr, count;
      EXPECT_EQ(words.header(addr, count) && words.drain(), want.ok);
    }
    std::fclose(f);
  }
}

// The writer to a descriptor gives printf's text, formatting and writing on
// a thread of its own or not, and tells a failed write.
TEST_F(TempDir, WordWriterWritesPrintfsText) {
  const Words w = randomWords(300001, 14);
  for (bool threaded : {false, true}) {
    for (bool upper : {false, true}) {
      for (std::size_t n : {0u, 1u, 16384u, 300001u}) {
        const Words part(w.begin(), w.begin() + static_cast<long>(n));
        FILE *f = std::fopen(path("out.kel").c_str(), "w");
        ASSERT_TRUE(f);
        {
          kel::WordWriter out(fileno(f), upper, threaded);
          out.header(0xABCDEF, static_cast<uint32_t>(n));
          // In pieces that cross the blocks the words go over in.
          for (std::size_t at = 0; at < n; at += 5000) {
            out.put(part.data() + at, std::min<std::size_t>(5000, n - at));
          }
          EXPECT_EQ(out.flush(), 0);
          EXPECT_EQ(out.words(), n);
        }
        std::fclose(f);
        EXPECT_EQ(slurp(path("out.kel")), printed(part, 0xABCDEF, upper))
            << n << " words, threaded " << threaded;
      }
    }
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    kel::WordWriter out(fileno(full), false, threaded);
    out.header(0, static_cast<uint32_t>(w.size()));
    out.put(w.data(), w.size());
    EXPECT_EQ(out.flush(), -1);
    EXPECT_TRUE(out.failed());
    std::fclose(full);
  }
}

// finish reports a failure of the writer, the flush or the close, naming the
// output as it was opened, and puts the file in place only when nothing
// failed.
TEST_F(TempDir, FinishReportsEveryFailure) {
  const Words w = {1, 2};
  const std::string a = path("a");
  kel::Output out;
  ASSERT_TRUE(out.open(a.c_str()));
  EXPECT_EQ(out.finish(writeKelFile(out.get(), w.data(), 2, 0)), 0);
  EXPECT_EQ(slurp(a), printed(w, 0, false));

  kel::start("tool");
  testing::internal::CaptureStderr();
  kel::Output full;
  ASSERT_TRUE(full.open("/dev/full"));
  EXPECT_EQ(full.finish(writeKelFile(full.get(), w.data(), 2, 0)), -1);
  kel::Output failed;
  ASSERT_TRUE(failed.open(a.c_str()));
  std::fputs("lost\n", failed.get());
  EXPECT_EQ(failed.finish(-1), -1);
  ASSERT_TRUE(failed.open(a.c_str()));
  EXPECT_EQ(failed.finish(-1, "cannot write %s\n"), -1);
  kel::Output standard;
  ASSERT_TRUE(standard.open(nullptr));
  EXPECT_EQ(standard.finish(-1, "cannot write %s\n"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: error writing output file /dev/full\n"
            "tool: error writing output file " +
                a +
                "\n"
                "tool: cannot write " +
                a +
                "\n"
                "tool: error writing standard output\n");
  EXPECT_EQ(slurp(a), printed(w, 0, false));
}

}  // namespace
