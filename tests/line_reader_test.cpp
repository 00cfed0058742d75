#include "io/line_reader.h"

#include <gtest/gtest.h>

#include "dir_handle.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

// Reads every line the way the tool's loops do: until the read that meets
// the end; with `mapped`, through mappings of `window` bytes.
std::vector<std::string> read_all(const fs::path& path, bool text_mode, bool mapped = false,
                                  std::size_t window = kReadBuffer) {
  line_reader in;
  in.use_mapping(mapped);
  in.set_buffer_size(window);
  EXPECT_TRUE(is_ok(in.open(directory(), path, "f", text_mode)));
  std::vector<std::string> lines;
  std::string_view line;
  while (in.read(line)) {
    lines.emplace_back(line);
  }
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.failed());
  return lines;
}

// Reads every line as read_all() does, but through read_batch(), at most
// `most` lines a batch.
std::vector<std::string> read_all_in_batches(const fs::path& path, bool text_mode,
                                             std::size_t most) {
  line_reader in;
  EXPECT_TRUE(is_ok(in.open(directory(), path, "f", text_mode)));
  std::vector<std::string> lines;
  std::vector<std::string_view> batch;
  while (in.read_batch(batch, most)) {
    EXPECT_LE(batch.size(), most);
    lines.insert(lines.end(), batch.begin(), batch.end());
  }
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.failed());
  return lines;
}

TEST(LineReader, YieldsLinesThenTheTextAtTheEnd) {
  struct Case {
    const char* name;
    std::string content;
    bool text_mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty file", "", true, {""}},
      {"ends with a line feed", "a\nb\n", true, {"a", "b", ""}},
      {"last line without a line feed", "a\nb", true, {"a", "b"}},
      {"empty lines kept", "\n\nx\n\n", true, {"", "", "x", "", ""}},
      {"text mode drops CR before LF", "a\r\nb\r\n", true, {"a", "b", ""}},
      {"text mode keeps other CRs", "a\rb\n\r", true, {"a\rb", "\r"}},
      {"raw mode keeps a CR of the line", native_lines("a\r\n"), false, {"a\r", ""}},
      {"text mode, lines across words",
       "abcdefg\r\nhijklmn\r\r\n\r\nop\rq\n\nrstuvwxyz0123456\r\n789",
       true,
       {"abcdefg", "hijklmn\r", "", "op\rq", "", "rstuvwxyz0123456", "789"}},
      {"raw mode, lines across words",
       native_lines("abcdefgh\nij\r\n\n\nklmnopqrstu\n"),
       false,
       {"abcdefgh", "ij\r", "", "", "klmnopqrstu", ""}},
  };
  temp_dir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path / "f", c.content);
    EXPECT_EQ(read_all(dir.path / "f", c.text_mode), c.lines);
    // Through mappings of 2 bytes, which every line but the shortest outgrows.
    EXPECT_EQ(read_all(dir.path / "f", c.text_mode, true, 2), c.lines);
    for (std::size_t most : {1, 3, 1000}) {
      SCOPED_TRACE(most);
      EXPECT_EQ(read_all_in_batches(dir.path / "f", c.text_mode, most), c.lines);
    }
  }
}

TEST(LineReader, ReadAtEndLeavesLineAsItWas) {
  temp_dir dir;
  write_file(dir.path / "f", "a");
  line_reader in;
  ASSERT_TRUE(is_ok(in.open(open_dir(dir.path), "f", "f", true)));
  std::string_view line;
  EXPECT_TRUE(in.read(line));
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.read(line));
  EXPECT_EQ(line, "a");
}

TEST(LineReader, LinesLongerThanTheBufferComeWhole) {
  temp_dir dir;
  std::string longest(3 << 20, 'x');
  write_file(dir.path / "f", "a\n" + longest + "\nb");
  EXPECT_EQ(read_all(dir.path / "f", false), (std::vector<std::string>{"a", longest, "b"}));
  EXPECT_EQ(read_all(dir.path / "f", false, true), (std::vector<std::string>{"a", longest, "b"}));
}

// Checks the offsets of the lines of the file that TellsWhereLinesStartAndSeeks
// writes, read from `in`, and seeks in it. Each line's offset is where it
// starts in the file, line ends of every kind counted, also once the buffer
// has moved on; after a seek, reading goes on from the byte sought.
void check_offsets_and_seeks(line_reader& in) {
  std::vector<std::uint64_t> offsets;
  std::vector<std::string_view> lines;
  while (in.read_batch(lines, 2)) {
    for (std::string_view line : lines) {
      offsets.push_back(in.offset_of(line));
    }
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 4, 7, 8, 40009, 80010}));

  std::string_view line;
  ASSERT_TRUE(in.seek(5));
  EXPECT_EQ(in.consumed(), 5u);
  ASSERT_TRUE(in.read(line));
  EXPECT_EQ(line, "d");
  EXPECT_EQ(in.offset_of(line), 5u);
  ASSERT_TRUE(in.seek(80010));
  ASSERT_TRUE(in.read(line));
  EXPECT_EQ(line, "ef");
  EXPECT_TRUE(in.at_end());
  ASSERT_TRUE(in.seek(0));  // the end met before does not stop reading again
  ASSERT_TRUE(in.read(line));
  EXPECT_EQ(line, "ab");
}

// Offsets and seeks, read into a buffer and through mappings, which move
// along the file as the buffer does.
TEST(LineReader, TellsWhereLinesStartAndSeeks) {
  temp_dir dir;
  const std::string wide(40000, 'w');  // two of them outgrow the first buffer
  write_file(dir.path / "f", "ab\r\ncd\n\n" + wide + "\n" + wide + "\nef");
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    line_reader in;
    in.use_mapping(mapped);
    ASSERT_TRUE(is_ok(in.open(open_dir(dir.path), "f", "f", true)));
    check_offsets_and_seeks(in);
  }
}

// Reads through a mapping, then hands the rest over as bytes: read_all()
// and copy_rest_to() go on from the first byte not handed out.
TEST(LineReader, MappedReaderHandsOverTheRest) {
  temp_dir dir;
  write_file(dir.path / "f", "head\nrow 1\nrow 2\n");
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy_rest_to" : "read_all");
    line_reader in;
    in.use_mapping(true);
    in.set_buffer_size(8);
    ASSERT_TRUE(is_ok(in.open(open_dir(dir.path), "f", "f", false)));
    std::string_view line;
    ASSERT_TRUE(in.read(line));
    EXPECT_EQ(line, "head");
    std::string rest;
    if (copy) {
      line_writer out;
      ASSERT_TRUE(is_ok(out.create(open_dir(dir.path), "g", "g", create_mode::truncate, {})));
      if (!in.copy_rest_to(out)) {
        ASSERT_TRUE(is_ok(in.read_all(rest)));
        out.write_bytes(rest);
      }
      ASSERT_TRUE(is_ok(out.close()));
      rest = read_file(dir.path / "g");
    } else {
      ASSERT_TRUE(is_ok(in.read_all(rest)));
    }
    EXPECT_EQ(rest, "row 1\nrow 2\n");
    EXPECT_TRUE(in.at_end());
  }
}

TEST(LineReader, FailuresEndEveryLoop) {
  temp_dir dir;
  line_reader missing;
  result failed = missing.open(open_dir(dir.path), "none", "none", true);
  EXPECT_EQ(failed.message(), "'none': cannot open: " + no_such_file_text());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  std::string_view line;
  EXPECT_FALSE(missing.read(line));
  EXPECT_FALSE(missing.seek(0));
  EXPECT_TRUE(missing.done());

  // A directory opens but cannot be read (POSIX), or does not open for
  // reading at all (Windows): either way the failure is reported and every
  // loop ends.
  line_reader folder;
  result opened = folder.open(open_dir(dir.path), ".", "d", true);
  if (opened.ok()) {
    EXPECT_FALSE(folder.read(line));
    EXPECT_TRUE(folder.failed());
    EXPECT_FALSE(folder.at_end());
    EXPECT_EQ(folder.status().message(), "'d': read error: Is a directory");
  } else {
    EXPECT_EQ(opened.file, "d");
  }
  EXPECT_FALSE(folder.read(line));
  EXPECT_TRUE(folder.done());
}

}  // namespace

namespace {

// Compares a line read before with bytes of the file, read into a buffer
// and through mappings, without changing what is read next; then lets go.
TEST(LineReader, ComparesBytesWhereTheyLieAndLetsGo) {
  temp_dir dir;
  const std::string wide(100000, 'w');  // beyond the first buffer and mapping
  write_file(dir.path / "f", "ab\n" + wide + "\n" + wide + "\n" + wide + "x\ncd\n");
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    line_reader in;
    in.use_mapping(mapped);
    ASSERT_TRUE(is_ok(in.open(open_dir(dir.path), "f", "f", false)));
    std::string_view line;
    ASSERT_TRUE(in.read(line));
    ASSERT_TRUE(in.read(line));
    const std::uint64_t at = in.offset_of(line);
    ASSERT_TRUE(in.read(line));
    EXPECT_TRUE(in.same_bytes_at(at, line));
    EXPECT_TRUE(in.same_bytes_at(at, wide.substr(0, 10)));
    EXPECT_FALSE(in.same_bytes_at(at, wide + "x"));
    EXPECT_FALSE(in.same_bytes_at(at + 1, line));
    ASSERT_TRUE(in.read(line));
    EXPECT_EQ(line, wide + "x");
    ASSERT_TRUE(in.read(line));
    EXPECT_EQ(line, "cd");
    const std::uint64_t consumed = in.consumed();
    in.let_go();
    EXPECT_EQ(in.consumed(), consumed);
    EXPECT_FALSE(in.read(line));
    EXPECT_TRUE(is_ok(in.status()));
  }
}

}  // namespace
