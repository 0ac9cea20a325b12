// kel: the front end of the suite. Alone it lists every program with what it
// does; "kel program argument..." runs that program, and "kel help program"
// prints its help. The programs run are those beside kel itself, never one
// found on PATH, and only by the names of the suite.
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kelcli.h"

namespace {

const char kUsage[] = "usage: %s [program [argument ...] | help program]\n";
const kel::Help kHelp = {"kel",
                         kUsage,
                         "list and run the kel boot image tools",
                         {{"program [argument ...]", "run program with the arguments"},
                          {"help program", "print the help of program"}}};

struct Program {
  const char *name;
  const char *summary;
};

// Every program of the suite, as its own --help describes it: made by the
// build from the programs it builds.
const Program kPrograms[] = {
#include "kelprograms.inc"
};

const Program *find(const char *name) {
  for (const auto &p : kPrograms) {
    if (!std::strcmp(p.name, name)) return &p;
  }
  return nullptr;
}

int list() {
  int width = 0;
  for (const auto &p : kPrograms) width = std::max(width, static_cast<int>(std::strlen(p.name)));
  std::printf(kUsage, kHelp.name);
  std::printf("the kel boot image tools, %s:\n\n", kel::version());
  for (const auto &p : kPrograms) std::printf("  %-*s  %s\n", width, p.name, p.summary);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kel::writeError(nullptr);
  return 0;
}

// The folder kel was started from, symbolic links followed, so that an
// installed kel and a link to it find the programs installed with it.
std::string ownFolder(const char *argv0) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  const bool whole = n > 0 && static_cast<std::size_t>(n) < sizeof self;
  std::string path = whole ? std::string(self, static_cast<std::size_t>(n)) : argv0;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Replaces kel with the program, which sees its own name as argv[0]; its
// status is kel's. Returns only when it cannot be started.
int run(const Program &p, char **args, const char *argv0) {
  const std::string folder = ownFolder(argv0);
  if (folder.empty()) return kel::fail("cannot tell which folder %s is in\n", argv0);
  const std::string path = folder + p.name;
  args[0] = const_cast<char *>(p.name);
  execv(path.c_str(), args);
  return kel::fail("cannot run %s: %s\n", path.c_str(), std::strerror(errno));
}

int unknown(const char *name) {
  return kel::fail("unknown program %s; kel alone lists them\n", name);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  if (argc < 2) return list();
  if (!std::strcmp(argv[1], "help")) {
    if (argc == 2) return list();
    if (argc > 3) return kel::usage(kUsage);
    const Program *p = find(argv[2]);
    if (!p) return unknown(argv[2]);
    char help[] = "--help";
    char *args[] = {nullptr, help, nullptr};
    return run(*p, args, argv[0]);
  }
  const Program *p = find(argv[1]);
  if (!p) return unknown(argv[1]);
  return run(*p, argv + 1, argv[0]);
}
