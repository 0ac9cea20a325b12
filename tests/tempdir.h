// A fresh folder for each test of the library, removed with all in it after
// the test, and the whole-file reads and writes the tests check files with.
#ifndef KEL_TESTS_TEMPDIR_H
#define KEL_TESTS_TEMPDIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kt {

inline std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void spit(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kel-unit-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    // A test may have shut the folder to show what a permission stops.
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string dir;
};

}  // namespace kt

#endif
