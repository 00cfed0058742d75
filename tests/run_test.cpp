#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/system_text.h"
#include "test_util.h"

namespace {

const std::string kTwoRelations = "xxxxxA,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";
const std::string kTwoJoined = kTwoRelations + "\n\nresult(a, b, c)\n1,2,3\n\n\n";

TEST(Run, MessagesPausesAndStatuses) {
  temp_dir dir;
  fs::create_directory(dir.path / "folder");
  bool fifo = make_fifo(dir.path / "pipe");  // POSIX only
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string kNoInput = "A megadott fajlt nem talalom!\n";
  const Case cases[] = {
      {"no argument", {}, 1, "Hianyzo parameter(ek)!\n", ""},
      {"one argument", {"in.txt"}, 1, "Hianyzo parameter(ek)!\n", ""},
      {"missing input",
       {"none.txt", "out.txt"},
       2,
       kNoInput,
       "natjoin: 'none.txt': " + no_such_file_text() + "\n"},
      {"input is a directory",
       {"folder", "out.txt"},
       2,
       kNoInput,
       "natjoin: 'folder': is a directory, not a regular file\n"},
      {"empty input path",
       {"", "out.txt"},
       2,
       kNoInput,
       "natjoin: '': " + no_such_file_text() + "\n"},
      {"input is a FIFO",
       {"pipe", "out.txt"},
       2,
       kNoInput,
       "natjoin: 'pipe': is a FIFO, not a regular file\n"},
  };
  std::vector<std::string> left{"folder"};
  if (fifo) {
    left.push_back("pipe");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fifo && !c.args.empty() && c.args[0] == "pipe") {
      continue;
    }
    run_result r = run_in(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.pauses, 1);
    EXPECT_EQ(list_dir(dir.path), left);
  }
}

TEST(Run, JoinsAndLeavesOnlyTheOutput) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  run_result r = run_in(dir.path, {"in.txt", "out.txt", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.pauses, 0);
  EXPECT_EQ(read_file(dir.path / "out.txt"), native_lines(kTwoJoined));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
}

TEST(Run, NeverTouchesAUsersFileUnderAScratchName) {
  for (const char* taken : {"A.txt", "B.txt", "res.txt", "result.txt"}) {
    SCOPED_TRACE(taken);
    temp_dir dir;
    write_file(dir.path / "in.txt", kTwoRelations);
    write_file(dir.path / taken, "the user's own\r\nbytes");
    run_result r = run_in(dir.path, {"in.txt", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(std::string("natjoin: '") + taken + "': "), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(read_file(dir.path / taken), "the user's own\r\nbytes");
    std::vector<std::string> left{taken, "in.txt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(dir.path), left);
  }
}

TEST(Run, ADirectoryUnderAScratchNameStopsTheRun) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  fs::create_directory(dir.path / "result.txt");
  run_result r = run_in(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(dir.path / "result.txt"));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "result.txt"}));
}

TEST(Run, AnInputThatIsOneOfTheScratchFilesIsRefusedUpFront) {
  struct Case {
    const char* name;
    std::string file;   // where the input is
    std::string input;  // the input argument
  };
  const Case cases[] = {
      {"a relation's scratch name", "A.txt", "A.txt"},
      {"the working result's name, by another path", "result.txt", "sub/../result.txt"},
      {"the pass file's name, through a link", "res.txt", "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fs::create_directory(dir.path / "sub");
    write_file(dir.path / c.file, kTwoRelations);
    std::error_code no_symlink;
    fs::create_symlink(c.file, dir.path / "link", no_symlink);
    if (no_symlink) {
      fs::create_hard_link(dir.path / c.file, dir.path / "link");  // Windows without the right
    }
    run_result r = run_in(dir.path, {c.input, "out.txt"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "natjoin: '" + c.input +
                         "': input file is one of natjoin's scratch files in the working "
                         "directory; rename it or run natjoin in another directory\n");
    EXPECT_EQ(read_file(dir.path / c.file), kTwoRelations);
    std::vector<std::string> left{c.file, "link", "sub"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(dir.path), left);
  }
}

TEST(Run, RefusesNamesAndOutputPathsBeforeCreatingAnything) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string err;
  };
  const Case cases[] = {
      {"name with a slash", "xxxxxA,../B)\n\nA(a)\n\nB(b)\n", "out.txt",
       "natjoin: '../B': relation name is not a plain file name\n"},
      {"name listed twice", "xxxxxA,B,A)\n\nA(a)\n\nB(b)\n\nA(c)\n", "out.txt",
       "natjoin: 'A': relation is named twice in the relation list\n"},
      {"res", "xxxxxA,res)\n\nA(a)\n", "out.txt",
       "natjoin: 'res': relation name is reserved: its scratch file \"res.txt\" is natjoin's "
       "own\n"},
      {"output is the working result", kTwoRelations, "result.txt",
       "natjoin: 'result.txt': output file would be one of natjoin's scratch files\n"},
      {"output is a relation's file", kTwoRelations, "./B.txt",
       "natjoin: './B.txt': output file would be one of natjoin's scratch files\n"},
      {"output is the input", kTwoRelations, "in.txt",
       "natjoin: 'in.txt': output file is the input file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in.txt", c.input);
    run_result r = run_in(dir.path, {"in.txt", c.output});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.path / "in.txt"), c.input);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
  }
}

TEST(Run, AnOutputThatCannotBeWrittenLeavesNothingBehind) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  fs::create_directory(dir.path / "taken");
  for (const char* output : {"missing/out.txt", "taken"}) {
    SCOPED_TRACE(output);
    run_result r = run_in(dir.path, {"in.txt", output});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err.find(std::string("natjoin: '") + output + "': "), 0u) << r.err;
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "taken"}));
    EXPECT_TRUE(fs::is_empty(dir.path / "taken"));
  }
}

TEST(Run, ReplacesAnEarlierOutputFile) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  write_file(dir.path / "out.txt", "earlier output, much longer than the new one will be .....");
  run_result r = run_in(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.path / "out.txt"), native_lines(kTwoJoined));
}

TEST(Run, ManyRelationsAndSlotsPastTheNames) {
  // 30 relations, each adding one column, then two surplus blocks.
  std::string input = "xxxxx";
  for (int i = 1; i <= 30; ++i) {
    input += "R" + std::to_string(i) + (i < 30 ? "," : ")\n\n");
  }
  std::string header = "result(k";
  for (int i = 1; i <= 30; ++i) {
    input += "R" + std::to_string(i) + "(k, c" + std::to_string(i) + ")\n1," + std::to_string(i) +
             "\n\n";
    header += ", c" + std::to_string(i);
  }
  input += "X(x)\n1\n\nY(y)\n2\n";
  temp_dir dir;
  write_file(dir.path / "in.txt", input);
  run_result r = run_in(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string row = "1";
  for (int i = 1; i <= 30; ++i) {
    row += "," + std::to_string(i);
  }
  EXPECT_EQ(read_file(dir.path / "out.txt"),
            native_lines(input + "\n\n" + header + ")\n" + row + "\n\n\n"));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
}

}  // namespace
