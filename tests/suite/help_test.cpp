// --help and --version, on every program: first on the command line they
// answer on standard output and end the run with 0; anywhere else they are
// what they always were. What --help says must agree with the usage text the
// program prints and with its manual page.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"
#include "table.h"

namespace {

std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::istringstream s(text);
  for (std::string part; std::getline(s, part, sep);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::vector<std::string> programs() {
  return split(KEL_HELP_PROGRAMS, ' ');
}

std::string manPage(const std::string &program) {
  std::ifstream f(std::string(KEL_MAN_DIR) + "/" + program + ".1");
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The text of a page's section, from its .SH line to the next.
std::string section(const std::string &page, const std::string &name) {
  const std::size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The options a text names: "-infile" in "[-infile infile]" or "<-infile",
// "-sha256" in "|-sha256".
std::set<std::string> optionsIn(const std::string &text) {
  static const std::regex option(R"((^|[ \[<|])(-[A-Za-z][A-Za-z0-9]*))");
  std::set<std::string> found;
  for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i) {
    found.insert((*i)[2]);
  }
  return found;
}

class Answers : public testing::TestWithParam<std::string> {};

TEST_P(Answers, Help) {
  const std::string p = GetParam();
  kt::Sandbox box;
  const kt::Result r = box.run(p, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = split(r.out, '\n');
  ASSERT_GE(lines.size(), 4u) << r.out;

  // Its row gives a command line on which it prints its usage text, after
  // its own message where one comes first. --help's first line must be that
  // usage text.
  const kt::Row &row = kt::row(p);
  if (row.usage) {
    const kt::Result u = box.run(p, *row.usage);
    const std::string before = row.usageAfter.empty() ? "" : p + ": " + row.usageAfter + "\n";
    EXPECT_EQ(u.status, 255);
    EXPECT_EQ(before + lines[0] + "\n", u.err)
        << "the usage line of --help is not the program's own";
  }

  // The description is the manual page's, word for word.
  const std::string page = manPage(p);
  std::smatch name;
  ASSERT_TRUE(std::regex_search(page, name, std::regex(".SH NAME\n" + p + R"( \\- ([^\n]*)\n)")))
      << "no name line in " << p << ".1";
  EXPECT_EQ(lines[1], name[1].str());

  // --help has a line for every option the usage names, and the page's
  // synopsis names every option listed, as a word of its own ("\-h" is not
  // in "\-hex").
  std::set<std::string> listed;
  for (const auto &l : lines) {
    if (l.rfind("  -", 0) == 0) listed.insert(l.substr(2, l.find(' ', 2) - 2));
  }
  for (const auto &o : optionsIn(lines[0])) EXPECT_TRUE(listed.count(o)) << o << " has no line";
  const std::string synopsis = section(page, "SYNOPSIS");
  for (const auto &o : listed) {
    std::string pattern;
    for (char c : o) pattern += c == '-' ? std::string(R"(\\-)") : std::string(1, c);
    EXPECT_TRUE(std::regex_search(synopsis, std::regex(pattern + "([^A-Za-z]|$)")))
        << o << " is not in the synopsis of " << p << ".1";
  }
  EXPECT_TRUE(listed.count("--help") && listed.count("--version"));
}

TEST_P(Answers, Version) {
  kt::Sandbox box;
  const kt::Result r = box.run(GetParam(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, GetParam() + " (kel) " KEL_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST_P(Answers, IntoAFullStandardOutputFails) {
  for (const char *option : {"--help", "--version"}) {
    kt::Sandbox box;
    const kt::Result r = box.run(GetParam(), {option}, "", kt::Stdout::full);
    EXPECT_EQ(r.status, 255) << option;
    EXPECT_EQ(r.err, GetParam() + ": error writing standard output\n") << option;
  }
}

TEST_P(Answers, IntoAClosedStandardOutputFails) {
  kt::Limits closed;
  closed.noStdout = true;
  for (const char *option : {"--help", "--version"}) {
    kt::Sandbox box;
    const kt::Result r = box.run(GetParam(), {option}, "", kt::Stdout::capture, closed);
    EXPECT_EQ(r.status, 255) << option;
    EXPECT_EQ(r.err, GetParam() + ": standard output is closed\n") << option;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, Answers, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

// Anywhere but first, --help and --version are what the program always took
// them for: a file name, a string to pack, an option's value.
struct Elsewhere {
  std::string program;
  kt::Case row;
};

void PrintTo(const Elsewhere &e, std::ostream *os) {
  *os << e.program << " " << e.row.name;
}

const std::string kImage = kt::kel(0x800, {0x12345678});

const Elsewhere kElsewhere[] = {
    {"textdump",
     kt::Case("file_named_help").run({"-be", "--help"}).file("--help", kImage).prints("12345678")},
    {"textpack", kt::Case("string").run({"-le", "--version"}).prints(kt::kel(0x10000, {0, 0}))},
    {"arraytext", kt::Case("value")
                      .run({"-varName", "--help"})
                      .input(kImage)
                      .prints("unsigned int --help[] = { \n    0x12345678 };\n")},
    {"asciiload", kt::Case("input_name")
                      .run({"-swap", "--help", "out.kel"})
                      .exits(255)
                      .says("asciiload: Could not open file --help for reading\n")},
    {"entrylast", kt::Case("unknown_option")
                      .run({"-infile", "a.kel", "--version", "-outfile", "b.kel"})
                      .exits(255)
                      .says("entrylast: arg parse error at --version\n")},
};

class NotFirst : public testing::TestWithParam<Elsewhere> {};

TEST_P(NotFirst, KeepsItsMeaning) {
  kt::check(GetParam().program, GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Rows, NotFirst, testing::ValuesIn(kElsewhere),
                         [](const testing::TestParamInfo<Elsewhere> &info) {
                           return info.param.program + "_" + info.param.row.name;
                         });

}  // namespace
