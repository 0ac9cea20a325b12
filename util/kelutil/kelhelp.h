// What every program answers to --help and --version, asciiload too, which
// links nothing of the suite but this and kelio. They count only as the first
// argument; anywhere else they are what they always were: a file name, a
// string to pack or an option's value.
#ifndef KELHELP_H
#define KELHELP_H

#include <initializer_list>

namespace kel {

// A program's --help: its usage text, the one it prints for a wrong command
// line; what it does, in the words of its manual page's NAME line; and a line
// for each option and argument.
struct Help {
  struct Line {
    const char *syntax;  // as the usage text writes it: "-infile infile"
    const char *text;
  };
  const char *name;     // the program's own name, whatever argv[0] says
  const char *usage;    // a usage text whose one "%s" is the program name
  const char *summary;  // what the program does
  std::initializer_list<Line> lines;
};

// The project's version, one for every program, as the build sets it.
const char *version();

// Given --help or --version as its first argument, prints the help or
// "<name> (kel) <version>" on standard output and ends the run: status 0, or
// kFailure when standard output cannot take it. Returns at once on any other
// command line.
void answerHelp(int argc, char **argv, const Help &help);

}  // namespace kel

#endif
