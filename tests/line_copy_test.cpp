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

// The copy of one block as read() and write_line() make it, line by line.
result lines_to_empty_line(line_reader& in, line_writer& out) {
  std::string_view line;
  in.read(line);
  while (!in.done() && !line.empty()) {
    out.write_line(line);
    in.read(line);
  }
  if (in.at_end()) {
    out.write_line(line);
  }
  return in.status();
}

// Runs `copy` until the file is read, marking where each run stopped.
template <typename Copy>
auto every_block(Copy copy) {
  return [copy](line_reader& in, line_writer& out) {
    while (!in.done()) {
      if (result failed = copy(in, out); !failed.ok()) {
        return failed;
      }
      out.write_bytes("|");
    }
    return success();
  };
}

// Expects `copy` to write what `reference` writes for each of `cases`,
// read in text mode and raw. A file read raw is one natjoin wrote: its lines
// end with the platform's line end.
template <typename Copy, typename Reference>
void expect_same_copies(const std::vector<std::pair<const char*, std::string>>& cases, Copy copy,
                        Reference reference) {
  temp_dir dir;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    std::string raw = native_lines(content);
    for (bool text_mode : {true, false}) {
      SCOPED_TRACE(text_mode ? "text mode" : "raw");
      const std::string& file = text_mode ? content : raw;
      EXPECT_EQ(copied(dir.path, file, text_mode, copy),
                copied(dir.path, file, text_mode, reference));
    }
  }
}

TEST(LineCopy, StopsAtAnEmptyLineAsALineByLineCopyDoes) {
  std::string straddling(kBlock - 1, 'x');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no empty line", "a\nb"},
      {"empty line first", "\na\n"},
      {"CRLF empty line first", "\r\na\r\n"},
      {"blocks", "a\nb\n\nc\n\n\nd"},
      {"CRLF blocks", "a\r\nb\r\n\r\nc\r\n\r\n"},
      {"CRLF empty line right before LF empty line", "a\n\r\n\nb\n"},
      {"CR alone is no empty line", "a\n\r\rb\n\r"},
      {"ends with an empty line", "a\n\n"},
      {"empty line across two blocks", straddling + "\n\nb\n"},
      {"CRLF empty line across two blocks", straddling + "\n\r\nb\n"},
      {"CRLF across two blocks", straddling + "\r\nb\r\n\r\n"},
      {"line longer than a block", "a\n" + std::string(3 * kBlock, 'y') + "\n\nz"},
      {"many empty lines", std::string(5 * kBlock / 2, '\n') + "end"},
  };
  // The empty line at every place of the 64 bytes scanned at once, and one
  // line feed of the pair at the end of 64 bytes, the other at the start
  // of the next.
  std::vector<std::pair<const char*, std::string>> shifted = cases;
  for (std::size_t lead = 0; lead <= 129; ++lead) {
    shifted.emplace_back("empty line after a line of `lead` bytes",
                         "ab\n" + std::string(lead, 'x') + "\n\n" + std::string(80, 'y') + "\n\n");
  }
  expect_same_copies(shifted, every_block(copy_lines_to_empty_line),
                     every_block(lines_to_empty_line));
}

TEST(LineCopy, ARawCopyAfterSomeReadsWritesTheBufferedBytesFirst) {
  temp_dir dir;
  std::string content = native_lines("head\n" + std::string(3 * kBlock, 'y') + "\nlast");
  auto after_a_line = [](auto copy) {
    return [copy](line_reader& in, line_writer& out) {
      std::string_view line;
      in.read(line);
      out.write_line("read: ", line);
      return copy(in, out);
    };
  };
  EXPECT_EQ(copied(dir.path, content, false, after_a_line(copy_as_lines)),
            copied(dir.path, content, false, after_a_line(lines_with_last_read)));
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
  expect_same_copies(cases, copy_as_lines, lines_with_last_read);
  temp_dir dir;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    std::string raw = native_lines(content);
    EXPECT_EQ(copied(dir.path, raw, false, copy_complete_lines),
              copied(dir.path, raw, false, lines_without_last_read));
  }
}

}  // namespace
