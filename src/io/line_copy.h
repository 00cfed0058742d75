#ifndef NATJOIN_IO_LINE_COPY_H_
#define NATJOIN_IO_LINE_COPY_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "io/line_reader.h"
#include "io/line_writer.h"

// Writes to `out` what copying the rest of `in` line by line writes, each
// line followed by the platform's line end and the read that meets the end
// of the file included: the bytes as they are (in text mode each line feed,
// with a carriage return right before it, as the platform's line end), then
// one line end. Copies whole blocks instead of lines. Returns the read failure that stopped it
// early, else the first write failure so far, else success.
result copy_as_lines(line_reader& in, line_writer& out);

// Writes to `out` the rest of `in`, a file read raw, up to and including its
// last line feed: its complete lines, as they are. Bytes after the last line
// feed are read and left out. Returns failures as copy_as_lines does.
result copy_complete_lines(line_reader& in, line_writer& out);

// Writes to `out` the lines of `in` up to its next empty line, each ended
// by the platform's line end, as read() yields them; the empty line is read
// and not written. When the end of the file comes first, the read that meets
// it is written too (an empty line when the file ends with a line feed).
// Copies runs of whole lines instead of lines. Returns failures as
// copy_as_lines does.
result copy_lines_to_empty_line(line_reader& in, line_writer& out);

// Returns the offset of the first empty line among `lines`, complete lines
// each ended by a line feed, or npos. With `strip_cr` a line holding only a
// carriage return is empty too.
std::size_t first_empty_line(std::string_view lines, bool strip_cr);

// Takes the lines that a copy hands it.
using line_visitor = std::function<void(std::string_view lines)>;

// Copies as copy_lines_to_empty_line does and hands `seen` what it writes:
// runs of complete lines, each with its line feed (and any carriage return
// before it) as in the file, then the read that met the end of the file
// when it is not empty. Never hands it the empty line that ends the copy.
result copy_and_show_lines_to_empty_line(line_reader& in, line_writer& out,
                                         const line_visitor& seen);

// Moves `in` past the next empty line, as copy_lines_to_empty_line would,
// copying nothing; returns false when it met the end of the file instead,
// or failed (see in.status()).
bool skip_to_empty_line(line_reader& in);

// Calls found(feed, end) for each empty line in `bytes` that follows a line
// feed there, in order: `feed` is that line feed's offset and `end` the
// offset just past the empty line, "\n", or with `strip_cr` also "\r\n".
// An empty line whose line feed lies past `bytes` is not seen.
void find_empty_lines(std::string_view bytes, bool strip_cr,
                      const std::function<void(std::size_t feed, std::size_t end)>& found);

#endif  // NATJOIN_IO_LINE_COPY_H_
