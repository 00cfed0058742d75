#include "io/line_reader.h"

#include <algorithm>
#include <cstring>

#include "io/byte_marks.h"
#include "platform/line_end.h"

result line_reader::open(const directory& dir, const file_path& path, const std::string& name,
                         bool text_mode) {
  close();
  name_ = name;
  error_ = open_for_reading(dir, path, file_);
  if (error_) {
    return open_failure(name_, error_);
  }
  text_mode_ = text_mode;
  // A file natjoin wrote ends its lines with the platform's line end.
  strip_cr_ = text_mode || kLineEnd == "\r\n";
  file_status status;
  // Only a regular file of known size is mapped.
  map_ = map_wanted_ && !stat_file(file_, status) && status.kind == file_kind::regular;
  file_size_ = status.size;
  window_ = buffer_size_;
  if (!map_) {
    buffer_.resize(std::max(buffer_.size(), buffer_size_));
  }
  return success();
}

void line_reader::read_ahead(std::size_t bytes) {
  if (viewing()) {
    window_ = std::max(window_, bytes);
  } else if (buffer_.size() < bytes) {
    buffer_.resize(bytes);
  }
}

result line_reader::status() const {
  return failed() ? read_failure(name_, error_) : success();
}

void line_reader::close() {
  file_ = file();
  view_.reset();
  at_end_ = false;
  eof_ = false;
  error_.clear();
  dropped_ = 0;
  begin_ = 0;
  end_ = 0;
}

bool line_reader::seek(std::uint64_t offset) {
  if (!file_.is_open() || failed()) {
    return false;
  }
  error_ = seek_file(file_, offset);
  if (failed()) {
    return false;
  }
  view_.reset();
  at_end_ = false;
  eof_ = false;
  dropped_ = offset;
  begin_ = 0;
  end_ = 0;
  return true;
}

bool line_reader::same_bytes_at(std::uint64_t offset, std::string_view text) {
  if (!file_.is_open() || failed()) {
    return false;
  }
  bool same = true;
  for (std::size_t done = 0; same && done < text.size();) {
    const std::size_t n = std::min(text.size() - done, kReadBuffer);
    file_view part;
    error_ = view_file(file_, offset + done, n, true, part);
    if (failed()) {
      return false;
    }
    same = part.bytes() == text.substr(done, n);
    done += n;
  }
  // A window that could not be mapped was read from the file's offset, from
  // which the buffer is filled.
  if (!viewing()) {
    error_ = seek_file(file_, dropped_ + end_);
  }
  return same && !failed();
}

void line_reader::let_go() {
  dropped_ += begin_;
  begin_ = 0;
  end_ = 0;
  view_.reset();
  buffer_.release();
  eof_ = true;
  at_end_ = true;
}

bool line_reader::fill_view() {
  const std::uint64_t at = dropped_ + begin_;
  const std::size_t unread = end_ - begin_;
  if (at + unread >= file_size_) {
    eof_ = true;
    return false;
  }
  // More than the unread bytes: a window further on, or twice as large when
  // a single line fills it.
  std::uint64_t want = std::max<std::uint64_t>(window_, 2 * std::uint64_t{unread});
  std::size_t size = static_cast<std::size_t>(std::min(want, file_size_ - at));
  file_view next;
  error_ = view_file(file_, at, size, true, next);
  if (failed()) {
    return false;
  }
  if (!next.mapped()) {
    return leave_view() && fill();  // the system cannot map it: read as usual
  }
  view_ = std::move(next);
  dropped_ = at;
  begin_ = 0;
  end_ = size;
  return true;
}

bool line_reader::leave_view() {
  if (!viewing()) {
    return true;
  }
  const std::size_t unread = end_ - begin_;
  buffer_.resize(std::max({buffer_.size(), window_, 2 * unread}));
  if (unread > 0) {
    std::memcpy(buffer_.data(), data() + begin_, unread);
  }
  dropped_ += begin_;
  begin_ = 0;
  end_ = unread;
  map_ = false;
  view_.reset();
  error_ = seek_file(file_, dropped_ + end_);
  return !failed();
}

bool line_reader::fill() {
  if (eof_ || failed()) {
    return false;
  }
  if (viewing()) {
    return fill_view();
  }
  // Move the unread bytes to the front, and grow when a single line fills the buffer.
  if (begin_ > 0) {
    dropped_ += begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    buffer_.resize(std::max(buffer_.size() * 2, buffer_size_));
  }
  std::size_t got = 0;
  error_ = read_some(file_, buffer_.data() + end_, buffer_.size() - end_, got);
  end_ += got;
  if (got == 0) {
    eof_ = !failed();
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
    const char* start = data() + scanned;
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - scanned));
    if (feed != nullptr) {
      line = take(static_cast<std::size_t>(feed - data()));
      return true;
    }
    std::size_t unread = end_ - begin_;
    if (!fill()) {
      if (failed()) {
        return false;
      }
      line = std::string_view(data() + begin_, end_ - begin_);
      begin_ = end_;
      at_end_ = true;
      return true;
    }
    scanned = begin_ + unread;
  }
}

std::string_view line_reader::take(std::size_t stop) {
  std::size_t length = stop - begin_;
  if (strip_cr_ && length > 0 && data()[stop - 1] == '\r') {
    --length;
  }
  std::string_view line(data() + begin_, length);
  begin_ = stop + 1;
  return line;
}

namespace {

// Returns how many line feeds the `size` bytes at `at` hold, counting no
// further once it has found `most` (give or take the bytes of a block).
// The marks of a block of words are summed in each byte of one word, then
// the bytes added up: no sum of a byte passes 255 in a block.
std::size_t feeds_in(const char* at, std::size_t size, std::size_t most) {
  constexpr std::size_t kBlockWords = 255;
  constexpr std::uint64_t kPairs = 0x00FF00FF00FF00FF;
  std::size_t count = 0;
  std::size_t i = 0;
  while (kWordScan && count < most && i + 8 <= size) {
    std::uint64_t sums = 0;
    for (std::size_t w = 0; w < kBlockWords && i + 8 <= size; ++w, i += 8) {
      sums += marks_of(word_at(at + i), '\n') >> 7;
    }
    std::uint64_t pairs = (sums & kPairs) + ((sums >> 8) & kPairs);  // four sums of 16 bits
    count += static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
  }
  for (; count < most && i < size; ++i) {
    count += at[i] == '\n' ? 1 : 0;
  }
  return count;
}

}  // namespace

bool line_reader::read_batch(std::vector<std::string_view>& lines, std::size_t most) {
  lines.clear();
  if (done()) {
    return false;
  }
  // Room for the whole batch at once: grown a line at a time, the list
  // would touch fresh pages for each copy it leaves behind, about as many
  // again as its own. Room for the lines the unread bytes hold, and one
  // read past them, and no more: a list that fits is more likely to take
  // the place of one given back before.
  const std::size_t room = std::min({most, kBatchRoom, end_ - begin_ + 1});
  if (lines.capacity() < room) {
    lines.reserve(std::min(room, feeds_in(data() + begin_, end_ - begin_, room) + 1));
  }
  // Eight bytes at a time while they last (see byte_marks.h): lines are
  // mostly short, and a call to find each line feed would cost more than
  // the search. Where the bytes lie, the first unread one and the count are
  // kept at hand: each line added to the list could otherwise have them
  // read again, as take() does.
  const char* bytes = data();
  const bool strip_cr = strip_cr_;
  std::size_t first = begin_;
  std::size_t count = 0;
  for (std::size_t at = first; kWordScan && count < most && end_ - at >= 8; at += 8) {
    for (std::uint64_t feeds = marks_of(word_at(bytes + at), '\n'); feeds != 0 && count < most;
         feeds &= feeds - 1) {
      const std::size_t stop = at + static_cast<std::size_t>(first_marked(feeds));
      const bool cr = strip_cr && stop > first && bytes[stop - 1] == '\r';
      lines.emplace_back(bytes + first, stop - first - (cr ? 1 : 0));
      first = stop + 1;
      ++count;
    }
  }
  begin_ = first;
  while (lines.size() < most && begin_ < end_) {
    const char* start = data() + begin_;
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (feed == nullptr) {
      break;
    }
    lines.push_back(take(static_cast<std::size_t>(feed - data())));
  }
  std::string_view line;
  if (lines.empty() && most > 0 && read(line)) {
    lines.push_back(line);
  }
  return !lines.empty();
}

bool line_reader::peek_lines(std::string_view& lines) {
  if (done()) {
    return false;
  }
  for (;;) {
    std::string_view unread(data() + begin_, end_ - begin_);
    std::size_t last = unread.rfind('\n');
    if (last != std::string_view::npos) {
      lines = unread.substr(0, last + 1);
      return true;
    }
    if (!fill()) {
      return false;
    }
  }
}

bool line_reader::read_bytes(std::string_view& bytes) {
  if (done()) {
    return false;
  }
  if (begin_ == end_ && !fill()) {
    at_end_ = !failed();
    return false;
  }
  bytes = std::string_view(data() + begin_, end_ - begin_);
  begin_ = end_;
  return true;
}

bool line_reader::copy_rest_to(line_writer& out) {
  if (done() || eof_ || !leave_view()) {
    return false;
  }
  out.write_bytes(std::string_view(buffer_.data() + begin_, end_ - begin_));
  begin_ = end_;
  std::uint64_t copied = 0;
  bool whole = out.append_rest_of(file_, copied);
  dropped_ += copied;  // handed out, though not through the buffer
  at_end_ = eof_ = whole;
  return whole;
}

bool line_reader::size(std::uint64_t& bytes) const {
  file_status status;
  if (!file_.is_open() || stat_file(file_, status)) {
    return false;
  }
  bytes = status.size;
  return true;
}

result line_reader::read_all(std::string& text) {
  if (done() || !leave_view()) {
    return status();
  }
  text.append(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  // One read of the whole file when its size is known: one more byte lets
  // the read that meets the end return at once.
  std::uint64_t known = 0;
  std::size_t chunk = size(known) && known > 0 ? static_cast<std::size_t>(known) + 1 : kReadBuffer;
  while (!eof_ && !failed()) {
    std::size_t used = text.size();
    text.resize(used + chunk);
    std::size_t got = 0;
    error_ = read_some(file_, text.data() + used, chunk, got);
    text.resize(used + got);
    eof_ = got == 0 && !failed();
    chunk = std::max(chunk, kReadBuffer);
  }
  at_end_ = !failed();
  return status();
}
