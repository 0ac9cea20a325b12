/*
 * Answers a first argument of --help or --version from the caller's Help and ends the process;
 * otherwise it returns having printed nothing. The program's own lines come first, then the two
 * shared ones.
 */
#include "kelhelp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelio.h"

#ifndef KEL_VERSION
#error "the build sets KEL_VERSION from the project's version"
#endif

namespace kel {

namespace {

// The --help and --version lines, aligned with the program's own.
constexpr Help::Line kOwnLines[] = {{"--help", "print this help and exit"},
                                    {"--version", "print the version and exit"}};

// The widest syntax of both lists sets one column, so it is measured before anything is printed: a
// longest syntax of 16 characters starts every text after 20.
void printLines(const Help &help) {
  int width = 0;
  for (const auto &l : help.lines) width = std::max(width, static_cast<int>(std::strlen(l.syntax)));
  for (const auto &l : kOwnLines) width = std::max(width, static_cast<int>(std::strlen(l.syntax)));
  for (const auto &l : help.lines) std::printf("  %-*s  %s\n", width, l.syntax, l.text);
  for (const auto &l : kOwnLines) std::printf("  %-*s  %s\n", width, l.syntax, l.text);
}

}  // namespace

const char *version() {
  return KEL_VERSION;
}

void answerHelp(int argc, char **argv, const Help &help) {
  if (argc < 2) return;
  if (!std::strcmp(argv[1], "--help")) {
    std::printf(help.usage, help.name);
    std::printf("%s\n\n", help.summary);
    printLines(help);
    std::printf("\nSee %s(1) for details and every message.\n", help.name);
  } else if (!std::strcmp(argv[1], "--version")) {
    std::printf("%s (kel) %s\n", help.name, version());
  } else {
    return;
  }
  // Output is buffered, so a failed write may show only at the flush; ferror also catches one that
  // failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || closedAtStart(1)) {
    std::exit(writeError(nullptr));
  }
  std::exit(0);
}

}  // namespace kel
