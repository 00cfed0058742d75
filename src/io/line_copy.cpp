#include "io/line_copy.h"

#include <bit>
#include <string>
#include <string_view>

#include "io/byte_marks.h"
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

// Writes `lines`, complete lines each ended by a line feed, as read() would
// yield them from a reader that does (or does not) drop a carriage return
// before a line feed, each followed by the platform's line end.
void write_complete_lines(std::string_view lines, bool strip_cr, line_writer& out) {
  if (!strip_cr) {
    out.write_bytes(lines);  // raw lines already end with "\n", the line end here
  } else if (kLineEnd == "\n") {
    write_without_cr_before_lf(lines, out);
  } else {
    write_with_crlf(lines, out);
  }
}

// Returns the offset of the first "\n\n" in `bytes`, or npos: 64 bytes at
// a time (see byte_marks.h), where a search for the pair would stop at
// every line feed.
std::size_t find_two_feeds(std::string_view bytes) {
  std::size_t i = 0;
  if (kWordScan) {
    bool feed_before = false;  // whether the byte before bytes[i] is a line feed
    for (; i + 64 <= bytes.size(); i += 64) {
      const std::uint64_t feeds = bits_of(bytes.data() + i, '\n');
      if (feed_before && (feeds & 1) != 0) {
        return i - 1;
      }
      if (const std::uint64_t pairs = feeds & (feeds >> 1); pairs != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(pairs));
      }
      feed_before = (feeds >> 63) != 0;
    }
    i -= i > 0 && feed_before ? 1 : 0;
  }
  return bytes.find("\n\n", i);
}

}  // namespace

std::size_t first_empty_line(std::string_view lines, bool strip_cr) {
  if (lines.front() == '\n' || (strip_cr && lines.starts_with("\r\n"))) {
    return 0;
  }
  std::size_t found = find_two_feeds(lines);
  // A "\n\r\n" before the first "\n\n" ends at most one byte after it.
  std::string_view before = lines.substr(0, found == std::string_view::npos ? found : found + 1);
  if (strip_cr && before.find('\r') != std::string_view::npos) {
    std::size_t crlf = before.find("\n\r\n");
    found = crlf == std::string_view::npos ? found : crlf;
  }
  return found == std::string_view::npos ? found : found + 1;
}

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
  if (!in.text_mode()) {
    in.copy_rest_to(out);  // where the system cannot, the loop below copies
  }
  std::string_view bytes;
  bool held_cr = false;
  while (!out.failed() && in.read_bytes(bytes)) {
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
  while (!out.failed() && in.read_bytes(bytes)) {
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

result copy_lines_to_empty_line(line_reader& in, line_writer& out) {
  return copy_and_show_lines_to_empty_line(in, out, line_visitor());
}

result copy_and_show_lines_to_empty_line(line_reader& in, line_writer& out,
                                         const line_visitor& seen) {
  std::string_view lines;
  while (!out.failed() && in.peek_lines(lines)) {
    std::size_t empty = first_empty_line(lines, in.strips_cr());
    if (empty != std::string_view::npos) {
      write_complete_lines(lines.substr(0, empty), in.strips_cr(), out);
      if (seen && empty > 0) {
        seen(lines.substr(0, empty));
      }
      in.consume(empty + (lines[empty] == '\n' ? 1 : 2));
      return copied(in, out);
    }
    write_complete_lines(lines, in.strips_cr(), out);
    if (seen) {
      seen(lines);
    }
    in.consume(lines.size());
  }
  std::string_view last;
  if (!out.failed() && in.read(last)) {
    out.write_line(last);  // the read that met the end of the file
    if (seen && !last.empty()) {
      seen(last);
    }
  }
  return copied(in, out);
}

bool skip_to_empty_line(line_reader& in) {
  std::string_view lines;
  while (in.peek_lines(lines)) {
    std::size_t empty = first_empty_line(lines, in.strips_cr());
    if (empty != std::string_view::npos) {
      in.consume(empty + (lines[empty] == '\n' ? 1 : 2));
      return true;
    }
    in.consume(lines.size());
  }
  std::string_view last;
  in.read(last);  // the read that meets the end of the file
  return false;
}

void find_empty_lines(std::string_view bytes, bool strip_cr,
                      const std::function<void(std::size_t feed, std::size_t end)>& found) {
  if (strip_cr && bytes.find('\r') != std::string_view::npos) {
    // Each line feed is looked at: a carriage return may follow it.
    for (std::size_t m = bytes.find('\n'); m != std::string_view::npos;
         m = bytes.find('\n', m + 1)) {
      if (m + 1 < bytes.size() && bytes[m + 1] == '\n') {
        found(m, m + 2);
      } else if (m + 2 < bytes.size() && bytes[m + 1] == '\r' && bytes[m + 2] == '\n') {
        found(m, m + 3);
      }
    }
    return;
  }
  for (std::size_t m = 0;; ++m) {
    const std::size_t pair = find_two_feeds(bytes.substr(m));
    if (pair == std::string_view::npos) {
      return;
    }
    m += pair;
    found(m, m + 2);
  }
}
