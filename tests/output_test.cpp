/*
 * Checks which output paths are refused and what writing the output leaves on disk, each test in a
 * temporary directory of its own. Output can be written in one call, write_output(), or in two,
 * start_output() and then finish_output(), which share an early_output; the tests hold the second
 * way to the results of the first. Success is judged by the bytes of the output file, failure by
 * the message, by whether the fault is put on the output, and by the directory listing, which
 * would show a temporary file left behind.
 */
#include "run/output.h"

#include "run/output_check.h"

#include <gtest/gtest.h>

#include "adopted_scratch.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

// None of the scratch files exists here, so a path has to be refused for the place it names, not
// for a file found there. The same name in another directory, as in "sub/A.txt", is accepted.
TEST(CheckOutputPath, RefusesTheInputAndScratchFiles) {
  temp_dir dir;
  fs::create_directory(dir.path / "sub");
  write_file(dir.path / "in.txt", "x");
  std::error_code no_symlink;
  fs::create_symlink(dir.path / "in.txt", dir.path / "link-to-input", no_symlink);
  if (no_symlink) {
    // A hard link also reaches the input under a second name, so the "link-to-input" case holds
    // either way.
    fs::create_hard_link(dir.path / "in.txt",
                         dir.path / "link-to-input");  // Windows without the right
  }
  // The names start after exactly five characters, so this list names A and B; that is why "A.txt"
  // is refused below and "C.txt" is not.
  relation_list list = read_relation_names("xxxxxA,B)");
  scratch_files scratch{open_dir(dir.path), {}};
  const std::string kInput = "output file is the input file";
  const std::string kScratch = "output file would be one of natjoin's scratch files";
  struct Case {
    std::string output;
    std::string reason;  // empty when the path is accepted
  };
  const Case cases[] = {
      {"out.txt", ""},
      {"in.txt", kInput},
      {"./in.txt", kInput},
      {"link-to-input", kInput},
      {"result.txt", kScratch},
      {"./res.txt", kScratch},
      {(dir.path / "A.txt").string(), kScratch},
      {"sub/../B.txt", kScratch},
      {".txt", kScratch},
      {"sub/A.txt", ""},
      {"C.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // An absolute c.output replaces dir.path in the join, so the "A.txt" case works too. The
    // message quotes the path as the user gave it, not the joined one.
    result r = check_output_path({dir.path / "in.txt", "in.txt"}, {dir.path / c.output, c.output},
                                 list, scratch);
    EXPECT_EQ(r.ok() ? "" : r.message(), c.reason.empty() ? "" : "'" + c.output + "': " + c.reason);
  }
}

// The expected bytes are the input, two line feeds, the working result and one more line feed. An
// input ending in "1\n" thus gets two empty lines before the result, one ending in "1" only one,
// and "l1" with an empty result gives "l1\n\n\n".
TEST(WriteOutput, CopiesTheInputThenTheWorkingResult) {
  struct Case {
    const char* name;
    std::string input;
    std::string result;
    std::string output;
  };
  const Case cases[] = {
      {"input ends with a line feed", "l1\n\nA(a)\n1\n", "result(a)\n1\n\n",
       "l1\n\nA(a)\n1\n\n\nresult(a)\n1\n\n\n"},
      {"input without a line feed at the end", "l1\n\nA(a)\n1", "result(a)\n1\n\n",
       "l1\n\nA(a)\n1\n\nresult(a)\n1\n\n\n"},
      {"CRLF input", "l1\r\n\r\nA(a)\r\n1\r\n", "A(a)\n1\n\n", "l1\n\nA(a)\n1\n\n\nA(a)\n1\n\n\n"},
      {"empty working result", "l1", "", "l1\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in", c.input);
    write_file(dir.path / "result.txt", native_lines(c.result));
    scratch_files scratch = adopted(dir.path, {"result.txt"});
    ASSERT_TRUE(is_ok(write_output({dir.path / "in", "in"}, {dir.path / "out", "out"}, scratch)));
    EXPECT_EQ(read_file(dir.path / "out"), native_lines(c.output));
    // The working result is still there after a success: write_output() does not remove it.
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out", "result.txt"}));
  }
}

TEST(WriteOutput, AFailureLeavesNothingBehindAndTheOldFileAlone) {
  temp_dir dir;
  write_file(dir.path / "in", "l1\n");
  write_file(dir.path / "result.txt", "A(a)\n");
  scratch_files scratch = adopted(dir.path, {"result.txt"});

  result failed = write_output({dir.path / "in", "in"}, {dir.path / "no/out", "no/out"}, scratch);
  EXPECT_EQ(failed.message(), "'no/out': " + no_such_file_text());
  EXPECT_TRUE(failed.on_output);

  fs::create_directory(dir.path / "taken");
  failed = write_output({dir.path / "in", "in"}, {dir.path / "taken", "taken"}, scratch);
  EXPECT_EQ(failed.message(), "'taken': " + is_a_directory_text());
  EXPECT_TRUE(failed.on_output);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "result.txt", "taken"}));

  // The working result cannot be read: the earlier output file stays as it was.
  write_file(dir.path / "out", "earlier");
  // Removed only after `scratch` was set up, so the failure comes from reading the result, and
  // on_output has to be false.
  fs::remove(dir.path / "result.txt");
  failed = write_output({dir.path / "in", "in"}, {dir.path / "out", "out"}, scratch);
  EXPECT_EQ(failed.message(), "'result.txt': cannot open: " + no_such_file_text());
  EXPECT_FALSE(failed.on_output);
  EXPECT_EQ(read_file(dir.path / "out"), "earlier");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out", "taken"}));
}

TEST(WriteOutput, KeepsThePermissionsOfTheFileItReplaces) {
  temp_dir dir;
  write_file(dir.path / "in", "l1\n");
  write_file(dir.path / "result.txt", "A(a)\n");
  write_file(dir.path / "out", "earlier");
  // Set before the write and narrower than a new file usually gets, so that permissions not
  // carried over would show.
  fs::permissions(dir.path / "out", fs::perms::owner_read | fs::perms::owner_write);
  // What the system made of them: Windows knows only whether a file is read-only.
  fs::perms before = fs::status(dir.path / "out").permissions();
  scratch_files scratch = adopted(dir.path, {"result.txt"});
  ASSERT_TRUE(is_ok(write_output({dir.path / "in", "in"}, {dir.path / "out", "out"}, scratch)));
  EXPECT_EQ(fs::status(dir.path / "out").permissions(), before);
}

// What writing the output left: the result, the output file, the directory.
struct written {
  std::string message;
  bool on_output = false;
  std::string out;
  std::vector<std::string> files;

  bool operator==(const written&) const = default;
};

// Lets a failed EXPECT_EQ print both sides readably.
std::ostream& operator<<(std::ostream& os, const written& w) {
  os << "[" << w.message << "] on_output=" << w.on_output << " out=[" << w.out << "] files:";
  for (const std::string& name : w.files) {
    os << " " << name;
  }
  return os;
}

TEST(FinishOutput, WritesAndFailsAsWriteOutputDoes) {
  struct Case {
    const char* name;
    bool have_input;
    bool have_result;
    const char* output;
  };
  const Case cases[] = {
      {"written", true, true, "out"},
      {"the input cannot be read: its copy fails on the second thread", false, true, "out"},
      {"the working result cannot be read", true, false, "out"},
      {"no directory for the output: nothing is started", true, true, "no/out"},
      {"the output is a directory", true, true, "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call builds the same files in a fresh directory, so the two ways cannot affect each
    // other. The user_file names are relative, which keeps the differing temporary paths out of
    // the compared messages.
    auto write = [&c](bool early) {
      temp_dir dir;
      if (c.have_input) {
        write_file(dir.path / "in", "l1\n\nA(a)\n" + std::string(200000, 'x') + "\n");
      }
      if (c.have_result) {
        write_file(dir.path / "result.txt", native_lines("A(a)\n1\n\n"));
      }
      write_file(dir.path / "out", "earlier");
      fs::create_directory(dir.path / "taken");
      scratch_files scratch = adopted(dir.path, {"result.txt"});
      user_file input{dir.path / "in", "in"};
      user_file output{dir.path / c.output, c.output};
      result r;
      if (early) {
        // Declared after `dir` and `scratch`, so it is destroyed before them.
        early_output started;
        start_output(input, output, scratch, started);
        r = finish_output(input, output, scratch, started);
      } else {
        r = write_output(input, output, scratch);
      }
      // Read while `dir` still exists. On a failure "out" should still hold "earlier", which the
      // comparison shows only as far as write_output() keeps it.
      return written{r.ok() ? "" : r.message(), r.on_output, read_file(dir.path / "out"),
                     list_dir(dir.path)};
    };
    EXPECT_EQ(write(true), write(false));
  }
}

TEST(FinishOutput, AStartedOutputThatIsNotFinishedLeavesNothingBehind) {
  temp_dir dir;
  write_file(dir.path / "in", "l1\n" + std::string(1 << 20, 'x'));
  write_file(dir.path / "out", "earlier");
  scratch_files scratch{open_dir(dir.path), {}};
  {
    // Leaving this block without finish_output() destroys `started`, and that alone has to clear
    // away the temporary file.
    early_output started;
    start_output({dir.path / "in", "in"}, {dir.path / "out", "out"}, scratch, started);
    EXPECT_TRUE(started.started) << "a regular output file is started";
    // The three names are "in", "out" and the temporary file; "out" itself is not touched yet.
    EXPECT_EQ(list_dir(dir.path).size(), 3u) << "the temporary file is there";
  }
  EXPECT_EQ(read_file(dir.path / "out"), "earlier");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "out"}));
}

}  // namespace
