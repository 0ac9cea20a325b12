// The one place that looks inside a stdio stream. With glibc, the reader
// takes its lines straight out of the stream's buffer: it consumes no more of
// the stream than the lines it reads, yet makes no library call per line. The
// writers format straight into a large output buffer, as putc does.
// Elsewhere, or built with KEL_PORTABLE, the reader calls getc once per
// character and the writers hand blocks to fwrite.
#ifndef KELSTREAM_H
#define KELSTREAM_H

#include <cstddef>
#include <cstdio>

namespace kel {

#if defined(__GLIBC__) && !defined(KEL_PORTABLE)

// The bytes buffered ahead of a reading stream.
class Reading {
 public:
  explicit Reading(std::FILE *str) : str_(str) {}
  // The buffered bytes, refilled when none are left. False at the end of
  // the input or on an error.
  bool peek(const char *&p, std::size_t &n) {
    if (str_->_IO_read_ptr >= str_->_IO_read_end) {
      int c = getc_unlocked(str_);
      if (c == EOF) return false;
      ungetc(c, str_);
    }
    p = str_->_IO_read_ptr;
    n = static_cast<std::size_t>(str_->_IO_read_end - str_->_IO_read_ptr);
    return true;
  }
  // Takes n of the bytes peek showed.
  void consume(std::size_t n) { str_->_IO_read_ptr += n; }

 private:
  std::FILE *str_;
};

// The room left in a writing stream's buffer.
class Writing {
 public:
  explicit Writing(std::FILE *str) : str_(str) {}
  // A large byte-oriented buffer is worth formatting into directly. A small
  // one is better fed blocks through fwrite, which passes them on uncopied.
  bool direct() const {
    return str_->_mode <= 0 && str_->_IO_buf_end - str_->_IO_buf_base >= 64 * 1024;
  }
  std::size_t room(char *&p) const {
    p = str_->_IO_write_ptr;
    return str_->_IO_write_end > p ? static_cast<std::size_t>(str_->_IO_write_end - p) : 0;
  }
  // Marks the bytes from where room() pointed up to `to` as written.
  void filled(char *to) { str_->_IO_write_ptr = to; }

 private:
  std::FILE *str_;
};

#else

class Reading {
 public:
  explicit Reading(std::FILE *str) : str_(str) {}
  bool peek(const char *&p, std::size_t &n) {
    if (!have_) {
      int c = getc(str_);
      if (c == EOF) return false;
      one_ = static_cast<char>(c);
      have_ = true;
    }
    p = &one_;
    n = 1;
    return true;
  }
  void consume(std::size_t n) {
    if (n) have_ = false;
  }

 private:
  std::FILE *str_;
  char one_ = 0;
  bool have_ = false;
};

class Writing {
 public:
  explicit Writing(std::FILE *) {}
  bool direct() const { return false; }
  std::size_t room(char *&) const { return 0; }
  void filled(char *) {}
};

#endif

}  // namespace kel

#endif
