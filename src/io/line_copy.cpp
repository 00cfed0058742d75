#include "io/line_copy.h"

#include <string>
#include <string_view>

#include "platform/line_end.h"

namespace {

// Writes `bytes` without each carriage return that a line feed follows.
// Returns whether the last byte is a carriage return, which is held back
// because what follows it is in the next block.
bool write_without_cr_before_lf(std::string_view bytes, line_writer& out) {
  std::size_t start = 0;
  for (;;) {
    std::size_t cr = bytes.find('\r', start);
    if (cr == std::string_view::npos) {
      out.write_bytes(bytes.substr(start));
      return false;
    }
    if (cr + 1 == bytes.size()) {
      out.write_bytes(bytes.substr(start, cr - start));
      return true;
    }
    bool before_lf = bytes[cr + 1] == '\n';
    out.write_bytes(bytes.substr(start, cr - start + (before_lf ? 0 : 1)));
    start = cr + 1;
  }
}

// Writes `bytes` with each line feed, and the carriage return right before
// it, written as the platform's line end "\r\n". Returns whether the last
// byte is a carriage return, held back as above.
bool write_with_crlf(std::string_view bytes, line_writer& out) {
  std::size_t start = 0;
  for (std::size_t feed; (feed = bytes.find('\n', start)) != std::string_view::npos;
       start = feed + 1) {
    std::size_t stop = feed > start && bytes[feed - 1] == '\r' ? feed - 1 : feed;
    out.write_bytes(bytes.substr(start, stop - start));
    out.write_bytes(kLineEnd);
  }
  std::string_view rest = bytes.substr(start);
  bool held = !rest.empty() && rest.back() == '\r';
  out.write_bytes(held ? rest.substr(0, rest.size() - 1) : rest);
  return held;
}

}  // namespace

namespace {

// What a copy gives back: the read failure first, as it stopped the copy.
result copied(const line_reader& in, const line_writer& out) {
  if (in.failed()) {
    return in.status();
  }
  return out.status();
}

}  // namespace

result copy_as_lines(line_reader& in, line_writer& out) {
  std::string_view bytes;
  bool held_cr = false;
  while (in.read_bytes(bytes)) {
    if (!in.text_mode()) {
      out.write_bytes(bytes);
      continue;
    }
    if (held_cr && bytes.front() != '\n') {
      out.write_bytes("\r");
    }
    held_cr =
        kLineEnd == "\n" ? write_without_cr_before_lf(bytes, out) : write_with_crlf(bytes, out);
  }
  if (held_cr) {
    out.write_bytes("\r");  // the file ends with it
  }
  out.write_bytes(kLineEnd);
  return copied(in, out);
}

result copy_complete_lines(line_reader& in, line_writer& out) {
  std::string_view bytes;
  std::string partial;  // the bytes after the last line feed so far
  while (in.read_bytes(bytes)) {
    std::size_t feed = bytes.rfind('\n');
    if (feed == std::string_view::npos) {
      partial.append(bytes);
      continue;
    }
    out.write_bytes(partial);
    out.write_bytes(bytes.substr(0, feed + 1));
    partial.assign(bytes.substr(feed + 1));
  }
  return copied(in, out);
}
