#include "io/line_writer.h"

#include <cstring>

#include "platform/line_end.h"

result line_writer::opened(std::error_code error) {
  error_ = error;
  failed_.store(bool(error), std::memory_order_relaxed);
  used_ = 0;
  flushed_ = 0;
  lines_ = 0;
  write_back_step_ = 0;
  written_back_ = 0;
  due_back_ = 0;
  if (error) {
    return fail(name_, "cannot create: " + error.message());
  }
  return success();
}

result line_writer::create(const directory& dir, const file_path& path, const std::string& name,
                           create_mode how, std::optional<unsigned> permissions) {
  abandon();
  name_ = name;
  // Take the memory first: running out of it must not leave a file behind.
  // Its pages are touched as lines fill them: a small file's never are.
  buffer_.resize(buffer_size_);
  return opened(create_file(dir, path, how, permissions, file_));
}

result line_writer::create_temporary(const directory& dir, const std::string& name,
                                     std::optional<unsigned> permissions, std::string& temp_name) {
  abandon();
  name_ = name;
  // Take the memory first: running out of it must not leave a file behind.
  buffer_.resize(buffer_size_);
  std::error_code error = ::create_temporary(dir, permissions, file_, temp_name);
  if (!error && name_.empty()) {
    name_ = temp_name;
  }
  return opened(error);
}

void line_writer::append(std::string_view text) {
  if (text.empty()) {
    return;  // an empty view may carry no pointer at all
  }
  if (error_) {
    // Nothing reaches the file any more: the bytes are only counted, a
    // buffer's worth at a time as before.
    used_ += text.size();
    if (used_ >= buffer_.size()) {
      flush();
    }
    return;
  }
  if (text.size() > buffer_.size() - used_) {
    flush();
    if (text.size() >= buffer_.size()) {
      // A line longer than the buffer goes straight to the file.
      if (!error_) {
        keep_first(write_all(file_, text));
      }
      flushed_ += text.size();
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
}

void line_writer::write_line(std::string_view a, std::string_view b, std::string_view c) {
  if (!file_.is_open()) {
    return;
  }
  // A joined row mostly fits the room left: copied in without a check per piece.
  if (!error_ && a.size() + b.size() + c.size() + kLineEnd.size() <= buffer_.size() - used_) {
    char* to = buffer_.data() + used_;
    for (std::string_view piece : {a, b, c, kLineEnd}) {
      if (!piece.empty()) {
        std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
      }
    }
    used_ = static_cast<std::size_t>(to - buffer_.data());
    ++lines_;
    return;
  }
  append(a);
  append(b);
  append(c);
  append(kLineEnd);
  ++lines_;
}

void line_writer::write_pieces(std::span<const std::string_view> pieces, std::uint64_t count) {
  if (!file_.is_open()) {
    return;
  }
  lines_ += count;
  std::size_t bytes = 0;
  for (std::string_view piece : pieces) {
    bytes += piece.size();
  }
  if (error_ || bytes <= buffer_.size() - used_) {
    for (std::string_view piece : pieces) {
      append(piece);
    }
    return;
  }
  write_out(pieces);
}

void line_writer::write_out(std::span<const std::string_view> after) {
  std::uint64_t bytes = used_;
  for (std::string_view piece : after) {
    bytes += piece.size();
  }
  if (bytes > 0 && !error_) {
    if (after.empty()) {
      keep_first(write_all(file_, std::string_view(buffer_.data(), used_)));
    } else {
      pieces_.assign(1, std::string_view(buffer_.data(), used_));
      pieces_.insert(pieces_.end(), after.begin(), after.end());
      keep_first(write_all_pieces(file_, pieces_));
    }
  }
  flushed_ += bytes;
  used_ = 0;
  if (write_back_step_ > 0 && flushed_ - written_back_ >= write_back_step_ && !error_) {
    if (defer_back_) {
      due_back_ = flushed_;
    } else {
      start_write_back(file_, written_back_, flushed_ - written_back_);
      written_back_ = flushed_;
    }
  }
  if (told_) {
    told_();
  }
}

line_writer::file_range line_writer::take_write_back() {
  if (due_back_ <= written_back_) {
    return {};
  }
  const file_range due{written_back_, due_back_ - written_back_};
  written_back_ = due_back_;
  return due;
}

void line_writer::start_write_back_of(file_range range) {
  if (range.size > 0 && !failed()) {
    start_write_back(file_, range.offset, range.size);
  }
}

bool line_writer::append_rest_of(file& from, std::uint64_t& copied) {
  copied = 0;
  if (!file_.is_open()) {
    return false;
  }
  flush();
  if (error_) {
    return false;
  }
  std::error_code error = copy_file_data(from, file_, copied);
  flushed_ += copied;
  return !error;
}

void line_writer::count_parts(std::uint64_t bytes, std::uint64_t count) {
  flush();
  if (file_.is_open() && !error_) {
    keep_first(seek_file(file_, flushed_ + bytes));
  }
  flushed_ += bytes;
  lines_ += count;
  written_back_ = write_back_step_ > 0 ? flushed_ : written_back_;
  flush();  // tells of them, as of the buffer's
}

result line_writer::status() const {
  return error_ ? write_failure(name_, error_) : success();
}

result line_writer::sync() {
  if (!file_.is_open()) {
    return status();
  }
  flush();
  if (!error_) {
    keep_first(sync_file(file_));
  }
  return status();
}

result line_writer::close(bool durable) {
  if (!file_.is_open()) {
    return status();
  }
  flush();
  if (durable && !error_) {
    keep_first(sync_file(file_));
  }
  keep_first(close_file(file_));
  buffer_.release();  // many closed writers may be kept; their buffers are not
  return status();
}

void line_writer::abandon() {
  file_ = file();
  used_ = 0;
  buffer_.release();
}
