#include "io/line_reader.h"

#include <cerrno>
#include <cstring>

#include "platform/line_end.h"
#include "platform/streams.h"

namespace {
constexpr std::size_t kChunk = 1 << 16;
}

bool line_reader::open(const std::filesystem::path& path, bool text_mode) {
  close();
  errno = 0;
  file_ = open_stream(path, stream_mode::read);
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
  text_mode_ = text_mode;
  // A file natjoin wrote ends its lines with the platform's line end.
  strip_cr_ = text_mode || kLineEnd == "\r\n";
  buffer_.resize(kChunk);
  return true;
}

void line_reader::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
  file_ = nullptr;
  at_end_ = false;
  eof_ = false;
  error_ = 0;
  begin_ = 0;
  end_ = 0;
}

bool line_reader::fill() {
  if (eof_ || error_ != 0) {
    return false;
  }
  // Move the unread bytes to the front, and grow when a single line fills the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    buffer_.resize(buffer_.size() * 2);
  }
  std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  end_ += got;
  if (got == 0) {
    if (std::ferror(file_)) {
      error_ = errno != 0 ? errno : EIO;
    } else {
      eof_ = true;
    }
    return false;
  }
  return true;
}

bool line_reader::read(std::string_view& line) {
  if (done()) {
    return false;
  }
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buffer_.data() + scanned;
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - scanned));
    if (feed != nullptr) {
      line = take(static_cast<std::size_t>(feed - buffer_.data()));
      return true;
    }
    std::size_t unread = end_ - begin_;
    if (!fill()) {
      if (error_ != 0) {
        return false;
      }
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      at_end_ = true;
      return true;
    }
    scanned = begin_ + unread;
  }
}

std::string_view line_reader::take(std::size_t stop) {
  std::size_t length = stop - begin_;
  if (strip_cr_ && length > 0 && buffer_[stop - 1] == '\r') {
    --length;
  }
  std::string_view line(buffer_.data() + begin_, length);
  begin_ = stop + 1;
  return line;
}

bool line_reader::read_batch(std::vector<std::string_view>& lines, std::size_t most) {
  lines.clear();
  if (done()) {
    return false;
  }
  while (lines.size() < most && begin_ < end_) {
    const char* start = buffer_.data() + begin_;
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (feed == nullptr) {
      break;
    }
    lines.push_back(take(static_cast<std::size_t>(feed - buffer_.data())));
  }
  std::string_view line;
  if (lines.empty() && most > 0 && read(line)) {
    lines.push_back(line);
  }
  return !lines.empty();
}

bool line_reader::read_bytes(std::string_view& bytes) {
  if (done()) {
    return false;
  }
  if (begin_ == end_ && !fill()) {
    at_end_ = error_ == 0;
    return false;
  }
  bytes = std::string_view(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return true;
}
