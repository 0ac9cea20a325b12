// The data-file library: reading, writing, the transforms and the wrappers.
#include "kelutil.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kelcli.h"
#include "tempdir.h"

namespace {

using Words = std::vector<uint32_t>;

// Puts the text in a temporary file and rewinds it, so a reader starts at byte 0. The length comes
// from the string's size, so NUL bytes inside a case reach the reader. The caller closes the
// stream, which also deletes the file.
FILE *streamOf(const std::string &text) {
  FILE *f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// The result of one read. The words are filled only when ok is true; n and addr hold whatever the
// reader left in them, so tests can check them after a failure too.
struct Read {
  bool ok = false;
  int n = 0;
  uint32_t addr = 0;
  Words words;
};

Read readText(const std::string &text) {
  FILE *f = streamOf(text);
  Read r;
  // A marker value set before the call: a failed read must leave it as it is, which the ReaderBad
  // cases check.
  r.addr = 0xDEADBEEF;
  kel::Words data(readKelFile(f, &r.n, &r.addr));
  std::fclose(f);
  r.ok = data != nullptr;
  // n is a length only after success. After a failure it is -1, which would put the end of the
  // range before its start.
  if (r.ok) r.words.assign(data.get(), data.get() + r.n);
  return r;
}

// Runs one of the writers into a temporary file and returns the exact bytes it wrote. Both writers
// share this signature, so the same helper serves the lower-case and upper-case forms.
std::string writeText(int (*writer)(FILE *, const uint32_t *, int, uint32_t), const Words &w,
                      uint32_t addr) {
  FILE *f = std::tmpfile();
  EXPECT_EQ(writer(f, w.data(), static_cast<int>(w.size()), addr), 0);
  // The writer leaves the stream positioned after its last byte, so ftell gives the size. This
  // must come before the rewind, which sets the position back to 0.
  std::string s(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(&s[0], 1, s.size(), f), s.size());
  std::fclose(f);
  return s;
}

// A text the reader must accept, with the address and words expected from it. The count is not
// stored, as it must equal the number of words.
struct Good {
  const char *name;
  std::string text;
  uint32_t addr;
  Words words;
};

// Header fields are hexadecimal: the third is the address, the fifth the count, and the others may
// hold any number. A sign can start the next field, so "10-1 1" gives 10, -1 and 1. On a data line
// the first two characters are skipped whatever they are, so "12345678" gives 0x345678 and
// "0x-0x10" gives -0x10, which is 0xFFFFFFF0. In line_of_131, "0x1" and 128 spaces make 131
// characters, so "0x7" is read as a line of its own.
const Good kGood[] = {
    {"as_written",
     "1651 1 800 1 3\n0x00000010\n0x000000ff\n0xffffffff\n",
     0x800,
     {16, 255, 0xFFFFFFFF}},
    {"empty_image", "1651 1 0 1 0\n", 0, {}},
    {"any_fixed_fields", "0 0 abc 0 1\n0x00000001\n", 0xABC, {1}},
    {"prefixed_upper_tabs", "0x1651\t1  0X8AB \t1\t\t0x2 trailing\n0x1\n0x2\n", 0x8AB, {1, 2}},
    {"no_space_needed", "1651 1 10-1 1\n0x5\n", 0x10, {5}},
    {"signed_header", "1651 1 -1 1 +1\n0x5\n", 0xFFFFFFFF, {5}},
    {"digit_case_and_comments",
     "1651 1 0 1 3\n0xABCDEF01\n0xabcdef01 comment\n0x   abcdef01\n",
     0,
     {0xABCDEF01, 0xABCDEF01, 0xABCDEF01}},
    {"first_two_unseen", "1651 1 0 1 2\n12345678\nzz9\n", 0, {0x345678, 9}},
    {"scan_forms",
     "1651 1 0 1 6\n0x-1\n0x+ff\n0x-0x10\n0x0X1f\n0x0x\n0x0xg\n",
     0,
     {0xFFFFFFFF, 0xFF, 0xFFFFFFF0, 0x1F, 0, 0}},
    {"extra_lines_unread", "1651 1 0 1 1\n0x1\n0x2\nnot a number\n", 0, {1}},
    {"crlf", "1651 1 800 1 2\r\n0x00000001\r\n0x00000002\r\n", 0x800, {1, 2}},
    {"no_final_line_end", "1651 1 0 1 2\n0x1\n0x2", 0, {1, 2}},
    {"nul_before_number", std::string("1651 1 0 1 1\n\0\0 7\n", 18), 0, {7}},
    // The rest of a line past 131 characters is the next line.
    {"line_of_131", "1651 1 0 1 2\n0x1" + std::string(128, ' ') + "0x7\n", 0, {1, 7}},
    {"line_of_130", "1651 1 0 1 2\n0x1" + std::string(127, ' ') + "\n0x7\n", 0, {1, 7}},
    {"header_of_130", "1651 1 800 1 1" + std::string(116, ' ') + "\n0x5\n", 0x800, {5}},
};

class ReaderGood : public testing::TestWithParam<Good> {};

// Runs once for each entry of kGood.
TEST_P(ReaderGood, Reads) {
  const Good &g = GetParam();
  Read r = readText(g.text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.n, static_cast<int>(g.words.size()));
  EXPECT_EQ(r.addr, g.addr);
  EXPECT_EQ(r.words, g.words);
}

// The entry's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderGood, testing::ValuesIn(kGood),
                         [](const auto &info) { return std::string(info.param.name); });

// A text the reader must reject. It is a std::string with an explicit length where needed, so that
// a case can contain a NUL.
struct Bad {
  const char *name;
  std::string text;
};

// 80000000 is one more than the largest int, so it cannot be a count. In
// short_line_before_a_full_one, skipping two characters of "0\n" would land on the next line and
// read its digits as a number. In header_of_131, 14 characters and 117 spaces fill the line, so
// the line end left over counts as an empty data line. The literal in nul_hides_number is split
// because "\05" would be a single octal escape.
const Bad kBad[] = {
    {"empty_input", ""},
    {"blank_header", "\n0x1\n"},
    {"four_fields", "1651 1 800 1\n"},
    {"fifth_not_a_number", "1651 1 800 1 zz\n"},
    {"comma_separated", "1651,1,800,1,1\n0x1\n"},
    {"count_80000000", "1651 1 0 1 80000000\n0x1\n"},
    {"count_minus_one", "1651 1 0 1 -1\n"},
    {"address_above_32_bits", "1651 1 123456789 1 1\n0x1\n"},
    {"word_above_32_bits", "1651 1 0 1 1\n0x123456789\n"},
    {"word_not_a_number", "1651 1 0 1 1\n0xzz\n"},
    {"sign_then_space", "1651 1 0 1 1\n0x- 1\n"},
    {"empty_data_line", "1651 1 0 1 2\n0x1\n\n0x2\n"},
    {"short_data_line", "1651 1 0 1 1\n0x\n"},
    {"short_line_before_a_full_one", "1651 1 0 1 1\n0\n0A0f0000\n"},
    {"ends_early", "1651 1 0 1 3\n0x1\n0x2\n"},
    {"header_claims_7fffffff", "1651 1 0 1 7fffffff\n0x1\n"},
    {"header_of_131", "1651 1 800 1 1" + std::string(117, ' ') + "\n0x5\n"},
    {"nul_hides_number", std::string("1651 1 0 1 1\n0x\0"
                                     "5\n",
                                     18)},
};

class ReaderBad : public testing::TestWithParam<Bad> {};

TEST_P(ReaderBad, Fails) {
  Read r = readText(GetParam().text);
  EXPECT_FALSE(r.ok);
  // The count is set to -1 on every failure, even where the header itself was good.
  EXPECT_EQ(r.n, -1);
  EXPECT_EQ(r.addr, 0xDEADBEEFu) << "the address is set only on success";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderBad, testing::ValuesIn(kBad),
                         [](const auto &info) { return std::string(info.param.name); });

// Lines that span the stream's buffer are gathered whole: every line length
// around the buffer edges.
TEST(Reader, LinesAcrossBufferEdges) {
  // The fixed seed makes the same text on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The count is hexadecimal: 4e20 is 20000, the number of times the loop below runs.
  std::string text = "1651 1 0 1 " + std::string("4e20") + "\n";
  Words want;
  for (int i = 0; i < 20000; ++i) {
    uint32_t w = rng();
    char buf[64];
    // The empty string padded to a width of 0 to 39 adds that many spaces. With 1 to 8 digits,
    // lines are 4 to 50 characters long with their line end, which fits buf and drifts across the
    // buffer edges.
    std::snprintf(buf, sizeof buf, "0x%x%*s\n", w, static_cast<int>(rng() % 40), "");
    text += buf;
    want.push_back(w);
  }
  Read r = readText(text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.words, want);
}

// What follows the counted lines stays in the stream, also on a pipe.
TEST(Reader, LeavesTheRestUnread) {
  const std::string text = "1651 1 0 1 2\n0x1\n0x2\nnext line\n";
  FILE *f = streamOf(text);
  int n;
  uint32_t addr;
  kel::Words data(readKelFile(f, &n, &addr));
  ASSERT_TRUE(data);
  char line[64];
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  EXPECT_STREQ(line, "next line\n");
  std::fclose(f);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The text is far smaller than a pipe's capacity, so this write finishes although nobody is
  // reading yet.
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Without this close, a read past the text would wait forever instead of meeting the end of the
  // input.
  close(fds[1]);
  FILE *p = fdopen(fds[0], "r");
  data.reset(readKelFile(p, &n, &addr));
  ASSERT_TRUE(data);
  ASSERT_TRUE(std::fgets(line, sizeof line, p));
  EXPECT_STREQ(line, "next line\n");
  std::fclose(p);
}

// A lying header costs memory only for the words that are there.
TEST(Reader, MemoryFollowsTheData) {
  // Reads the highest virtual memory size so far, in kB, by walking the file word by word until
  // the key is found.
  auto vmPeak = [] {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
      if (key == "VmPeak:") status >> kb;
    }
    return kb;
  };
  // Runs in a child process, which reports through its exit status. Space for 0x7fffffff words of
  // 4 bytes would be almost 8 GiB, while the peak may grow by less than 64 * 1024 kB, or 64 MiB.
  // The peak never falls, so a large block that was freed again would still show.
  EXPECT_EXIT(
      {
        long before = vmPeak();
        Read r = readText("1651 1 0 1 7fffffff\n0x1\n");
        std::exit(!r.ok && vmPeak() - before < 64 * 1024 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Limits the address space to what the process holds now and extra bytes.
void limitAddressSpaceTo(std::size_t extra) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kb = 0;
  while (status >> key) {
    if (key == "VmSize:") status >> kb;
  }
  rlimit lim;
  // The status file gives kB, and the shift by 10 turns them into bytes. The hard limit is lowered
  // too, and an ordinary process cannot raise it again, so this is called only in a child process.
  lim.rlim_cur = lim.rlim_max = (kb << 10) + extra;
  setrlimit(RLIMIT_AS, &lim);
}

// Running out of memory while the words are read fails the read, also at the
// array's last growth, up to the header's count.
TEST(Reader, FailsWhenMemoryRunsOut) {
#ifdef KEL_SANITIZED
  GTEST_SKIP() << "AddressSanitizer cannot run in a small address space";
#endif
  // 4M words: the array grows by doubling to 8 MiB, then to 16 MiB. With
  // 14 MiB more than the process holds, only that last growth fails.
  constexpr std::size_t kWords = std::size_t{4} << 20;
  FILE *f = std::tmpfile();
  // The count is written in hexadecimal, as the header needs: 4M words appear as 400000.
  std::fprintf(f, "1651 1 0 1 %zx\n", kWords);
  std::string lines;
  for (int i = 0; i < 4096; ++i) lines += "0x00000001\n";
  // 1024 blocks of 4096 lines give exactly the 4194304 words that the header promises, so the read
  // cannot fail for want of data.
  for (std::size_t i = 0; i < kWords / 4096; ++i) std::fwrite(lines.data(), 1, lines.size(), f);
  // Besides going back to the start, this flushes the buffered lines before the child is made, so
  // the child finds the whole text in the file.
  std::rewind(f);
  EXPECT_EXIT(
      {
        limitAddressSpaceTo(std::size_t{14} << 20);
        int n;
        uint32_t addr;
        kel::Words data(readKelFile(f, &n, &addr));
        std::exit(!data && n == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  std::fclose(f);
}

TEST(Writer, ExactLines) {
  const Words w = {16, 255, 0xFFFFFFFF};
  EXPECT_EQ(writeText(writeKelFile, w, 0x800),
            "1651 1 800 1 3\n0x00000010\n0x000000ff\n0xffffffff\n");
  // Only the digits change to upper case; the 0x stays lower. The address is printed without
  // padding, each word with eight digits.
  EXPECT_EQ(writeText(writeKelFileUp, {0xABCDEF, 0x1A}, 0xFACE),
            "1651 1 FACE 1 2\n0x00ABCDEF\n0x0000001A\n");
  EXPECT_EQ(writeText(writeKelFile, {}, 0), "1651 1 0 1 0\n");
  EXPECT_EQ(writeText(writeKelFile, {}, 0xFFFFFFFF), "1651 1 ffffffff 1 0\n");
}

TEST(Writer, RoundTripsRandomArrays) {
  std::mt19937 rng(11);
  for (auto writer : {writeKelFile, writeKelFileUp}) {
    // The sizes run from a header with no data lines to an array whose text is over a megabyte.
    for (std::size_t n : {0u, 1u, 5957u, 100000u}) {
      Words w(n);
      for (auto &x : w) x = rng();
      uint32_t addr = rng();
      Read r = readText(writeText(writer, w, addr));
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.addr, addr);
      EXPECT_EQ(r.words, w);
    }
  }
}

// Every write that reaches /dev/full fails for lack of space, but stdio reports this only when its
// buffer is flushed. 100000 words at 11 bytes a line overflow the buffer, so the error shows while
// writing.
TEST(Writer, ReportsStreamErrors) {
  Words big(100000, 7);
  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_TRUE(full);
  EXPECT_EQ(writeKelFile(full, big.data(), static_cast<int>(big.size()), 0), -1);
  EXPECT_EQ(writeKelFileUp(full, big.data(), static_cast<int>(big.size()), 0), -1);
  std::fclose(full);
  // A small file fails only when it is closed.
  EXPECT_EQ(openWriteCloseKelFile("/dev/full", big.data(), 1, 0), -1);
  EXPECT_EQ(openWriteCloseKelFile("/dev/full", big.data(), 100000, 0), -1);
  // Here the open itself fails, and the result is the same -1.
  EXPECT_EQ(openWriteCloseKelFile("/nonexistent-folder/x.kel", big.data(), 1, 0), -1);
}

// One transform reverses the four bytes of each word, the other exchanges its 16-bit halves:
// 0x11223344 becomes 0x44332211 or 0x33441122. Each undoes itself when applied twice, which the
// second calls check.
TEST(Transforms, ReverseAndExchange) {
  Words w = {0x11223344, 0xA0B0C0D0};
  kelEndianSwap(w.data(), 2);
  EXPECT_EQ(w, (Words{0x44332211, 0xD0C0B0A0}));
  kelEndianSwap(w.data(), 2);
  EXPECT_EQ(w, (Words{0x11223344, 0xA0B0C0D0}));
  kelHalfrot(w.data(), 2);
  EXPECT_EQ(w, (Words{0x33441122, 0xC0D0A0B0}));
  kelHalfrot(w.data(), 2);
  EXPECT_EQ(w, (Words{0x11223344, 0xA0B0C0D0}));
  // A count of zero or less must change nothing, though the array holds two words.
  kelEndianSwap(w.data(), 0);
  kelHalfrot(w.data(), -1);
  EXPECT_EQ(w, (Words{0x11223344, 0xA0B0C0D0}));
}

using Wrappers = kt::TempDir;
using kt::slurp;

// The old file is there to show that opening for writing drops its content, and the exact
// comparison would catch any remainder.
TEST_F(Wrappers, NamedFiles) {
  const std::string name = dir + "/a.kel";
  { std::ofstream(name) << "old content that is longer than the new one\n"; }
  const Words w = {1, 2, 3};
  EXPECT_EQ(openWriteCloseKelFile(name.c_str(), w.data(), 3, 0x80), 0);
  EXPECT_EQ(slurp(name), "1651 1 80 1 3\n0x00000001\n0x00000002\n0x00000003\n");
  int n;
  uint32_t addr;
  kel::Words data(openReadCloseKelFile(name.c_str(), &n, &addr));
  ASSERT_TRUE(data);
  EXPECT_EQ(Words(data.get(), data.get() + n), w);
  EXPECT_EQ(addr, 0x80u);

  // A known value, to show that a file that cannot be opened leaves the address alone but still
  // sets n to -1.
  addr = 5;
  data.reset(openReadCloseKelFile((dir + "/missing.kel").c_str(), &n, &addr));
  EXPECT_FALSE(data);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(addr, 5u);
}

// With no name the wrappers use standard input and output and leave them open.
TEST_F(Wrappers, StandardStreams) {
  const std::string in = dir + "/in.kel", out = dir + "/out.kel";
  { std::ofstream(in) << "1651 1 4 1 1\n0x00000009\nrest\n"; }
  // A child process does this, because freopen changes the standard streams for the whole process.
  // Reading "rest" afterwards shows that stdin is open and stands just after the counted line;
  // writing "more" shows the same of stdout. Status 2 means the redirection failed, 1 that a check
  // did.
  EXPECT_EXIT(
      {
        if (!std::freopen(in.c_str(), "r", stdin) || !std::freopen(out.c_str(), "w", stdout)) {
          std::exit(2);
        }
        int n;
        uint32_t addr;
        kel::Words data(openReadCloseKelFile(nullptr, &n, &addr));
        char rest[16];
        bool stdinOpen = std::fgets(rest, sizeof rest, stdin) && !std::strcmp(rest, "rest\n");
        int written = data ? openWriteCloseKelFile(nullptr, data.get(), n, addr) : -1;
        bool stdoutOpen = std::fputs("more\n", stdout) >= 0 && std::fflush(stdout) == 0;
        std::exit(data && n == 1 && addr == 4 && stdinOpen && written == 0 && stdoutOpen ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Read only after the child has ended. The order of the lines shows that the later output
  // follows the data in the same file.
  EXPECT_EQ(slurp(out), "1651 1 4 1 1\n0x00000009\nmore\n");
}

}  // namespace
