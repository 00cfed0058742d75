#include "io/line_copy.h"

#include <gtest/gtest.h>

#include "dir_handle.h"
#include "test_util.h"

namespace {

constexpr std::size_t kBlock = 1 << 16;  // what the line reader takes from a file at a time

// Returns what `copy` wrote for a file holding `content`, read in `text_mode`.
template <typename Copy>
std::string copied(const fs::path& dir, const std::string& content, bool text_mode, Copy copy) {
  write_file(dir / "in", content);
  line_reader in;
  line_writer out;
  directory here = open_dir(dir);
  EXPECT_TRUE(is_ok(in.open(here, "in", "in", text_mode)));
  EXPECT_TRUE(is_ok(out.create(here, "out", "out", create_mode::truncate, {})));
  EXPECT_TRUE(is_ok(copy(in, out)));
  EXPECT_TRUE(in.at_end());
  EXPECT_TRUE(is_ok(out.close()));
  return read_file(dir / "out");
}

// The copies as the line reader and writer make them, line by line.
result lines_with_last_read(line_reader& in, line_writer& out) {
  std::string_view line;
  while (in.read(line)) {
    out.write_line(line);
  }
  return in.status();
}

result lines_without_last_read(line_reader& in, line_writer& out) {
  std::string_view line;
  in.read(line);
  while (!in.done()) {
    out.write_line(line);
    in.read(line);
  }
  return in.status();
}

TEST(LineCopy, WritesWhatALineByLineCopyWrites) {
  std::string straddling(kBlock - 1, 'x');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one line", "a\n"},
      {"no line feed at the end", "a\nb"},
      {"empty lines", "\n\na\n\n"},
      {"CRLF", "a\r\nb\r\n"},
      {"CR alone", "\r"},
      {"CR not before LF", "a\rb\n\r"},
      {"two CRs before LF", "x\r\r\n"},
      {"CRLF across two blocks", straddling + "\r\nb\r\n"},
      {"CR ending a block, then no LF", straddling + "\rb\n"},
      {"CR ending a block and the file", straddling + "\r"},
      {"line longer than a block", std::string(3 * kBlock, 'y') + "\nz"},
      {"many blocks", std::string(5 * kBlock / 2, '\n') + "end"},
  };
  temp_dir dir;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    // A file read raw is one natjoin wrote: its lines end with the platform's line end.
    std::string raw = native_lines(content);
    for (bool text_mode : {true, false}) {
      SCOPED_TRACE(text_mode ? "text mode" : "raw");
      const std::string& file = text_mode ? content : raw;
      EXPECT_EQ(copied(dir.path, file, text_mode, copy_as_lines),
                copied(dir.path, file, text_mode, lines_with_last_read));
    }
    EXPECT_EQ(copied(dir.path, raw, false, copy_complete_lines),
              copied(dir.path, raw, false, lines_without_last_read));
  }
}

}  // namespace
