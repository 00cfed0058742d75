#ifndef NATJOIN_IO_LINE_BUFFER_H_
#define NATJOIN_IO_LINE_BUFFER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line_end.h"

// Lines gathered in memory, each with the platform's line end, to be
// written to a file later in one piece (line_writer::write_lines).
struct line_buffer {
  std::string text;
  std::uint64_t lines = 0;

  void write_line(std::string_view row, std::string_view suffix) {
    text += row;
    text += suffix;
    text += kLineEnd;
    ++lines;
  }

  void clear() {
    text.clear();
    lines = 0;
  }
};

#endif  // NATJOIN_IO_LINE_BUFFER_H_
