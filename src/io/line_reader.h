#ifndef NATJOIN_IO_LINE_READER_H_
#define NATJOIN_IO_LINE_READER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/grow_buffer.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "platform/files.h"
#include "platform/mapping.h"

// The bytes a line_reader reads at a time unless told otherwise; the buffer
// grows beyond it only for a line longer than that.
inline constexpr std::size_t kReadBuffer = std::size_t{1} << 16;

// The most lines a batch of read_batch() makes room for at once; a larger
// batch grows its list beyond it as it needs.
inline constexpr std::size_t kBatchRoom = std::size_t{1} << 14;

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

  // Opens `path`, relative to `dir` unless absolute, for reading; `name`
  // names the file in failures. Returns the failure when it cannot.
  result open(const directory& dir, const file_path& path, const std::string& name, bool text_mode);
  void close();

  // Reads `bytes` (at least 1) at a time from the next open() on (kReadBuffer
  // until then): many files read at once each get a smaller buffer.
  void set_buffer_size(std::size_t bytes) { buffer_size_ = bytes > 0 ? bytes : 1; }

  // From the next open() on, sees the file's bytes where they lie, through
  // read-only mappings of a buffer's size that move along the file, instead
  // of reading them into a buffer; where the system cannot map the file, it
  // reads it as usual. For a file that stays as it is while it is read.
  void use_mapping(bool on) { map_wanted_ = on; }

  // Reads up to `bytes` at a time from now on, when that is more than it
  // does already, so that a batch can hold more lines. Lines that earlier
  // calls pointed at are no longer valid.
  void read_ahead(std::size_t bytes);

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

  // Points `lines` at the unread complete lines, each with its line feed
  // (and any carriage return) as in the file, reading more when no complete
  // line is buffered yet; consumes nothing. Valid until the next call.
  // Returns false, leaving `lines` untouched, when no complete line is left
  // (what remains is a last line for read()) or on a failure.
  bool peek_lines(std::string_view& lines);
  // Consumes the first `count` bytes of what peek_lines() pointed at.
  void consume(std::size_t count) { begin_ += count; }

  // Writes every unread byte to `out`, not split into lines and not changed
  // by text mode, copying inside the system where it can (see
  // line_writer::append_rest_of); at_end() holds after. Returns false where
  // the system cannot: what is left is then for read_bytes().
  bool copy_rest_to(line_writer& out);

  // The bytes of the file handed out so far, line feeds included.
  std::uint64_t consumed() const { return dropped_ + begin_; }
  // Returns the byte of the file where `line` starts; `line` must be one
  // this reader handed out and still valid.
  std::uint64_t offset_of(std::string_view line) const {
    return dropped_ + static_cast<std::uint64_t>(line.data() - data());
  }
  // Goes on reading from byte `offset` of the file, also after the end was
  // met; lines handed out before are no longer valid. Returns false when
  // the file is not open or failed before, or, with failed() set, when the
  // system cannot move there.
  bool seek(std::uint64_t offset);
  // Returns whether bytes [offset, offset + text.size()) of the file are
  // `text`, seeing a window of them at a time, so that a long line read
  // before need not be kept to be compared; what is read next stays as it
  // was. False on a read failure, which status() then holds.
  bool same_bytes_at(std::uint64_t offset, std::string_view text);
  // Gives back the memory of the bytes it holds (its buffer, or the mapping
  // it sees), keeping consumed() and any failure as they are; no line
  // handed out before stays valid, and reads yield nothing until seek().
  void let_go();
  // Appends every unread byte to `text`, not split into lines and not
  // changed by text mode, reading straight into it; at_end() holds after.
  // Returns the read failure, if any.
  result read_all(std::string& text);

  // Sets `id` to who the open file is; a failure when that cannot be told.
  std::error_code identify(file_id& id) const { return identify_file(file_, id); }
  // Sets `bytes` to the file's size now; returns false when it is unknown.
  bool size(std::uint64_t& bytes) const;

  bool text_mode() const { return text_mode_; }
  // Whether read() drops a carriage return right before a line feed.
  bool strips_cr() const { return strip_cr_; }
  bool at_end() const { return at_end_; }
  bool failed() const { return static_cast<bool>(error_); }
  // Ends every read loop: the end of the file or a read error.
  bool done() const { return at_end_ || failed() || !file_.is_open(); }
  // The error of the failed open or read, empty when none failed.
  std::error_code error() const { return error_; }
  // Success, or the read failure that stopped reading, naming the file.
  result status() const;

 private:
  // Reads more bytes behind the unread ones; returns false at end of file or
  // on an error.
  bool fill();
  // Maps the bytes from the first unread one on, more of them than are
  // unread; returns false at end of file or on an error.
  bool fill_view();
  // Goes on reading into the buffer from the first unread byte, where a
  // mapping was read; returns false on an error.
  bool leave_view();
  // The bytes read: the mapping's or the buffer's.
  const char* data() const {
    return !viewing() ? buffer_.data() : view_.bytes().empty() ? "" : view_.bytes().data();
  }
  bool viewing() const { return map_ && file_.is_open(); }
  // Returns the line that ends with the line feed at `stop` and moves past it.
  std::string_view take(std::size_t stop);

  file file_;
  std::string name_;
  bool text_mode_ = false;
  bool strip_cr_ = false;  // a carriage return before a line feed ends the line
  bool at_end_ = false;
  bool eof_ = false;
  std::error_code error_;
  grow_buffer buffer_;
  std::size_t buffer_size_ = kReadBuffer;
  std::uint64_t dropped_ = 0;  // bytes moved out of the front of the buffer
  std::size_t begin_ = 0;      // first unread byte
  std::size_t end_ = 0;        // one past the last byte read from the file
  bool map_wanted_ = false;
  bool map_ = false;  // this file is read through view_ rather than buffer_
  file_view view_;
  std::size_t window_ = kReadBuffer;  // the bytes a mapping takes at a time
  std::uint64_t file_size_ = 0;       // while mapped: the file's size at open()
};

#endif  // NATJOIN_IO_LINE_READER_H_
