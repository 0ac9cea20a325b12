// The device's memory: the regions a GNU ld linker script's MEMORY command
// names, or a small regions file of kel's own; where ranges of addresses lie
// among them, and each region's use as the linker prints it.
//
// Of a script only what MEMORY needs is read: MEMORY itself, INCLUDE, and
// the symbols assigned at the top level, whose expressions are kept and
// worked out only when MEMORY uses them (an assignment of what only the
// linker knows, `. = ALIGN(8)`, harms nothing unless MEMORY needs it).
// Everything else, SECTIONS among it, is skipped by its brackets.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "internal.h"
#include "kelio.h"

namespace kel {
namespace image {

const char kUsageHead[] = "Memory region         Used Size  Region Size  %age Used";

namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 32;
const char kRegionsLine[] = "# kel regions";

// A fault and the file it names, thrown inside the parser and caught at its
// door.
struct Stop {
  Fault fault;
  std::string where;
  bool fatal = false;  // the text cannot be read on: a comment or string left open
};

struct Token {
  enum Kind { end, name, number, string, punct };
  Kind kind = end;
  std::string text;
  unsigned long line = 0;
  std::size_t file = 0;  // index into the names of the files read
};

std::string shown(const Token &t) {
  if (t.kind == Token::end) return "the end of the file";
  return "'" + t.text + "'";
}

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value of a number as ld writes them: 0x or $ for hexadecimal, a
// leading 0 for octal, the suffixes h, o, b and d for a base, K and M for a
// multiple of 1024 or 1024 * 1024. False for anything else.
bool numberValue(const std::string &text, std::int64_t &value) {
  std::string s = text;
  std::uint64_t multiple = 1;
  if (!s.empty() && (s.back() == 'K' || s.back() == 'k')) multiple = 1024, s.pop_back();
  if (!s.empty() && (s.back() == 'M' || s.back() == 'm')) multiple = 1024 * 1024, s.pop_back();
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, s.erase(0, 2);
  } else if (s.size() > 1 && s[0] == '$') {
    base = 16, s.erase(0, 1);
  } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) {
    base = 16, s.pop_back();
  } else if (s.size() > 1 && (s.back() == 'o' || s.back() == 'O')) {
    base = 8, s.pop_back();
  } else if (s.size() > 1 && (s.back() == 'b' || s.back() == 'B')) {
    base = 2, s.pop_back();
  } else if (s.size() > 1 && (s.back() == 'd' || s.back() == 'D')) {
    s.pop_back();
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (d >= base || v > (UINT64_C(0x7fffffffffffffff) - d) / base) return false;
    v = v * base + d;
  }
  if (v > UINT64_C(0x7fffffffffffffff) / multiple) return false;
  value = static_cast<std::int64_t>(v * multiple);
  return true;
}

Fault at(Fault::Kind kind, const Token &t) {
  return fault(kind, t.line);
}

// The files being read, an INCLUDE's on top of the one that names it, and
// the tokens of the one on top.
class Lexer {
 public:
  explicit Lexer(ScriptSource &source) : source_(source) {}

  void open(const std::string &text, const std::string &name, const std::string &key) {
    names_.push_back(name);
    stack_.push_back({text, key, directory(name), names_.size() - 1, 0, 1});
  }

  const std::string &nameOf(std::size_t file) const { return names_[file]; }

  [[noreturn]] void stop(Fault f, std::size_t file, bool fatal = false) const {
    throw Stop{std::move(f), names_[file], fatal};
  }
  [[noreturn]] void stop(Fault::Kind kind, const Token &t) const { stop(at(kind, t), t.file); }
  [[noreturn]] void expected(const char *what, const Token &t, bool fatal = false) const {
    Fault f = at(Fault::scriptSyntax, t);
    f.detail = what;
    f.option = shown(t);
    stop(std::move(f), t.file, fatal);
  }

  // The next token; the end of an included file goes on in the file that
  // includes it.
  Token next() {
    for (;;) {
      File &f = stack_.back();
      skipBlank(f);
      if (f.pos < f.text.size()) return token(f);
      if (stack_.size() == 1) return Token{Token::end, "", f.line, f.file};
      stack_.pop_back();
    }
  }

  // The text up to the next `close` on this line or those after, which is
  // read past; for a region's attributes.
  std::string rawUntil(char close, const Token &open) {
    File &f = stack_.back();
    const std::size_t to = f.text.find(close, f.pos);
    if (to == std::string::npos) expected(close == ')' ? "')'" : "the closing character", open);
    std::string s = f.text.substr(f.pos, to - f.pos);
    for (char c : s) f.line += c == '\n';
    f.pos = to + 1;
    return s;
  }

  // INCLUDE's file name, which follows the word in the current file, and
  // the file read from then on until its end.
  void include(const Token &word) {
    File &f = stack_.back();
    skipBlank(f);
    std::string name;
    if (f.pos < f.text.size() && f.text[f.pos] == '"') {
      const std::size_t to = f.text.find('"', f.pos + 1);
      if (to == std::string::npos) expected("a file name", word);
      name = f.text.substr(f.pos + 1, to - f.pos - 1);
      f.pos = to + 1;
    } else {
      while (f.pos < f.text.size() && !isSpace(f.text[f.pos]) && f.text[f.pos] != ';' &&
             f.text[f.pos] != '}') {
        name += f.text[f.pos++];
      }
    }
    const Token here{Token::name, name, f.line, f.file};
    if (name.empty()) expected("a file name after INCLUDE", here);
    Fault err = at(Fault::includeCannotOpen, here);
    err.detail = name;
    if (stack_.size() > static_cast<std::size_t>(kMaxIncludes)) {
      err.kind = Fault::includeTooDeep;
      stop(std::move(err), f.file);
    }
    const std::string path = name[0] == '/' ? name : f.dir + name;
    std::string text;
    if (!source_.read(path, text, err.error)) stop(std::move(err), f.file);
    const std::string key = source_.key(path);
    for (const File &open : stack_) {
      if (open.key == key) {
        err.kind = Fault::includeLoop;
        stop(std::move(err), f.file);
      }
    }
    open(text, path, key);
  }

 private:
  struct File {
    std::string text, key, dir;
    std::size_t file;
    std::size_t pos;
    unsigned long line;
  };

  static std::string directory(const std::string &name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
  }

  // Past white space and comments.
  void skipBlank(File &f) const {
    const std::string &s = f.text;
    while (f.pos < s.size()) {
      if (s[f.pos] == '\n') {
        ++f.line, ++f.pos;
      } else if (isSpace(s[f.pos])) {
        ++f.pos;
      } else if (s.compare(f.pos, 2, "/*") == 0) {
        const std::size_t to = s.find("*/", f.pos + 2);
        if (to == std::string::npos) {
          expected("'*/' to close the comment", Token{Token::end, "", f.line, f.file}, true);
        }
        for (std::size_t i = f.pos; i < to; ++i) f.line += s[i] == '\n';
        f.pos = to + 2;
      } else {
        return;
      }
    }
  }

  Token token(File &f) const {
    const std::string &s = f.text;
    Token t{Token::punct, "", f.line, f.file};
    const char c = s[f.pos];
    const std::size_t from = f.pos;
    if (isDigit(c) || (c == '$' && f.pos + 1 < s.size() && std::isxdigit(s[f.pos + 1]))) {
      t.kind = Token::number;
      ++f.pos;
      while (f.pos < s.size() && (isNameChar(s[f.pos]) && s[f.pos] != '.')) ++f.pos;
    } else if (isNameStart(c)) {
      t.kind = Token::name;
      while (f.pos < s.size() && isNameChar(s[f.pos])) ++f.pos;
    } else if (c == '"') {
      t.kind = Token::string;
      const std::size_t to = s.find('"', f.pos + 1);
      if (to == std::string::npos) expected("'\"' to close the string", t, true);
      for (std::size_t i = f.pos; i < to; ++i) f.line += s[i] == '\n';
      f.pos = to + 1;
    } else {
      static const char *const pairs[] = {"<<=", ">>=", "<<", ">>", "==", "!=", "<=", ">=",
                                          "&&",  "||",  "+=", "-=", "*=", "/=", "&=", "|="};
      std::size_t len = 1;
      for (const char *p : pairs) {
        if (s.compare(f.pos, std::strlen(p), p) == 0) {
          len = std::strlen(p);
          break;
        }
      }
      f.pos += len;
    }
    t.text = s.substr(from, f.pos - from);
    return t;
  }

  ScriptSource &source_;
  std::vector<File> stack_;
  std::vector<std::string> names_;
};

// A value of an expression, or the fault that keeps it from being one. The
// fault is raised only where the value is used.
struct Value {
  std::int64_t v = 0;
  std::shared_ptr<Stop> fault;
};

class Parser {
 public:
  Parser(Lexer &lex, std::vector<Region> &regions) : lex_(lex), regions_(regions) {}

  void script() {
    advance();
    bool memory = false;
    while (tok_.kind != Token::end) {
      if (word("MEMORY")) {
        memory = true;
        advance();
        if (!punct("{")) lex_.expected("'{' after MEMORY", tok_);
        memoryBody();
      } else if (word("INCLUDE")) {
        lex_.include(tok_);
        advance();
      } else if (punct(";")) {
        advance();
      } else if (tok_.kind == Token::name) {
        command();
      } else {
        lex_.expected("a command", tok_);
      }
    }
    if (!memory) lex_.stop(fault(Fault::noMemoryCommand), 0);
  }

 private:
  void advance() { tok_ = lex_.next(); }
  bool word(const char *w) const { return tok_.kind == Token::name && tok_.text == w; }
  bool punct(const char *p) const { return tok_.kind == Token::punct && tok_.text == p; }

  // NAME = expression; (or +=, -= ...), whose value is kept for MEMORY; or
  // a command MEMORY does not need, skipped up to its ';' or the bracket
  // that closes its first, whichever comes first.
  void command() {
    const Token name = tok_;
    advance();
    static const char *const ops[] = {"=", "+=", "-=", "*=", "/=", "<<=", ">>=", "&=", "|="};
    std::string op;
    for (const char *o : ops) {
      if (punct(o)) op = o;
    }
    if (op.empty()) {
      skip(false);
      return;
    }
    advance();
    // What the linker alone works out may be written in ways not read
    // here: such an assignment is kept as its fault, raised only if MEMORY
    // uses the symbol.
    Value v;
    try {
      v = expression();
      if (!punct(";")) lex_.expected("';'", tok_);
      advance();
    } catch (const Stop &stop) {
      if (stop.fatal) throw;
      depth_ = 0;
      v.fault = std::make_shared<Stop>(stop);
      skip(true);
    }
    std::vector<Value> &defs = symbols_[name.text];
    if (op != "=") {
      const Value old = defs.empty() ? unknown(name.text, name) : defs.back();
      v = apply(op.substr(0, op.size() - 1), old, v, name);
    }
    defs.push_back(v);
  }

  // Up to a ';' at the top, or past the bracket that closes the first;
  // toSemicolon: up to a ';' alone.
  void skip(bool toSemicolon) {
    int depth = 0;
    while (tok_.kind != Token::end) {
      if (depth == 0 && punct(";")) {
        advance();
        return;
      }
      if (punct("(") || punct("{")) {
        ++depth;
      } else if (punct(")") || punct("}")) {
        if (depth == 0 && !toSemicolon) lex_.expected("a command", tok_);
        if (depth > 0 && --depth == 0 && !toSemicolon) {
          advance();
          return;
        }
      }
      advance();
    }
    if (depth > 0) lex_.expected("a closing bracket", tok_);
    if (toSemicolon) lex_.expected("';'", tok_);
  }

  void memoryBody() {
    advance();
    while (!punct("}")) {
      if (tok_.kind == Token::end) lex_.expected("'}' to close MEMORY", tok_);
      if (word("INCLUDE")) {
        lex_.include(tok_);
        advance();
      } else if (punct(",")) {
        advance();
      } else {
        region();
      }
    }
    advance();
  }

  void region() {
    if (tok_.kind != Token::name) lex_.expected("a region name", tok_);
    Region r;
    r.name = tok_.text;
    const Token name = tok_;
    advance();
    if (punct("(")) {
      for (char c : lex_.rawUntil(')', tok_)) {
        if (isSpace(c)) continue;
        if (!std::strchr("rwxailRWXAIL!", c)) {
          Token t = tok_;
          t.text = std::string(1, c);
          lex_.expected("attributes of r, w, x, a, i, l and !", t);
        }
        r.attributes += c;
      }
      advance();
    }
    if (!punct(":")) lex_.expected("':' after the region name", tok_);
    advance();
    if (!(word("ORIGIN") || word("org") || word("o"))) lex_.expected("ORIGIN", tok_);
    advance();
    if (!punct("=")) lex_.expected("'=' after ORIGIN", tok_);
    advance();
    const Token originAt = tok_;
    const std::int64_t origin = used(expression());
    if (punct(",")) advance();
    if (!(word("LENGTH") || word("len") || word("l"))) lex_.expected("LENGTH", tok_);
    advance();
    if (!punct("=")) lex_.expected("'=' after LENGTH", tok_);
    advance();
    const Token lengthAt = tok_;
    const std::int64_t length = used(expression());
    for (std::size_t k = 0; k < regions_.size(); ++k) {
      if (regions_[k].name == r.name) {
        Fault f = at(Fault::regionTwice, name);
        f.detail = r.name;
        f.earlierLine = lines_[k];
        lex_.stop(std::move(f), name.file);
      }
    }
    check(r.name, "ORIGIN", origin, kTop - 1, originAt);
    check(r.name, "LENGTH", length, kTop, lengthAt);
    r.origin = static_cast<std::uint64_t>(origin);
    r.length = static_cast<std::uint64_t>(length);
    if (r.end() > kTop) {
      Fault f = at(Fault::regionPastTop, name);
      f.detail = r.name;
      f.value = r.origin;
      f.other = r.length;
      lex_.stop(std::move(f), name.file);
    }
    regions_.push_back(r);
    lines_.push_back(name.line);
  }

  std::int64_t used(const Value &v) const {
    if (v.fault) throw *v.fault;
    return v.v;
  }

  void check(const std::string &region, const char *what, std::int64_t v, std::uint64_t most,
             const Token &t) {
    if (v >= 0 && static_cast<std::uint64_t>(v) <= most) return;
    Fault f = at(Fault::regionValue, t);
    f.detail = region;
    f.option = what;
    f.value = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    f.other = v < 0;
    lex_.stop(std::move(f), t.file);
  }

  Value failed(Fault f, const Token &t) const {
    Value v;
    v.fault = std::make_shared<Stop>(Stop{std::move(f), lex_.nameOf(t.file), false});
    return v;
  }
  Value unknown(const std::string &name, const Token &t) const {
    Fault f = at(Fault::unknownSymbol, t);
    f.detail = name;
    return failed(std::move(f), t);
  }

  // Expressions, in C's precedence, worked out as they are read.
  Value expression() {
    if (++depth_ > kMaxNesting) lex_.stop(Fault::scriptTooDeep, tok_);
    Value e = binary(0);
    if (punct("?")) {
      advance();
      const Value yes = expression();
      if (!punct(":")) lex_.expected("':'", tok_);
      advance();
      const Value no = expression();
      e = e.fault ? e : e.v ? yes : no;
    }
    --depth_;
    return e;
  }

  static int precedence(const Token &t) {
    if (t.kind != Token::punct) return -1;
    static const struct {
      const char *op;
      int level;
    } levels[] = {{"||", 1}, {"&&", 2}, {"|", 3},  {"&", 4},  {"==", 5}, {"!=", 5},
                  {"<", 6},  {">", 6},  {"<=", 6}, {">=", 6}, {"<<", 7}, {">>", 7},
                  {"+", 8},  {"-", 8},  {"*", 9},  {"/", 9},  {"%", 9}};
    for (const auto &l : levels) {
      if (t.text == l.op) return l.level;
    }
    return -1;
  }

  Value binary(int above) {
    Value left = unary();
    for (;;) {
      const int p = precedence(tok_);
      if (p <= above) return left;
      const Token op = tok_;
      advance();
      left = apply(op.text, left, binary(p), op);
    }
  }

  Value unary() {
    if (!(punct("-") || punct("+") || punct("~") || punct("!"))) return primary();
    if (++depth_ > kMaxNesting) lex_.stop(Fault::scriptTooDeep, tok_);
    const Token op = tok_;
    advance();
    Value a = unary();
    --depth_;
    if (a.fault) return a;
    if (op.text == "-") {
      if (a.v == INT64_MIN) return failed(at(Fault::scriptOverflow, op), op);
      a.v = -a.v;
    } else if (op.text == "~") {
      a.v = ~a.v;
    } else if (op.text == "!") {
      a.v = !a.v;
    }
    return a;
  }

  Value primary() {
    const Token t = tok_;
    if (t.kind == Token::number) {
      Value v;
      if (!numberValue(t.text, v.v)) {
        Fault f = at(Fault::scriptNumber, t);
        f.detail = t.text;
        lex_.stop(std::move(f), t.file);
      }
      advance();
      return v;
    }
    if (punct("(")) {
      advance();
      const Value e = expression();
      if (!punct(")")) lex_.expected("')'", tok_);
      advance();
      return e;
    }
    if (t.kind != Token::name) lex_.expected("a number, a symbol or '('", t);
    advance();
    if (!punct("(")) {
      const auto s = symbols_.find(t.text);
      return s == symbols_.end() || s->second.empty() ? unknown(t.text, t) : s->second.back();
    }
    // A function: ORIGIN and LENGTH of a region before; any other, of what
    // only the linker knows, is unknown. Its arguments are read all the same.
    advance();
    const bool region = t.text == "ORIGIN" || t.text == "LENGTH";
    std::string arg;
    if (region && tok_.kind == Token::name) {
      arg = tok_.text;
      advance();
    } else {
      while (!punct(")")) {
        expression();
        if (!punct(",")) break;
        advance();
      }
    }
    if (!punct(")")) lex_.expected("')'", tok_);
    advance();
    if (!region) return unknown(t.text + "()", t);
    for (const Region &r : regions_) {
      if (r.name != arg) continue;
      Value v;
      v.v = static_cast<std::int64_t>(t.text == "ORIGIN" ? r.origin : r.length);
      return v;
    }
    Fault f = at(Fault::unknownRegion, t);
    f.option = t.text;
    f.detail = arg;
    return failed(std::move(f), t);
  }

  Value apply(const std::string &op, const Value &x, const Value &y, const Token &t) const {
    // && and || need only as much as decides them.
    if (op == "&&" && !x.fault && !x.v) return x;
    if (op == "||" && !x.fault && x.v) return Value{1, nullptr};
    if (x.fault) return x;
    if (y.fault) return y;
    const std::int64_t a = x.v, b = y.v;
    std::int64_t r = 0;
    bool over = false;
    if (op == "+") {
      over = __builtin_add_overflow(a, b, &r);
    } else if (op == "-") {
      over = __builtin_sub_overflow(a, b, &r);
    } else if (op == "*") {
      over = __builtin_mul_overflow(a, b, &r);
    } else if (op == "/" || op == "%") {
      if (b == 0) {
        Fault f = at(Fault::divisionByZero, t);
        f.detail = op;
        return failed(std::move(f), t);
      }
      over = a == INT64_MIN && b == -1;
      if (!over) r = op == "/" ? a / b : a % b;
    } else if (op == "<<") {
      over = b < 0 || (a != 0 && (b > 62 || a < 0 || (a >> (62 - b)) > 0));
      if (!over) r = a == 0 ? 0 : a << b;
    } else if (op == ">>") {
      over = b < 0;
      r = over ? 0 : b > 62 ? (a < 0 ? -1 : 0) : a >> b;
    } else if (op == "&") {
      r = a & b;
    } else if (op == "|") {
      r = a | b;
    } else if (op == "==") {
      r = a == b;
    } else if (op == "!=") {
      r = a != b;
    } else if (op == "<") {
      r = a < b;
    } else if (op == ">") {
      r = a > b;
    } else if (op == "<=") {
      r = a <= b;
    } else if (op == ">=") {
      r = a >= b;
    } else {  // && and || of two values
      r = op == "&&" ? (a && b) : (a || b);
    }
    if (over) return failed(at(Fault::scriptOverflow, t), t);
    return Value{r, nullptr};
  }

  Lexer &lex_;
  std::vector<Region> &regions_;
  std::vector<unsigned long> lines_;  // where each region is named
  Token tok_;
  std::map<std::string, std::vector<Value>> symbols_;
  int depth_ = 0;
};

// A regions file: its first line, then NAME ORIGIN LENGTH [ATTRIBUTES] a
// line, '#' opening a comment to the line's end.
void regionsFile(const std::string &text, std::vector<Region> &regions, Lexer &lex) {
  std::vector<unsigned long> lines;
  unsigned long line = 1;
  std::size_t pos = text.find('\n');
  pos = pos == std::string::npos ? text.size() : pos + 1;
  while (pos < text.size()) {
    ++line;
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string s = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t hash = s.find('#');
    if (hash != std::string::npos) s.erase(hash);
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < s.size();) {
      if (isSpace(s[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && !isSpace(s[j])) ++j;
      fields.push_back(s.substr(i, j - i));
      i = j;
    }
    if (fields.empty()) continue;
    auto stop = [&](Fault::Kind kind, const std::string &detail, const std::string &found) {
      Fault f = fault(kind, line);
      f.detail = detail;
      f.option = found;
      lex.stop(std::move(f), 0);
    };
    if (fields.size() < 3 || fields.size() > 4) {
      stop(Fault::scriptSyntax, "NAME ORIGIN LENGTH [ATTRIBUTES]",
           std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields"));
    }
    Region r;
    r.name = fields[0];
    bool named = isNameStart(r.name[0]);
    for (char c : r.name) named = named && isNameChar(c);
    if (!named) stop(Fault::scriptSyntax, "a region name", "'" + r.name + "'");
    std::int64_t v[2];
    for (int k = 0; k < 2; ++k) {
      if (!numberValue(fields[1 + k], v[k])) stop(Fault::scriptNumber, fields[1 + k], "");
    }
    if (fields.size() == 4) {
      r.attributes = fields[3];
      for (char c : r.attributes) {
        if (!std::strchr("rwxailRWXAIL!", c)) {
          stop(Fault::scriptSyntax, "attributes of r, w, x, a, i, l and !",
               std::string("'") + c + "'");
        }
      }
    }
    for (std::size_t k = 0; k < regions.size(); ++k) {
      if (regions[k].name == r.name) {
        Fault f = fault(Fault::regionTwice, line);
        f.detail = r.name;
        f.earlierLine = lines[k];
        lex.stop(std::move(f), 0);
      }
    }
    const char *what[2] = {"ORIGIN", "LENGTH"};
    for (int k = 0; k < 2; ++k) {
      if (static_cast<std::uint64_t>(v[k]) > (k == 0 ? kTop - 1 : kTop)) {
        Fault f = fault(Fault::regionValue, line);
        f.detail = r.name;
        f.option = what[k];
        f.value = static_cast<std::uint64_t>(v[k]);
        lex.stop(std::move(f), 0);
      }
    }
    r.origin = static_cast<std::uint64_t>(v[0]);
    r.length = static_cast<std::uint64_t>(v[1]);
    if (r.end() > kTop) {
      Fault f = fault(Fault::regionPastTop, line);
      f.detail = r.name;
      f.value = r.origin;
      f.other = r.length;
      lex.stop(std::move(f), 0);
    }
    regions.push_back(r);
    lines.push_back(line);
  }
}

// A regions file opens with its line, and a linker script cannot: ld takes
// no '#'.
bool isRegionsFile(const std::string &text) {
  const std::size_t n = std::strlen(kRegionsLine);
  if (text.compare(0, n, kRegionsLine) != 0) return false;
  for (std::size_t i = n; i < text.size() && text[i] != '\n'; ++i) {
    if (!isSpace(text[i])) return false;
  }
  return true;
}

bool readFile(const std::string &path, std::string &text, int &error) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = errno;
    return false;
  }
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool bad = std::ferror(f);
  error = errno;
  std::fclose(f);
  return !bad;
}

// INCLUDEs from the file system; a file is known by its device and inode.
struct FileSource : ScriptSource {
  bool read(const std::string &path, std::string &text, int &error) override {
    return readFile(path, text, error);
  }
  std::string key(const std::string &path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
};

}  // namespace

Fault parseRegions(const std::string &text, const std::string &fname, ScriptSource &source,
                   std::vector<Region> &regions, std::string &where) {
  regions.clear();
  where = fname;
  try {
    Lexer lex(source);
    lex.open(text, fname, source.key(fname));
    if (isRegionsFile(text)) {
      regionsFile(text, regions, lex);
    } else {
      Parser(lex, regions).script();
    }
    if (regions.empty()) return fault(Fault::noRegions);
  } catch (const Stop &stop) {
    regions.clear();
    where = stop.where;
    return stop.fault;
  } catch (const std::bad_alloc &) {
    regions.clear();
    return fault(Fault::outOfMemory);
  }
  return Fault();
}

Fault readRegions(const char *fname, std::vector<Region> &regions, std::string &where) {
  regions.clear();
  where = fname;
  // A name of standard input closed at the start names no file: what the
  // run finds in its place is not the input.
  if (closedAtStart(0, fname)) return fault(Fault::cannotOpen);
  std::FILE *f = std::fopen(fname, "rb");
  if (!f) {
    Fault e = fault(Fault::cannotOpen);
    e.error = errno;
    return e;
  }
  std::fclose(f);
  std::string text;
  int error = 0;
  if (!readFile(fname, text, error)) {
    Fault e = fault(Fault::readError);
    e.error = error;
    return e;
  }
  FileSource source;
  return parseRegions(text, fname, source, regions, where);
}

Fit fitOf(const std::vector<Region> &regions, std::uint64_t start, std::uint64_t end) {
  Fit fit;
  std::size_t touched = 0;
  std::uint64_t firstAt = 0, otherAt = 0;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const Region &r = regions[k];
    if (start >= r.origin && end <= r.end()) {
      fit.kind = Fit::inside;
      fit.region = k;
      return fit;
    }
    if (start >= r.end() || end <= r.origin) continue;
    // The first two it shares addresses with, by the regions' origins.
    if (touched == 0 || r.origin < firstAt) {
      fit.other = fit.region, otherAt = firstAt;
      fit.region = k, firstAt = r.origin;
      if (touched == 0) fit.other = k, otherAt = r.origin;
    } else if (touched == 1 || r.origin < otherAt) {
      fit.other = k, otherAt = r.origin;
    }
    ++touched;
  }
  fit.kind = touched == 0 ? Fit::outside : touched == 1 ? Fit::pastRegion : Fit::across;
  return fit;
}

RegionCheck checkRegions(const std::vector<Region> &regions, const std::vector<Range> &ranges) {
  RegionCheck c;
  c.used.assign(regions.size(), 0);
  c.holder.assign(ranges.size(), -1);
  // One pass over the regions for each range finds both where it lies and
  // what it uses; fitOf, which names the regions of a misfit, runs only for
  // those.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range &g = ranges[i];
    if (g.start >= g.end) continue;  // nothing to place
    for (std::size_t k = 0; k < regions.size(); ++k) {
      const Region &r = regions[k];
      const std::uint64_t end = r.origin + r.length;
      if (g.start >= end || g.end <= r.origin) continue;
      if (c.holder[i] < 0 && g.start >= r.origin && g.end <= end)
        c.holder[i] = static_cast<long>(k);
      c.used[k] = std::max(c.used[k], std::min(g.end, end) - r.origin);
    }
    if (c.holder[i] < 0) c.misfits.push_back({i, fitOf(regions, g.start, g.end)});
  }
  return c;
}

Fault regionFault(const std::vector<Region> &regions, const std::string &regionsName,
                  const Fit &fit, std::uint64_t start, std::uint64_t end,
                  const std::string &section) {
  Fault f = fault(Fault::outsideRegions);
  f.section = section;
  f.value = start;
  f.other = end - 1;
  f.at = fit.kind;
  f.otherFile = regionsName;
  if (fit.kind != Fit::outside) {
    f.detail = regions[fit.region].name;
    f.regionFirst = regions[fit.region].origin;
    f.regionLast = regions[fit.region].end() - 1;
    f.option = regions[fit.other].name;
  }
  return f;
}

Fault checkImage(const Image &image, const std::vector<Region> &regions,
                 const std::string &regionsName, std::size_t &input) {
  for (const Section &s : image.sections) {
    // Each ELF section runs up to where the next begins; bytes before the
    // first named one, or a run that names none, stand as a range alone.
    std::vector<std::pair<std::uint64_t, std::string>> parts;
    if (s.names.empty() || s.names.front().addr > s.addr) parts.push_back({s.addr, ""});
    for (const ElfName &n : s.names) parts.push_back({n.addr, n.name});
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::uint64_t start = parts[k].first;
      const std::uint64_t end = k + 1 < parts.size() ? parts[k + 1].first : endOf(s);
      if (start >= end) continue;
      const Fit fit = fitOf(regions, start, end);
      if (fit.kind == Fit::inside) continue;
      input = s.input;
      return regionFault(regions, regionsName, fit, start, end, parts[k].second);
    }
  }
  return Fault();
}

std::string usageSize(std::uint64_t bytes) {
  char s[32];
  if (bytes % (std::uint64_t{1} << 30) == 0) {
    std::snprintf(s, sizeof s, "%llu GB", static_cast<unsigned long long>(bytes >> 30));
  } else if (bytes % (std::uint64_t{1} << 20) == 0) {
    std::snprintf(s, sizeof s, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  } else if (bytes % 1024 == 0) {
    std::snprintf(s, sizeof s, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
  } else {
    std::snprintf(s, sizeof s, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return s;
}

std::string usageLine(const Region &region, std::uint64_t used) {
  // The linker's columns: the name right-aligned in 16, the sizes in 14 and
  // 13, the percentage in 10.
  char s[128];
  std::string line = region.name.size() < 16 ? std::string(16 - region.name.size(), ' ') : "";
  line += region.name + ":";
  std::snprintf(s, sizeof s, "%14s%13s", usageSize(used).c_str(), usageSize(region.length).c_str());
  line += s;
  if (region.length != 0) {
    std::snprintf(s, sizeof s, "%10.2f%%",
                  static_cast<double>(used) * 100.0 / static_cast<double>(region.length));
    line += s;
  }
  return line;
}

}  // namespace image
}  // namespace kel
