/*
 * Parses a text table of '|'-separated rows into Row values and builds argument lists from them.
 * readTable does the parsing; programTable and row each hold a static vector filled on first call,
 * the first without rows whose links field is "front", the second with them, so the references
 * they return stay good afterwards. commandLine then turns a Form taken from a row, with options
 * and two paths, into the words of a command. An unreadable table, a row of the wrong width or an
 * unknown name throws std::runtime_error.
 */
#include "table.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kt {

namespace {

std::string trimmed(const std::string &s) {
  const std::size_t from = s.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

Form words(const std::string &s) {
  std::istringstream in(s);
  Form w;
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

std::optional<Form> form(const std::string &s) {
  if (s == "none") return std::nullopt;
  return words(s);
}

std::vector<Row> readTable(bool all) {
  std::ifstream in(KEL_PROGRAM_TABLE);
  if (!in) throw std::runtime_error("cannot read " KEL_PROGRAM_TABLE);
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '|');) f.push_back(trimmed(cell));
    // getline yields no last cell when the line ends in '|', so the empty one is added to keep the
    // count at 14.
    if (line.back() == '|') f.push_back("");
    if (f.size() != 14) throw std::runtime_error("a row of 14 fields: " + line);
    Row r;
    r.name = f[0];
    r.folder = f[1];
    r.links = f[2];
    r.libraries = form(f[3]).value_or(Form{});
    r.reads = f[4];
    r.writes = f[5];
    r.streams = f[6] == "yes";
    r.step = f[7];
    r.others = f[8];
    const std::size_t paren = f[9].find(" (");
    r.usage = form(f[9].substr(0, paren));
    if (paren != std::string::npos) {
      // Drops the " (" and the last character: "OPTS IN (bad)" has paren 7 and size 13, so 3
      // characters from position 9 give "bad".
      r.usageAfter = f[9].substr(paren + 2, f[9].size() - paren - 3);
    }
    r.sample = words(f[10]);
    r.named = form(f[11]);
    r.toStdout = form(f[12]);
    r.fromStdin = form(f[13]);
    if (all || r.links != "front") rows.push_back(r);
  }
  return rows;
}

}  // namespace

const std::vector<Row> &programTable() {
  static const std::vector<Row> rows = readTable(false);
  return rows;
}

const Row &row(const std::string &name) {
  static const std::vector<Row> rows = readTable(true);
  for (const Row &r : rows) {
    if (r.name == name) return r;
  }
  throw std::runtime_error("no row for " + name + " in " KEL_PROGRAM_TABLE);
}

std::vector<std::string> commandLine(const Form &form, const std::vector<std::string> &options,
                                     const std::string &in, const std::string &out) {
  std::vector<std::string> r;
  for (const std::string &w : form) {
    if (w == "OPTS") {
      r.insert(r.end(), options.begin(), options.end());
    } else {
      r.push_back(w == "IN" ? in : w == "OUT" || w == "PREFIX" ? out : w);
    }
  }
  return r;
}

}  // namespace kt
