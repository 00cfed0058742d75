/*
 * Exercises the record a run keeps of the files it creates in its working directory, and how
 * creating, moving, linking and removing rely on it. The tests build a scratch_files over a fresh
 * temp_dir, act through it, and compare both its lists and the directory itself. Files that belong
 * to somebody else are put there by write_file or fs calls, which go round the record. Writers are
 * closed before their files are created again, moved, replaced or removed.
 */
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
  // Only "second" is left, so the second create emptied the file instead of appending, and the
  // name is still listed once in made.
  EXPECT_EQ(read_file(dir.path / ".txt"), native_lines("second\n"));
  EXPECT_EQ(scratch.made, std::vector<std::string>{".txt"});

  // Written past the record, so the name exists on disk but not in made; that difference is what
  // makes the create below fail.
  write_file(dir.path / "A.txt", "user's");
  result failed = create_scratch(scratch, "A.txt", out);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.file, "A.txt");
  EXPECT_EQ(failed.reason,
            "already exists in the working directory (perhaps left by an interrupted run); "
            "natjoin never overwrites a file it did not make: move it away or run natjoin in "
            "another directory");
  // The error alone would not be enough: a create that emptied the file before refusing would
  // return the same failure.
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
  // The target exists too, but the run made it, so the move may replace it. Three names become
  // two: res.txt leaves made and result.txt stays listed once.
  ASSERT_TRUE(is_ok(move_scratch(scratch, "res.txt", "result.txt")));
  EXPECT_EQ(scratch.made, (std::vector<std::string>{"A.txt", "result.txt"}));
  write_file(dir.path / "user.txt", "keep");
  fs::remove(dir.path / "A.txt");  // gone behind the run's back

  // A.txt is tried although the list passed here lacks it, because made still holds it. res.txt is
  // in the list but was moved away, and gives no error; result.txt is in both places and is not
  // reported as missing on a second try.
  std::vector<removal_error> errors = remove_scratch(scratch, {"res.txt", "result.txt"});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].name, "A.txt");
  EXPECT_EQ(errors[0].text, no_such_file_text());
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"user.txt"});
  // The failed A.txt is dropped from made as well, so a failure is reported once and not kept for
  // another try.
  EXPECT_TRUE(scratch.made.empty());
}

TEST(Scratch, AMoveNeverReplacesAFileTheRunDoesNotHold) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  line_writer out;
  ASSERT_TRUE(is_ok(create_scratch(scratch, "res.txt", out)));
  ASSERT_TRUE(is_ok(out.close()));
  write_file(dir.path / "result.txt", "another run's");
  result failed = move_scratch(scratch, "res.txt", "result.txt");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), taken_failure({"result.txt"}).message());
  EXPECT_EQ(read_file(dir.path / "result.txt"), "another run's");
  // A refused move leaves the source held under its old name, so the run can still move it or
  // clean it up.
  EXPECT_EQ(scratch.made, std::vector<std::string>{"res.txt"});

  // The run's own file goes, and with it the run's hold of the name.
  fs::remove(dir.path / "result.txt");
  // Now result.txt is in made, so the very move that was refused above may replace it.
  ASSERT_TRUE(is_ok(create_scratch(scratch, "result.txt", out)));
  ASSERT_TRUE(is_ok(out.close()));
  ASSERT_TRUE(is_ok(move_scratch(scratch, "res.txt", "result.txt")));
  EXPECT_EQ(scratch.made, std::vector<std::string>{"result.txt"});
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"result.txt"});
}

// Puts a file of another program's, holding `text`, under scratch name `name`
// of `dir`, as a program that writes elsewhere and renames does.
void replace_behind(const fs::path& dir, const std::string& name, const std::string& text) {
  // Renaming puts a different file under the name, where writing to the name directly would only
  // change the contents of the run's own file. It also leaves no "elsewhere" behind, which the
  // directory listings compared later depend on.
  write_file(dir / "elsewhere", text);
  fs::rename(dir / "elsewhere", dir / name);
}

TEST(Scratch, AFileAnotherProgramPutInPlaceIsNeverTouched) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  line_writer out;
  // res.txt is not replaced below: it serves as a good source for a move onto a replaced name, and
  // as a file the clean-up must still remove.
  for (const char* name : {"A.txt", "res.txt", ".txt"}) {
    ASSERT_TRUE(is_ok(create_scratch(scratch, name, out)));
    out.write_line("the run's");
    ASSERT_TRUE(is_ok(out.close()));
  }
  replace_behind(dir.path, "A.txt", "theirs");
  replace_behind(dir.path, ".txt", "theirs too");
  const std::string replaced = replaced_failure("A.txt").message();
  EXPECT_EQ(replaced,
            "'A.txt': another program replaced this scratch file while natjoin was working; "
            "natjoin left that file alone");

  line_reader in;
  EXPECT_EQ(open_scratch(scratch, "A.txt", in).message(), replaced);
  EXPECT_TRUE(in.done());  // closed
  // The file there holds the six bytes of "theirs", yet the size is given as 0, since it is not
  // the run's file.
  EXPECT_EQ(scratch_size(scratch, "A.txt"), 0u);
  // Starts as true so that the check after the call shows link_scratch setting it to false even
  // when it fails.
  bool linked = true;
  EXPECT_EQ(link_scratch(scratch, "A.txt", "result.txt", linked).message(), replaced);
  EXPECT_FALSE(linked);
  EXPECT_EQ(move_scratch(scratch, "A.txt", "result.txt").message(), replaced);
  // Here the replaced file is the target and the source is good; the move before had it the other
  // way round.
  EXPECT_EQ(move_scratch(scratch, "res.txt", "A.txt").message(), replaced);
  EXPECT_EQ(create_scratch(scratch, ".txt", out).message(), replaced_failure(".txt").message());

  // The clean-up removes the run's own files and notes the others.
  EXPECT_TRUE(remove_scratch(scratch, {}).empty());
  // Replaced files are not removal errors: the list returned is empty, and they are noted here
  // instead.
  EXPECT_EQ(scratch.replaced, (std::vector<std::string>{"A.txt", ".txt"}));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{".txt", "A.txt"}));
  EXPECT_EQ(read_file(dir.path / "A.txt"), "theirs");
  EXPECT_EQ(read_file(dir.path / ".txt"), "theirs too");
}

TEST(Scratch, ARunsScratchFilesAreSeenAsItsWhileItLives) {
  temp_dir work, other;
  scratch_files run{open_dir(work.path), {}};
  directory_lock lock;
  // A file counts as a live run's only while this lock is held and the run holds the file; the
  // checks below take away one condition at a time.
  ASSERT_TRUE(is_ok(lock_working_directory(run.dir, lock)));
  line_writer out;
  for (const char* name : {"A.txt", "res.txt"}) {
    ASSERT_TRUE(is_ok(create_scratch(run, name, out)));
    ASSERT_TRUE(is_ok(out.close()));
  }
  ASSERT_TRUE(is_ok(move_scratch(run, "res.txt", "result.txt")));
  write_file(work.path / "user.txt", "the user's");

  // As a run in another folder sees them.
  directory seen = open_dir(work.path);
  EXPECT_TRUE(held_by_live_run(seen, "A.txt"));
  // The hold follows the file through the move, as this one was created as res.txt.
  EXPECT_TRUE(held_by_live_run(seen, "result.txt"));
  EXPECT_FALSE(held_by_live_run(seen, "user.txt"));
  EXPECT_FALSE(held_by_live_run(seen, "none.txt"));
  lock = directory_lock();  // a hold alone is not a live run's
  EXPECT_FALSE(held_by_live_run(seen, "A.txt"));
  // Locked again, so that the last check fails for want of a hold and not for want of the lock.
  ASSERT_TRUE(is_ok(lock_working_directory(run.dir, lock)));
  EXPECT_TRUE(remove_scratch(run, {}).empty());
  write_file(work.path / "A.txt", "a new file under the old name");
  EXPECT_FALSE(held_by_live_run(seen, "A.txt"));
}

TEST(Scratch, ARefusalNamesEveryTakenName) {
  struct Case {
    std::vector<std::string> taken;
    std::string message;
  };
  // One, two and three names, because the wording changes with the count: "move it away", then "so
  // does" and "move them away", then "so do" with the names joined by "and".
  const Case cases[] = {
      {{"A.txt"},
       "'A.txt': already exists in the working directory (perhaps left by an interrupted run); "
       "natjoin never overwrites a file it did not make: move it away or run natjoin in another "
       "directory"},
      {{"A.txt", "res.txt"},
       "'A.txt': already exists in the working directory (perhaps left by an interrupted run), "
       "and so does 'res.txt'; natjoin never overwrites a file it did not make: move them away "
       "or run natjoin in another directory"},
      {{"A.txt", "B.txt", "result.txt"},
       "'A.txt': already exists in the working directory (perhaps left by an interrupted run), "
       "and so do 'B.txt' and 'result.txt'; natjoin never overwrites a file it did not make: "
       "move them away or run natjoin in another directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(taken_failure(c.taken).message(), c.message);
  }
}

TEST(Scratch, SpillFilesShareOneFolderThatGoesWithTheLast) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  line_writer first, second;
  std::string a, b;
  ASSERT_TRUE(is_ok(create_spill(scratch, first, a)));
  ASSERT_TRUE(is_ok(create_spill(scratch, second, b)));
  ASSERT_TRUE(is_ok(first.close()));
  ASSERT_TRUE(is_ok(second.close()));
  std::vector<std::string> top = list_dir(dir.path);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir.path / top[0]));
  // create_spill chooses the name and hands it back as folder, slash and file, relative to the
  // working directory.
  EXPECT_TRUE(a.starts_with(top[0] + "/") && b.starts_with(top[0] + "/")) << a << " " << b;
  EXPECT_EQ(list_dir(dir.path / top[0]).size(), 2u);

  remove_now(scratch, a);
  // The second spill file is still in the folder, so the folder has to stay; removing that one
  // takes the folder along.
  EXPECT_EQ(list_dir(dir.path), top);
  remove_now(scratch, b);
  EXPECT_TRUE(list_dir(dir.path).empty());
  EXPECT_TRUE(scratch.made.empty());

  // A run that ends with spill files left removes them and their folder.
  ASSERT_TRUE(is_ok(create_spill(scratch, first, a)));
  ASSERT_TRUE(is_ok(first.close()));
  EXPECT_TRUE(remove_scratch(scratch, {}).empty());
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(Scratch, AFailureOfASpillFileIsToldAsOne) {
  // The folder's name alone, and below it a file inside the folder: both are shown as '.' with the
  // reason kept, so the generated names do not reach the user.
  result written = fail(".natjoin-abcdefgh", "write error: No space left on device");
  EXPECT_EQ(as_spill_failure(written).message(),
            "'.': spill file in the working directory: write error: No space left on device");
  result read = fail(".natjoin-abcdefgh/.natjoin-12345678", "read error: Input/output error");
  EXPECT_EQ(as_spill_failure(read).message(),
            "'.': spill file in the working directory: read error: Input/output error");
  // ".natjoin-abc" has the prefix but three characters after it where the names above have eight,
  // so it passes through unchanged like an ordinary name.
  for (const char* other : {"A.txt", ".natjoin-abc", "out.txt"}) {
    result kept = fail(other, "write error: No space left on device");
    EXPECT_EQ(as_spill_failure(kept).message(), kept.message());
  }
}

}  // namespace
