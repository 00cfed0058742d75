#ifndef NATJOIN_IO_LINE_WRITER_H_
#define NATJOIN_IO_LINE_WRITER_H_

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

// Writes lines to a file through a large buffer. Every line ends with the
// platform's line end ("\n", or "\r\n" on Windows).
// Nothing is lost silently: a failed write sticks in error(), and close()
// flushes and reports whether everything reached the file.
struct line_writer {
  line_writer() = default;
  line_writer(const line_writer&) = delete;
  line_writer& operator=(const line_writer&) = delete;
  ~line_writer() { abandon(); }

  // Creates `path`, or truncates it when `exclusive` is false. With
  // `exclusive` an existing file or directory of that name is left untouched
  // and error() is EEXIST. Returns false and sets error() on failure.
  bool create(const std::filesystem::path& path, bool exclusive);

  // Appends the pieces and the platform's line end.
  void write_line(std::string_view line) { write_line(line, {}, {}); }
  void write_line(std::string_view a, std::string_view b, std::string_view c = {});

  // Appends the bytes as they are.
  void write_bytes(std::string_view bytes) {
    if (file_ != nullptr) {
      append(bytes);
    }
  }

  // Flushes and closes; returns false (and sets error()) when any write failed.
  bool close();
  // Closes without caring for what is still buffered (the file is being given up).
  void abandon();

  bool is_open() const { return file_ != nullptr; }
  int error() const { return error_; }

 private:
  void append(std::string_view text);
  void flush();

  std::FILE* file_ = nullptr;
  int error_ = 0;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

#endif  // NATJOIN_IO_LINE_WRITER_H_
