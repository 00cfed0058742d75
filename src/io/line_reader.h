#ifndef NATJOIN_IO_LINE_READER_H_
#define NATJOIN_IO_LINE_READER_H_

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

// Reads a file line by line through a large buffer.
//
// A line is the text up to the next line feed, which is consumed and not part
// of the line. A read that runs into the end of the file yields what it found
// (an empty line when nothing was left) and sets at_end(); only such a read
// sets it, so a file "a\nb\n" yields "a", "b" and then "" with at_end() set.
// Once at_end() or failed() holds, read() yields nothing.
//
// In text mode a carriage return right before a line feed belongs to the line
// end and is dropped. Scratch files are read raw, as natjoin wrote them: with
// the platform's line end, whose carriage return (on Windows) is dropped too.
struct line_reader {
  line_reader() = default;
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;
  ~line_reader() { close(); }

  // Opens `path` for reading; returns false and sets error() when it cannot.
  bool open(const std::filesystem::path& path, bool text_mode);
  void close();

  // Points `line` at the next line, valid until the next call; returns false,
  // leaving `line` untouched, when the file is at its end, failed or not open.
  bool read(std::string_view& line);

  // Points `lines` at the next lines, at most `most` of them, all valid until
  // the next call: those already in the buffer, or else the one that read()
  // yields. Returns false, with `lines` empty, when read() would.
  bool read_batch(std::vector<std::string_view>& lines, std::size_t most);

  // Points `bytes` at the next unread bytes, not split into lines and not
  // changed by text mode, valid until the next call; returns false, leaving
  // `bytes` untouched, once nothing is left (at_end() then holds) or on a
  // failure.
  bool read_bytes(std::string_view& bytes);

  bool text_mode() const { return text_mode_; }
  bool at_end() const { return at_end_; }
  bool failed() const { return error_ != 0; }
  // Ends every read loop: the end of the file or a read error.
  bool done() const { return at_end_ || error_ != 0 || file_ == nullptr; }
  // The errno of the failed open or read, 0 when none failed.
  int error() const { return error_; }

 private:
  // Reads more bytes behind the unread ones; returns false at end of file or
  // on an error.
  bool fill();
  // Returns the line that ends with the line feed at `stop` and moves past it.
  std::string_view take(std::size_t stop);

  std::FILE* file_ = nullptr;
  bool text_mode_ = false;
  bool strip_cr_ = false;  // a carriage return before a line feed ends the line
  bool at_end_ = false;
  bool eof_ = false;
  int error_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read from the file
};

#endif  // NATJOIN_IO_LINE_READER_H_
