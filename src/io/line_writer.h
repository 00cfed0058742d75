#ifndef NATJOIN_IO_LINE_WRITER_H_
#define NATJOIN_IO_LINE_WRITER_H_

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/grow_buffer.h"
#include "io/result.h"
#include "platform/files.h"

// The bytes a line_writer buffers unless told otherwise.
inline constexpr std::size_t kWriteBuffer = std::size_t{1} << 16;

// Writes lines to a file through a large buffer. Every line ends with the
// platform's line end ("\n", or "\r\n" on Windows).
// Nothing is lost silently: the first failed write sticks (status() and
// error() tell it), and close() flushes and reports whether everything
// reached the file.
struct line_writer {
  line_writer() = default;
  line_writer(const line_writer&) = delete;
  line_writer& operator=(const line_writer&) = delete;
  ~line_writer() { abandon(); }

  // Opens `path`, relative to `dir` unless absolute, for writing as `how`
  // says; a file it creates gets `permissions` (0666 less the umask when
  // empty). `name` names the file in failures. On failure error() holds the
  // system's error (file_exists for a name an exclusive create found taken,
  // which stays untouched).
  result create(const directory& dir, const file_path& path, const std::string& name,
                create_mode how, std::optional<unsigned> permissions);

  // Creates a new file under a short random name in `dir` (see
  // create_temporary in platform/files.h) and sets `temp_name` to it. An
  // empty `name` names the file in failures by that new name.
  result create_temporary(const directory& dir, const std::string& name,
                          std::optional<unsigned> permissions, std::string& temp_name);

  // Sets the bytes buffered from the next create() or create_temporary()
  // on (kWriteBuffer until then; at least 1). Many files written at once
  // each get a smaller buffer, so that together they keep within a budget.
  void set_buffer_size(std::size_t bytes) { buffer_size_ = bytes > 0 ? bytes : 1; }

  // Appends the pieces and the platform's line end.
  void write_line(std::string_view line) { write_line(line, {}, {}); }
  void write_line(std::string_view a, std::string_view b, std::string_view c = {});

  // Appends `bytes`, which hold `count` whole lines, each with its line end.
  void write_lines(std::string_view bytes, std::uint64_t count) {
    write_bytes(bytes);
    lines_ += count;
  }

  // Appends pieces[0], pieces[1], ... in turn, which hold `count` whole
  // lines in all, each with its line end. Where they pass the room left in
  // the buffer, they go to the file with the buffer's bytes in one go,
  // without being copied into it.
  void write_pieces(std::span<const std::string_view> pieces, std::uint64_t count);

  // Appends the bytes as they are.
  void write_bytes(std::string_view bytes) {
    if (file_.is_open()) {
      append(bytes);
    }
  }

  // Flushes the buffer, then appends the rest of `from` (from its offset on)
  // inside the system, as copy_file_data() in platform/files.h does, and sets
  // `copied` to the bytes it appended. Returns false where the system cannot,
  // or after an earlier write failure: the rest is then to be read and
  // written as usual, from where `from` stands.
  bool append_rest_of(file& from, std::uint64_t& copied);

  // Writes `bytes` at byte `offset` of the file, past the buffer: for
  // threads that each write their own part of the file at once, while the
  // writer itself writes nothing. Returns the failure, which the writer
  // keeps only once given to keep_failure().
  std::error_code write_part(std::uint64_t offset, std::string_view bytes) {
    return write_at(file_, offset, bytes);
  }
  // Keeps `error` as the writer's failure unless it has one already.
  void keep_failure(std::error_code error) { keep_first(error); }

  // Hands the buffer on to the file, so that threads may write the bytes
  // after it with write_part(); returns written().
  std::uint64_t hand_on() {
    flush();
    return written();
  }
  // Counts the `bytes` bytes of `count` lines that write_part() wrote
  // right after written() as the writer's own, and goes on after them;
  // their write-back is left to write_back_part().
  void count_parts(std::uint64_t bytes, std::uint64_t count);
  // Starts the write-back of the `size` bytes at `offset` that write_part()
  // wrote, once they are `write_back_every` bytes or more, or `last`.
  // Returns whether it did; safe beside write_part() on other threads.
  bool write_back_part(std::uint64_t offset, std::uint64_t size, bool last) {
    if (write_back_step_ == 0 || size == 0 || (size < write_back_step_ && !last)) {
      return false;
    }
    start_write_back_of({offset, size});
    return true;
  }

  // Success, or the first write failure so far, naming the file.
  result status() const;

  // Returns whether a write has failed: from then on nothing more reaches
  // the file, and whoever writes stops at its next batch. Safe to ask from
  // another thread while this one writes.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Calls `told`, on the writing thread, each time the buffer has been
  // handed on to the file (or dropped after a failure): as lines() and
  // written() grow. Kept across create(); empty stops the calls.
  void on_flush(std::function<void()> told) { told_ = std::move(told); }

  // From now on, starts writing the file's bytes to the storage device each
  // time `step` more have been handed to it, without waiting (see
  // start_write_back()), so that sync() and close(true) have only the rest
  // to wait for; 0 stops it. The bytes handed on before are left as they are.
  void write_back_every(std::uint64_t step) {
    write_back_step_ = step;
    written_back_ = flushed_;
    due_back_ = flushed_;
  }

  // Bytes [offset, offset + size) of the file.
  struct file_range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  // While `on`, the write-back that write_back_every() asks for is only
  // noted as due, for take_write_back() to hand over: the thread that
  // writes need not wait for it to start. Once off, what is due and not
  // handed over is started with the next write-back.
  void defer_write_back(bool on) { defer_back_ = on; }
  // Returns the bytes whose write-back is due and not yet handed over, and
  // counts them as started; an empty range when none are.
  file_range take_write_back();
  // Starts the write-back of `range` (from take_write_back()) without
  // waiting, unless a write has failed. Safe to call from another thread
  // while this one writes, the file open: it only reads the handle.
  void start_write_back_of(file_range range);

  // Flushes the buffer and what the file holds so far to the storage device,
  // leaving the file open. Returns the first failure of any write.
  result sync();

  // Flushes and closes, and gives the buffer's memory back; with `durable`
  // the file's data is also flushed to the storage device first. Returns the
  // first failure of any write.
  result close(bool durable = false);
  // Closes without caring for what is still buffered (the file is being given up).
  void abandon();

  // The lines written with write_line() and all the bytes written since
  // create(), buffered ones included.
  std::uint64_t lines() const { return lines_; }
  std::uint64_t written() const { return flushed_ + used_; }
  bool is_open() const { return file_.is_open(); }
  // Sets `id` to who the open file is; a failure when that cannot be told.
  std::error_code identify(file_id& id) const { return identify_file(file_, id); }
  // Takes a hold on the open file into `hold` (see hold_file()).
  std::error_code hold(file_hold& hold) const { return hold_file(file_, hold); }
  std::error_code error() const { return error_; }

 private:
  result opened(std::error_code error);
  void append(std::string_view text);
  void flush() { write_out({}); }
  // Writes the buffer's bytes, then `after`, to the file, and empties the buffer.
  void write_out(std::span<const std::string_view> after);
  void keep_first(std::error_code error) {
    if (!error_ && error) {
      error_ = error;
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  file file_;
  std::string name_;
  std::error_code error_;
  grow_buffer buffer_;
  std::size_t buffer_size_ = kWriteBuffer;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;  // bytes handed to the file
  std::uint64_t lines_ = 0;
  std::uint64_t write_back_step_ = 0;
  std::uint64_t written_back_ = 0;  // bytes whose write-back was started
  std::uint64_t due_back_ = 0;      // bytes whose write-back is due, while deferred
  bool defer_back_ = false;
  std::vector<std::string_view> pieces_;  // room for what hand_on() writes
  std::function<void()> told_;
  // Read for every joined row by the thread that shares a pass's work, while
  // this one writes: on a cache line of its own, so that the writes to the
  // counters above do not take that line from the reader each time. The
  // alignment rounds the writer's size up to whole lines, so the rest of
  // the line stays empty.
  alignas(64) std::atomic<bool> failed_{false};
};

#endif  // NATJOIN_IO_LINE_WRITER_H_
