#include "run/split.h"

#include "run/seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// Writes `input` to file "in" of `dir` and splits it there into `scratch`;
// returns what the split noted.
input_notes split_in(const temp_dir& dir, const std::string& input, relation_list& list,
                     scratch_files& scratch) {
  write_file(dir.path / "in", input);
  user_file in{dir.path / "in", "in"};
  EXPECT_TRUE(is_ok(read_relation_list(directory(), in, list)));
  scratch = scratch_files{open_dir(dir.path), {}};
  input_notes notes;
  EXPECT_TRUE(is_ok(split_input(in, list, scratch, notes)));
  return notes;
}

// Splits `input` in a fresh directory and returns every file there but the input.
file_tree split(const std::string& input) {
  temp_dir dir;
  relation_list list;
  scratch_files scratch;
  split_in(dir, input, list, scratch);
  EXPECT_TRUE(is_ok(seed_result(list, scratch)));
  file_tree files = read_tree(dir.path);
  files.erase("in");
  std::vector<std::string> made = scratch.made;
  std::sort(made.begin(), made.end());
  std::vector<std::string> present;
  for (const auto& [name, content] : files) {
    present.push_back(name);
  }
  EXPECT_EQ(made, present) << "every scratch file is one the run made";
  return files;
}

TEST(SplitInput, WritesEachBlockToItsRelationsFile) {
  struct Case {
    const char* name;
    std::string input;
    file_tree files;
  };
  const Case cases[] = {
      {"two blocks ending with a line feed",
       "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n",
       {{"A.txt", "A(a)\n1\n"}, {"B.txt", "B(b)\n2\n\n"}, {"result.txt", "A(a)\n1\n"}}},
      {"no line feed at the end",
       "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2",
       {{"A.txt", "A(a)\n1\n"}, {"B.txt", "B(b)\n2\n"}, {"result.txt", "A(a)\n1\n"}}},
      {"CRLF input",
       "xxxxxA,B)\r\n\r\nA(a)\r\n1\r\n\r\nB(b)\r\n2\r\n",
       {{"A.txt", "A(a)\n1\n"}, {"B.txt", "B(b)\n2\n\n"}, {"result.txt", "A(a)\n1\n"}}},
      {"trailing empty lines open more slots",
       "xxxxxA)\n\nA(a)\n1\n\n\n",
       {{"A.txt", "A(a)\n1\n"}, {".txt", "\n"}, {"result.txt", "A(a)\n1\n"}}},
      {"empty line right after line 2 shifts every block",
       "xxxxxA,B)\n\n\nA(a)\n1\n\nB(b)\n2\n",
       {{"A.txt", ""}, {"B.txt", "A(a)\n1\n"}, {".txt", "B(b)\n2\n\n"}, {"result.txt", ""}}},
      {"more blocks than names: the last one stays in .txt",
       "xxxxxA)\n\nA(a)\n\nB(b)\n\nC(c)\n",
       {{"A.txt", "A(a)\n"}, {".txt", "C(c)\n\n"}, {"result.txt", "A(a)\n"}}},
      {"fewer blocks than names",
       "xxxxxA,B,C)\n\nA(a)\n1\n",
       {{"A.txt", "A(a)\n1\n\n"}, {"result.txt", "A(a)\n1\n\n"}}},
      {"no empty line 2: the header is ignored",
       "xxxxxA)\nA(a)\n1\n2\n",
       {{"A.txt", "1\n2\n\n"}, {"result.txt", "1\n2\n\n"}}},
      {"exactly two lines", "xxxxxA)\n\n", {{"A.txt", "\n"}, {"result.txt", "\n"}}},
      {"a single line holds no block", "xxxxxA)", {{"result.txt", ""}}},
      {"no names: every slot is .txt",
       "xxxxx)\n\nA(a)\n\nB(b)\n",
       {{".txt", "B(b)\n\n"}, {"result.txt", "B(b)\n\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> native;
    for (const auto& [name, content] : c.files) {
      native[name] = native_lines(content);
    }
    EXPECT_EQ(split(c.input), native);
  }
}

TEST(SplitInput, StopsAtAScratchNameThatIsTaken) {
  // A small input is split block after block; a large one several blocks at once.
  std::string rows;
  while (rows.size() < (std::size_t{1} << 20)) {
    rows += "1\n";
  }
  struct Case {
    std::string input;
    int threads;
  };
  for (const Case& c : {Case{"xxxxxA,B)\n\nA(a)\n\nB(b)\n", 1},
                        Case{"xxxxxA,B)\n\nA(a)\n" + rows + "\nB(b)\n", 4}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads");
    temp_dir dir;
    write_file(dir.path / "in", c.input);
    write_file(dir.path / "B.txt", "mine");
    user_file in{dir.path / "in", "in"};
    relation_list list;
    ASSERT_TRUE(is_ok(read_relation_list(directory(), in, list)));
    scratch_files scratch{open_dir(dir.path), {}};
    input_notes notes;
    result failed = split_input(in, list, scratch, notes, c.threads);
    EXPECT_EQ(
        failed.message(),
        "'B.txt': already exists in the working directory (perhaps left by an interrupted run); "
        "natjoin never overwrites a file it did not make: move it away or run natjoin in "
        "another directory");
    EXPECT_EQ(read_file(dir.path / "B.txt"), "mine");
    EXPECT_EQ(scratch.made, std::vector<std::string>{"A.txt"});
  }
}

}  // namespace

// Splits `input` in a fresh directory and returns what the split noted.
input_notes notes_of(const std::string& input) {
  temp_dir dir;
  relation_list list;
  scratch_files scratch;
  return split_in(dir, input, list, scratch);
}

TEST(SplitInput, NotesEachListedBlockAndTheRowsThatDoNotFitItsHeader) {
  // A's rows fill many reads of the input; the ones that do not fit lie far apart.
  std::string rows;
  for (int i = 0; i < 300000; ++i) {
    rows += i == 7 || i == 250000 ? "1\r\n" : i == 123456 ? "1,2,3,4\r\n" : "1,2\r\n";
  }
  input_notes notes = notes_of("rels(A,B,C)\r\nline two\r\nA(a,xb)\r\n" + rows +
                               "\r\n\r\nB(b)\r\n5\r\n\r\nX(x)\r\n9");
  EXPECT_EQ(notes.list_line, "rels(A,B,C)");
  EXPECT_EQ(notes.line2, "line two");
  ASSERT_EQ(notes.blocks.size(), 4u);
  const block_notes& a = notes.blocks[1];
  EXPECT_EQ(a.line, 3u);
  EXPECT_FALSE(a.empty);
  EXPECT_EQ(a.header, "A(a,xb)");  // the carriage return is the line end's
  EXPECT_EQ(a.columns, 2);
  EXPECT_EQ(a.fewer, 2u);
  EXPECT_EQ(a.first_fewer, 4u + 7);
  EXPECT_EQ(a.more, 1u);
  EXPECT_EQ(a.first_more, 4u + 123456);
  // The empty line after A's block ends it; the next one is an empty block for B.
  const std::uint64_t after_a = 4 + 300000;
  EXPECT_TRUE(notes.blocks[2].empty);
  EXPECT_EQ(notes.blocks[2].line, after_a + 1);
  EXPECT_EQ(notes.blocks[3].line, after_a + 2);
  EXPECT_EQ(notes.blocks[3].header, "B(b)");
  EXPECT_EQ(notes.blocks[3].fewer + notes.blocks[3].more, 0u);
  EXPECT_EQ(notes.surplus, 1u);
  EXPECT_EQ(notes.first_surplus, after_a + 5);
}

TEST(SplitInput, TheReadThatMeetsTheEndIsNoLineOfTheInput) {
  // Its empty line goes to the file of slot B, which the input gave no block.
  input_notes notes = notes_of("rels(A,B)\n\nA(a)\n1\n\n");
  EXPECT_EQ(notes.blocks[1].line, 3u);
  EXPECT_EQ(notes.blocks[2].line, 0u);
  EXPECT_FALSE(notes.blocks[2].empty);
  // A last row without a line feed is counted; the empty read after a line feed is not.
  notes = notes_of("rels(A)\n\nA(a, b)\n1\n3");
  EXPECT_EQ(notes.blocks[1].fewer, 2u);
  notes = notes_of("rels(A)\n\nA(a)\n1\n");
  EXPECT_EQ(notes.blocks[1].fewer + notes.blocks[1].more, 0u);
  EXPECT_EQ(notes.surplus, 0u);
}

TEST(SplitInput, CountsTheCommasOfRowsOfEveryLength) {
  // Rows of 2 columns from 1 to 40 bytes, the comma at every place, then
  // one comma too many or none at every place.
  std::string input = "rels(A)\n\nA(a, b)\n";
  std::uint64_t fitting = 0;
  for (std::size_t size = 1; size <= 40; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string row(size, 'x');
      row[at] = ',';
      input += row + "\n";
      ++fitting;
    }
  }
  const std::uint64_t first_bad = 4 + fitting;
  std::uint64_t more = 0;
  for (std::size_t size = 2; size <= 40; ++size) {
    std::string row(size, 'y');
    row[0] = ',';
    row[size - 1] = ',';
    input += row + "\n" + std::string(size, 'z') + "\n";
    ++more;
  }
  input_notes notes = notes_of(input);
  EXPECT_EQ(notes.blocks[1].more, more);
  EXPECT_EQ(notes.blocks[1].first_more, first_bad);
  EXPECT_EQ(notes.blocks[1].fewer, more);
  EXPECT_EQ(notes.blocks[1].first_fewer, first_bad + 1);
}

namespace {

// What a split made of `input` on `threads` threads: the files and the notes.
struct split_made {
  file_tree files;
  input_notes notes;
  result status = success();
};

split_made split_on(const std::string& input, int threads) {
  temp_dir dir;
  write_file(dir.path / "in", input);
  user_file in{dir.path / "in", "in"};
  relation_list list;
  EXPECT_TRUE(is_ok(read_relation_list(directory(), in, list)));
  scratch_files scratch{open_dir(dir.path), {}};
  split_made made;
  made.status = split_input(in, list, scratch, made.notes, threads);
  made.files = read_tree(dir.path);
  made.files.erase("in");
  return made;
}

void expect_same_notes(const input_notes& a, const input_notes& b) {
  EXPECT_EQ(a.list_line, b.list_line);
  EXPECT_EQ(a.line2, b.line2);
  EXPECT_EQ(a.surplus, b.surplus);
  EXPECT_EQ(a.first_surplus, b.first_surplus);
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const block_notes& x = a.blocks[i];
    const block_notes& y = b.blocks[i];
    EXPECT_EQ(std::tie(x.line, x.empty, x.header, x.columns, x.fewer, x.first_fewer, x.more,
                       x.first_more),
              std::tie(y.line, y.empty, y.header, y.columns, y.fewer, y.first_fewer, y.more,
                       y.first_more));
  }
}

TEST(SplitInput, ALargeInputSplitOnSeveralThreadsMakesWhatOneMakes) {
  // Each shape gets a megabyte of rows in its first block (or in line 2
  // where the shape has no first block to speak of), enough to be split
  // on several threads.
  std::string rows;
  for (int i = 0; rows.size() < (std::size_t{1} << 20); ++i) {
    rows += i % 1000 == 7 ? "1\n" : i % 777 == 5 ? "1,2,3\n" : "1,2\n";
  }
  std::string crlf_rows;
  for (char c : rows) {
    crlf_rows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  const std::string pad(std::size_t{1} << 20, 'p');
  const std::string inputs[] = {
      "rels(A,B)\n\nA(a,b)\n" + rows + "\nB(b)\n2\n",
      "rels(A,B)\n\nA(a,b)\n" + rows + "\nB(b)\n2",
      "rels(A,B)\r\n\r\nA(a,b)\r\n" + crlf_rows + "\r\nB(b)\r\n2\r\n",
      "rels(A,B,C)\r\nline two\r\nA(a,b)\r\n" + crlf_rows + "\r\n\r\nB(b)\r\n5\r\n\r\nX(x)\r\n9",
      "rels(A)\n\nA(a,b)\n" + rows + "\n\n",
      "rels(A,B)\n\n\nA(a,b)\n" + rows + "\nB(b)\n2\n",
      "rels(A)\n\nA(a,b)\n" + rows + "\nB(b)\n\nC(c)\n\n\nD(d)\n1,2\n\nE(e)\n",
      "rels(A,B,C)\n\nA(a,b)\n" + rows,
      "rels(A)\n" + pad + "\nA(a)\n1\n2\n",
      "rels(A,B,C,D,E,F)\n" + pad + "\n\nA(a)\n\nB(b)\n1\n\n\nC(c)\n\nD(d)\n1,2\n\nE(e)\nF(f)\n",
      "rels()\n" + pad + "\nA(a)\n\nB(b)\n",
      // Lines too long for every thread to hold one: one thread at a time.
      "rels(A,B)\n\nA(a)\n" + pad + "\n" + rows + "\nB(b)\n" + pad + "," + pad + "\n",
  };
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    const split_made one = split_on(inputs[i], 1);
    ASSERT_TRUE(is_ok(one.status));
    for (int threads : {2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const split_made several = split_on(inputs[i], threads);
      EXPECT_TRUE(is_ok(several.status));
      EXPECT_TRUE(several.files == one.files);
      expect_same_notes(several.notes, one.notes);
    }
  }
}

// Returns an input of relations A and B whose empty line after A's block
// starts at byte `empty` and whose B block brings it to `size` bytes; its
// rows end with `end` ("\n" or "\r\n").
std::string with_empty_line_at(std::size_t empty, std::size_t size, const std::string& end) {
  std::string input = "rels(A,B)" + end + end + "A(a)" + end;
  while (input.size() + 60 + end.size() < empty) {
    input += std::string(60 - end.size(), '1') + end;
  }
  input += std::string(empty - input.size() - end.size(), '2') + end + end + "B(b)" + end;
  while (input.size() + 120 < size) {
    input += std::string(60 - end.size(), '3') + end;
  }
  return input + std::string(size - input.size() - end.size(), '4') + end;
}

TEST(SplitInput, FindsTheEmptyLinesAtTheEdgesOfWhatEachThreadReadsAtATime) {
  // One thread searches an input below 2 MiB, reading 1 MiB at a time from
  // the line feed before the first block; two search a larger one, half each.
  const std::size_t mib = std::size_t{1} << 20;
  for (const std::string end : {"\n", "\r\n"}) {
    const std::size_t first_block = 2 * end.size() + 9;
    const std::size_t large = 3 * mib;
    const std::size_t half = first_block + (large - first_block) / 2;
    struct edge {
      std::size_t at, size;
    };
    for (const edge e : {edge{first_block - 1 + mib, mib + mib / 2}, edge{half, large}}) {
      for (std::size_t d = 0; d < 7; ++d) {
        const std::string input = with_empty_line_at(e.at + d - 3, e.size, end);
        ASSERT_EQ(input.size(), e.size);
        SCOPED_TRACE(std::to_string(input.size()) + " bytes, empty line at " +
                     std::to_string(e.at + d - 3) + (end.size() == 2 ? ", CRLF" : ""));
        const split_made one = split_on(input, 1);
        const split_made two = split_on(input, 2);
        EXPECT_TRUE(two.files == one.files);
        expect_same_notes(two.notes, one.notes);
        EXPECT_EQ(one.notes.blocks[2].header, "B(b)");
      }
    }
  }
}

}  // namespace
