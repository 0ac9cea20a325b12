/*
 * Runs arraytext and checks it in two ways. The table of cases compares output, messages and exit
 * status with text built here by array() and hex8(). The second suite has a C compiler build the
 * written array into a small generated program, which compares it with the same words and answers
 * through its exit status. The cases are built during static initialization from the constants
 * above them, so those constants must stay earlier in the file.
 */
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage =
    "usage: arraytext [-h] [-varName varName] [-infile infile] [-outfile outfile]\n";
// Put in a.c before a run, so that existing_output_replaced can show that none of it remains.
const std::string kOld = "existing output\n";

// Pads to eight digits, so 0x10 becomes 0x00000010. The result is 10 characters and a terminator,
// which fits buf.
std::string hex8(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", w);
  return buf;
}

// The array text as the program must write it, byte for byte.
std::string array(const std::string &decl, const std::vector<uint32_t> &words) {
  std::string s = decl + "[] = { \n";
  for (std::size_t i = 0; i + 1 < words.size(); ++i) s += "    " + hex8(words[i]) + ",\n";
  return s + "    " + hex8(words.back()) + " };\n";
}

// Each value follows from the one before, modulo 2^32, from a fixed start. Two calls with the same
// n give the same words, which lets a case call it once for the input and once for the expected
// text.
std::vector<uint32_t> manyWords(std::size_t n) {
  std::vector<uint32_t> w(n);
  uint32_t x = 0x9E3779B9;
  for (auto &v : w) v = x = x * 1664525u + 1013904223u;
  return w;
}

// Covers values that need leading zeros, one with the top bit set, and a zero as the last word,
// which must still be printed.
const std::vector<uint32_t> kWords = {0x10, 0xff, 0xabcdef01, 0};
const std::string kImage = kel(0x800, kWords);

// Arguments are taken from left to right and the first that ends the run decides: -x before -h
// gives the error, not the usage. An option that takes a value uses the next argument whatever it
// looks like, so -infile -h reads a file called -h. With no argument left, -outfile and -varName
// go back to their defaults, even if an earlier one had set a value.
const Case kCases[] = {
    Case("no_arguments_standard_streams")
        .input(kImage)
        .prints(array("unsigned int kelData", kWords)),
    Case("one_word_two_lines")
        .input(kel(0, {0xffffffff}))
        .prints("unsigned int kelData[] = { \n    0xffffffff };\n"),
    Case("const_and_name_change_the_declaration_only")
        .run({"-const", "-varName", "boot_image", "-infile", "a.kel"})
        .file("a.kel", kImage)
        .prints(array("const unsigned int boot_image", kWords)),
    Case("files_named")
        .run({"-infile", "a.kel", "-outfile", "a.c"})
        .file("a.kel", kImage)
        .leaves("a.c", array("unsigned int kelData", kWords)),
    Case("existing_output_replaced")
        .run({"-infile", "a.kel", "-outfile", "a.c"})
        .file("a.kel", kel(0, {1}))
        .file("a.c", kOld)
        .leaves("a.c", "unsigned int kelData[] = { \n    0x00000001 };\n"),
    // Element lines are formatted in chunks; these cross chunk boundaries.
    Case("many_words")
        .input(kel(0, manyWords(4097)))
        .prints(array("unsigned int kelData", manyWords(4097))),
    Case("more_words")
        .input(kel(0, manyWords(9000)))
        .prints(array("unsigned int kelData", manyWords(9000))),
    Case("value_taken_unseen")
        .run({"-infile", "-h"})
        .file("-h", kel(0, {7}))
        .prints("unsigned int kelData[] = { \n    0x00000007 };\n"),
    Case("last_outfile_means_standard_output")
        .run({"-varName", "x", "-outfile", "a.c", "-outfile"})
        .input(kel(0, {7}))
        .prints("unsigned int x[] = { \n    0x00000007 };\n"),
    Case("last_varName_means_the_default")
        .run({"-outfile", "a.c", "-varName", "x", "-varName"})
        .input(kel(0, {7}))
        .leaves("a.c", "unsigned int kelData[] = { \n    0x00000007 };\n"),
    Case("help_after_valid_options")
        .run({"-const", "-infile", "a.kel", "-h"})
        .exits(255)
        .says(kUsage),
    Case("unknown_before_help")
        .run({"-x", "-h"})
        .exits(255)
        .says("arraytext: Unknown argument- -x\n"),
    Case("no_words_refused")
        .run({"-infile", "a.kel", "-outfile", "a.c"})
        .file("a.kel", kel(0x800, {}))
        .exits(255)
        .says("arraytext: no data words in input\n"),
    Case("no_words_keeps_output")
        .run({"-infile", "a.kel", "-outfile", "a.c"})
        .file("a.kel", kel(0x800, {}))
        .file("a.c", kOld)
        .exits(255)
        .says("arraytext: no data words in input\n"),
    Case("missing_input")
        .run({"-infile", "none.kel", "-outfile", "a.c"})
        .exits(255)
        .says("arraytext: Error reading input data\n"),
    Case("malformed_input_keeps_output")
        .run({"-infile", "a.kel", "-outfile", "a.c"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .file("a.c", kOld)
        .exits(255)
        .says("arraytext: Error reading input data\n"),
    Case("malformed_standard_input")
        .input("garbage\n")
        .exits(255)
        .says("arraytext: Error reading input data\n"),
    Case("output_folder_missing")
        .run({"-infile", "a.kel", "-outfile", "no/a.c"})
        .file("a.kel", kImage)
        .exits(255)
        .says("arraytext: Error opening output file no/a.c\n"),
    Case("full_disk")
        .run({"-infile", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kImage)
        .exits(255)
        .says("arraytext: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .input(kImage)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("arraytext: error writing standard output\n"),
    Case("closed_pipe")
        .input(kel(0, manyWords(20000)))
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("arraytext: error writing standard output\n"),
};

KT_CASES(arraytext, kCases);

// The first C compiler found: $CC, cc, gcc or clang.
std::string cCompiler() {
  std::vector<std::string> names;
  // $CC is tried first, so whoever runs the tests can choose the compiler; getenv gives null when
  // it is not set.
  if (const char *cc = std::getenv("CC")) names.push_back(cc);
  names.insert(names.end(), {"cc", "gcc", "clang"});
  for (const auto &n : names) {
    // The quotes make the name a single word for the shell, so a $CC that also holds options is
    // looked up as one command name, and the search moves on if there is none.
    if (!n.empty() && std::system(("command -v '" + n + "' >/dev/null 2>&1").c_str()) == 0) {
      return n;
    }
  }
  return "";
}

// varName must agree with options: the name given after -varName, or kelData without it, since the
// generated program refers to the array by that name.
struct Compiled {
  std::string name;
  std::vector<std::string> options;
  std::string varName;
  std::vector<uint32_t> words;
};

class arraytextCompiles : public testing::TestWithParam<Compiled> {};

// The text compiles as strict C and the array holds exactly the words.
TEST_P(arraytextCompiles, HoldsTheWords) {
  // Static, so the search runs once and its result serves all the parameters.
  static const std::string cc = cCompiler();
  if (cc.empty()) GTEST_SKIP() << "no C compiler found ($CC, cc, gcc, clang): not compiled";
  const Compiled &c = GetParam();
  kt::Sandbox box;
  box.write("a.kel", kel(0x800, c.words));
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-infile", "a.kel", "-outfile", "array.c"});
  kt::Result r = box.run("arraytext", args);
  // Stops here on failure, as there would be no array.c worth compiling.
  ASSERT_EQ(r.status, 0) << r.err;

  std::ostringstream main;
  // The array is included as text rather than linked, so that sizeof sees its full type and COUNT
  // can work out the number of elements.
  main << "#include \"array.c\"\n"
       << "#define COUNT(a) (sizeof a / sizeof a[0])\n"
       << "static const unsigned long want[] = {";
  // The ul suffix matches the type of want. Comparing an unsigned int with an unsigned long widens
  // it without changing its value, and C allows the comma after the last element.
  for (uint32_t w : c.words) main << w << "ul, ";
  main << "};\n"
       << "int main(void) {\n"
       << "  unsigned i;\n"
       << "  if (COUNT(" << c.varName << ") != COUNT(want)) return 1;\n"
       << "  for (i = 0; i < COUNT(want); ++i)\n"
       << "    if (" << c.varName << "[i] != want[i]) return 2;\n"
       << "  return 0;\n"
       << "}\n";
  box.write("main.c", main.str());
  // Steps joined by && stop at the first failure, so a bad folder, a compile error and a wrong
  // array all give a status other than 0. With -Werror and -pedantic-errors a mere warning about
  // the array text fails the test too.
  std::string cmd = "cd '" + box.dir() + "' && '" + cc +
                    "' -std=c99 -pedantic-errors -Wall -Werror -o check main.c && ./check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// 0x7fffffff and 0x80000000 lie on both sides of the signed limit, where a literal changes from
// int to unsigned int. one_word has no line that ends in a comma, only the closing one.
const Compiled kCompiled[] = {
    {"default_name", {}, "kelData", {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xdeadbeef}},
    {"const_named", {"-const", "-varName", "image"}, "image", {0x12345678, 0x9abcdef0}},
    {"one_word", {}, "kelData", {0xcafef00d}},
};

INSTANTIATE_TEST_SUITE_P(Cases, arraytextCompiles, testing::ValuesIn(kCompiled),
                         [](const testing::TestParamInfo<Compiled> &i) { return i.param.name; });

}  // namespace
