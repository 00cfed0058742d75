#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <streambuf>

namespace {

// Hands every byte straight to stdout, whose own buffer gathers them, and
// keeps errno of the first call that failed: later calls may change errno.
class stdout_buffer : public std::streambuf {
 public:
  std::error_code error() const { return error_; }

  // Flushes stdout; returns false on a failure, now or earlier.
  bool flush_all() {
    errno = 0;
    if (std::fflush(stdout) != 0) {
      keep(errno);
    } else if (std::ferror(stdout) != 0) {
      keep(EIO);  // a write that failed outside this stream (the pause's prompt)
    }
    return !error_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    char byte = traits_type::to_char_type(c);
    return put(&byte, 1) ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    return put(bytes, static_cast<std::size_t>(count)) ? count : 0;
  }

  int sync() override { return flush_all() ? 0 : -1; }

 private:
  bool put(const char* bytes, std::size_t count) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, stdout) != count) {
      keep(errno);
      return false;
    }
    return true;
  }

  void keep(int code) {
    if (!error_) {
      error_ = std::error_code(code != 0 ? code : EIO, std::generic_category());
    }
  }

  std::error_code error_;
};

stdout_buffer& buffer() {
  static stdout_buffer instance;
  return instance;
}

}  // namespace

std::ostream& standard_output() {
  static std::ostream stream(&buffer());
  return stream;
}

std::error_code finish_standard_output() {
  standard_output().flush();
  buffer().flush_all();
  return buffer().error();
}
