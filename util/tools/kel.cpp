// kel: the suite's front end. Alone it lists every program with what it
// does; "kel program argument..." runs one, and "kel help program" prints its
// help. It runs only the suite's programs, from kel's own folder, never one
// found on PATH or beside a link to kel.
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// Every program of the suite with its own --help summary, which the build
// asks each program for (cmake/helpindex).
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || kel::closedAtStart(1)) {
    return kel::writeError(nullptr);
  }
  return 0;
}

// The path of the program beside kel in its own, real folder: the folder
// /proc/self/exe names, and where there is no /proc the one kel was
// installed in. Never that of the name kel was started by, which may be a
// link placed anywhere. False when it does not fit.
bool besideKel(const char *program, char (&path)[PATH_MAX]) {
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  std::size_t folder = 0;
  if (n > 0 && static_cast<std::size_t>(n) < sizeof path) {
    path[n] = '\0';
    if (char *slash = std::strrchr(path, '/')) folder = static_cast<std::size_t>(slash - path) + 1;
  }
  if (!folder) {
    const int len = std::snprintf(path, sizeof path, "%s/", KEL_INSTALL_BINDIR);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) return false;
    folder = static_cast<std::size_t>(len);
  }
  const int len = std::snprintf(path + folder, sizeof path - folder, "%s", program);
  return len >= 0 && static_cast<std::size_t>(len) < sizeof path - folder;
}

// Replaces kel with the program, which sees its own name as argv[0], and the
// standard streams as kel was given them; its status is kel's. Returns only
// when it cannot be started.
int run(const Program &p, char **args, const char *argv0) {
  char path[PATH_MAX];
  if (!besideKel(p.name, path)) return kel::fail("cannot tell which folder %s is in\n", argv0);
  args[0] = const_cast<char *>(p.name);
  // A stream closed for kel is closed for the program, which then refuses
  // to use it as kel would.
  for (int fd = 0; fd <= 2; ++fd) {
    if (kel::closedAtStart(fd)) close(fd);
  }
  execv(path, args);
  return kel::fail("cannot run %s: %s\n", path, std::strerror(errno));
}

int unknown(const char *name) {
  return kel::fail("unknown program %s; kel alone lists them\n", name);
}

}  // namespace

int main(int argc, char **argv) {
  kel::start(argc, argv, kHelp);
  kel::sayWhyOutputsFail();  // after --help, which every program answers alike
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
