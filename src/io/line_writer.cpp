#include "io/line_writer.h"

#include <cerrno>
#include <cstring>

#include "platform/line_end.h"
#include "platform/streams.h"

namespace {
constexpr std::size_t kBuffer = 1 << 16;
}

bool line_writer::create(const std::filesystem::path& path, bool exclusive) {
  abandon();
  errno = 0;
  file_ = open_stream(path, exclusive ? stream_mode::write_new : stream_mode::write);
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  // Our own buffer does the buffering; the stream's would only copy twice.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  error_ = 0;
  buffer_.resize(kBuffer);
  used_ = 0;
  return true;
}

void line_writer::append(std::string_view text) {
  if (text.empty()) {
    return;  // an empty view may carry no pointer at all
  }
  if (text.size() > buffer_.size() - used_) {
    flush();
    if (text.size() > buffer_.size()) {
      // A line longer than the buffer goes straight to the file.
      if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        error_ = errno != 0 ? errno : EIO;
      }
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
}

void line_writer::write_line(std::string_view a, std::string_view b, std::string_view c) {
  if (file_ == nullptr) {
    return;
  }
  append(a);
  append(b);
  append(c);
  append(kLineEnd);
}

void line_writer::flush() {
  if (used_ > 0 && error_ == 0) {
    errno = 0;
    if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
      error_ = errno != 0 ? errno : EIO;
    }
  }
  used_ = 0;
}

bool line_writer::close() {
  if (file_ == nullptr) {
    return error_ == 0;
  }
  flush();
  errno = 0;
  if (std::fflush(file_) != 0 && error_ == 0) {
    error_ = errno != 0 ? errno : EIO;
  }
  errno = 0;
  if (std::fclose(file_) != 0 && error_ == 0) {
    error_ = errno != 0 ? errno : EIO;
  }
  file_ = nullptr;
  return error_ == 0;
}

void line_writer::abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
  file_ = nullptr;
  used_ = 0;
}
