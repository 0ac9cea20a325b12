// The suite's table of programs (util/programs.txt) as the tests read it, so
// that a test over every program takes its command lines from the row.
#ifndef KEL_TESTS_TABLE_H
#define KEL_TESTS_TABLE_H

#include <optional>
#include <string>
#include <vector>

namespace kt {

// A command line with the row's words IN, OUT, PREFIX and OPTS in it.
using Form = std::vector<std::string>;

struct Row {
  std::string name, folder, links;
  std::vector<std::string> libraries;  // none: empty
  std::string reads, writes;
  bool streams = false;
  std::string step, others;
  std::optional<Form> usage;  // none: not checked
  std::string usageAfter;     // the message its usage text comes after, if any
  Form sample;
  std::optional<Form> named, toStdout, fromStdin;
};

// The rows, in the table's order: every program but the front end, kel.
const std::vector<Row> &programTable();
// The row of one program; kel's too.
const Row &row(const std::string &name);

// form with OPTS replaced by options, IN by in, and OUT and PREFIX by out.
std::vector<std::string> commandLine(const Form &form, const std::vector<std::string> &options,
                                     const std::string &in, const std::string &out);

}  // namespace kt

#endif
