#include "io/scratch.h"

#include <gtest/gtest.h>

#include "dir_handle.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

TEST(Scratch, TruncatesOnlyFilesTheRunMade) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  line_writer out;
  ASSERT_TRUE(is_ok(create_scratch(scratch, ".txt", out)));
  out.write_line("first");
  ASSERT_TRUE(is_ok(out.close()));
  ASSERT_TRUE(is_ok(create_scratch(scratch, ".txt", out)));  // a later slot reuses it
  out.write_line("second");
  ASSERT_TRUE(is_ok(out.close()));
  EXPECT_EQ(read_file(dir.path / ".txt"), native_lines("second\n"));
  EXPECT_EQ(scratch.made, std::vector<std::string>{".txt"});

  write_file(dir.path / "A.txt", "user's");
  result failed = create_scratch(scratch, "A.txt", out);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.file, "A.txt");
  EXPECT_EQ(failed.reason,
            "already exists in the working directory (perhaps left by an interrupted run); "
            "natjoin never overwrites a file it did not make: move it away or run natjoin in "
            "another directory");
  EXPECT_EQ(read_file(dir.path / "A.txt"), "user's");
  EXPECT_FALSE(made_by_run(scratch, "A.txt"));
}

TEST(Scratch, RemovesWhatItMadeOnceAndReportsFailures) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  line_writer out;
  for (const char* name : {"A.txt", "res.txt", "result.txt"}) {
    ASSERT_TRUE(is_ok(create_scratch(scratch, name, out)));
    ASSERT_TRUE(is_ok(out.close()));
  }
  ASSERT_TRUE(is_ok(move_scratch(scratch, "res.txt", "result.txt")));
  EXPECT_EQ(scratch.made, (std::vector<std::string>{"A.txt", "result.txt"}));
  write_file(dir.path / "user.txt", "keep");
  fs::remove(dir.path / "A.txt");  // gone behind the run's back

  std::vector<std::string> errors = remove_scratch(scratch, {"res.txt", "result.txt"});
  EXPECT_EQ(errors, std::vector<std::string>{no_such_file_text()});
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"user.txt"});
  EXPECT_TRUE(scratch.made.empty());
}

}  // namespace
