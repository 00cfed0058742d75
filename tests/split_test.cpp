#include "run/split.h"

#include "run/seed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// Splits `input` in a fresh directory and returns every file there but the input.
file_tree split(const std::string& input) {
  temp_dir dir;
  write_file(dir.path / "in", input);
  user_file in{dir.path / "in", "in"};
  relation_list list;
  EXPECT_TRUE(is_ok(read_relation_list(directory(), in, list)));
  scratch_files scratch{open_dir(dir.path), {}};
  input_notes notes;
  EXPECT_TRUE(is_ok(split_input(in, list, scratch, notes)));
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
  temp_dir dir;
  write_file(dir.path / "in", "xxxxxA,B)\n\nA(a)\n\nB(b)\n");
  write_file(dir.path / "B.txt", "mine");
  user_file in{dir.path / "in", "in"};
  relation_list list;
  ASSERT_TRUE(is_ok(read_relation_list(directory(), in, list)));
  scratch_files scratch{open_dir(dir.path), {}};
  input_notes notes;
  result failed = split_input(in, list, scratch, notes);
  EXPECT_EQ(
      failed.message(),
      "'B.txt': already exists in the working directory (perhaps left by an interrupted run); "
      "natjoin never overwrites a file it did not make: move it away or run natjoin in "
      "another directory");
  EXPECT_EQ(read_file(dir.path / "B.txt"), "mine");
  EXPECT_EQ(scratch.made, std::vector<std::string>{"A.txt"});
}

}  // namespace
