#ifndef NATJOIN_IO_LINE_COPY_H_
#define NATJOIN_IO_LINE_COPY_H_

#include "io/line_reader.h"
#include "io/line_writer.h"

// Writes to `out` what copying the rest of `in` line by line writes, each
// line followed by the platform's line end and the read that meets the end
// of the file included: the bytes as they are (in text mode each line feed,
// with a carriage return right before it, as the platform's line end), then
// one line end. Copies whole blocks instead of lines. Stops early on a read
// failure, which `in` keeps.
void copy_as_lines(line_reader& in, line_writer& out);

// Writes to `out` the rest of `in`, a file read raw, up to and including its
// last line feed: its complete lines, as they are. Bytes after the last line
// feed are read and left out. Stops early on a read failure, which `in` keeps.
void copy_complete_lines(line_reader& in, line_writer& out);

#endif  // NATJOIN_IO_LINE_COPY_H_
