// The run in-process: the pause after each of the two messages, and the
// inputs an in-process run can set up more easily (a FIFO, other names of a
// scratch file). Most files, statuses and messages are the end-to-end rows.

#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/write_limit.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

const std::string kTwo = "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";

TEST(Run, PausesAfterEachMessageAndOnlyThen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    int pauses;
  };
  const Case cases[] = {
      {"no argument", {}, kFailed, "Hianyzo parameter(ek)!\n", 1},
      {"one argument", {"in.txt"}, kFailed, "Hianyzo parameter(ek)!\n", 1},
      {"missing input", {"none.txt", "out.txt"}, kNoInput, "A megadott fajlt nem talalom!\n", 1},
      {"joined", {"in.txt", "out.txt"}, kSuccess, "", 0},
      {"refused", {"in.txt", "in.txt"}, kRefused, "", 0},
      {"output cannot be written", {"in.txt", "no/out.txt"}, kNoOutput, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in.txt", kTwo);
    run_result r = run_in(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.pauses, c.pauses);
  }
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
    write_file(dir.path / c.file, kTwo);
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
    EXPECT_EQ(read_file(dir.path / c.file), kTwo);
    std::vector<std::string> left{c.file, "link", "sub"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(dir.path), left);
  }
}

TEST(Run, AFifoAsInputIsNamedAsSuch) {
  temp_dir dir;
  if (!make_fifo(dir.path / "pipe")) {
    GTEST_SKIP() << "no FIFOs on this system";
  }
  run_result r = run_in(dir.path, {"pipe", "out.txt"});
  EXPECT_EQ(r.status, kNoInput);
  EXPECT_EQ(r.out, "A megadott fajlt nem talalom!\n");
  EXPECT_EQ(r.err, "natjoin: 'pipe': is a FIFO, not a regular file\n");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"pipe"});
}

// Returns the names of `tree`.
std::vector<std::string> names_of(const file_tree& tree) {
  std::vector<std::string> names;
  for (const auto& [name, content] : tree) {
    names.push_back(name);
  }
  return names;
}

// Returns `tree` without the temporary outputs (".natjoin-" names) in it.
file_tree without_temporary(file_tree tree) {
  std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".natjoin-"); });
  return tree;
}

TEST(Run, ASecondRunInTheFolderIsRefusedAndTouchesNothing) {
  temp_dir dir;
  const std::string input = "rels(A,B,C)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n\nC(c, d)\n3,4\n";
  write_file(dir.path / "in.txt", input);
  write_file(dir.path / "other.txt", kTwo);
  std::vector<int> passes;
  run_result second;
  file_tree before, after;
  // The first run is held at each pass boundary while a second one starts.
  run_result first = run_in(dir.path, {"in.txt", "out.txt"}, [&](int pass) {
    passes.push_back(pass);
    before = read_tree(dir.path);
    second = run_in(dir.path, {"other.txt", "other-out.txt"});
    after = read_tree(dir.path);
    EXPECT_EQ(second.status, kFailed);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err,
              "natjoin: '.': another natjoin run is working in this folder, and two runs in one "
              "folder would share their scratch files: wait until it ends or run natjoin in "
              "another directory\n");
    // The first run's temporary output may still be growing on its second
    // thread; every other file must be as it was, and no file new.
    EXPECT_EQ(names_of(before), names_of(after));
    EXPECT_TRUE(without_temporary(before) == without_temporary(after));
  });
  EXPECT_EQ(passes, (std::vector<int>{1, 2}));
  ASSERT_EQ(first.status, kSuccess) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(dir.path / "out.txt"),
            native_lines(input + "\n\nresult(a, b, c, d)\n1,2,3,4\n\n\n"));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "other.txt", "out.txt"}));

  // Once the first run has ended, the folder is free again.
  second = run_in(dir.path, {"other.txt", "other-out.txt"});
  EXPECT_EQ(second.status, kSuccess) << second.err;
}

const std::string kThree = "rels(A,B,C)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n\nC(c, d)\n3,4\n";
const std::string kThreeJoined = kThree + "\n\nresult(a, b, c, d)\n1,2,3,4\n\n\n";

TEST(Run, ARunElsewhereCannotWriteItsOutputOverAScratchFileOfALiveRun) {
  temp_dir top;
  fs::create_directory(top.path / "work");
  fs::create_directory(top.path / "other");
  write_file(top.path / "work" / "big.txt", kThree);
  write_file(top.path / "other" / "in.txt", kTwo);
  run_result second;
  file_tree held;
  // The first run is held before it joins C, whose scratch file the second
  // run, started in another folder, is told to write its output over.
  run_result first = run_in(top.path / "work", {"big.txt", "out.txt"}, [&](int pass) {
    if (pass == 2) {
      held = without_temporary(read_tree(top.path / "work"));
      second = run_binary(top.path / "other", {"in.txt", "../work/C.txt"});
      EXPECT_TRUE(held == without_temporary(read_tree(top.path / "work")));
    }
  });
  EXPECT_EQ(second.status, kRefused);
  EXPECT_EQ(second.err,
            native_lines("natjoin: '../work/C.txt': output file is a scratch file of a natjoin run "
                         "working in that folder; writing it would spoil that run: wait until it "
                         "ends or choose another name\n"));
  EXPECT_EQ(held.count("C.txt"), 1u);
  ASSERT_EQ(first.status, kSuccess) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(top.path / "work" / "out.txt"), native_lines(kThreeJoined));
  EXPECT_EQ(list_dir(top.path / "work"), (std::vector<std::string>{"big.txt", "out.txt"}));
  EXPECT_EQ(list_dir(top.path / "other"), std::vector<std::string>{"in.txt"});

  // With that run over, the same name is an ordinary output file.
  write_file(top.path / "work" / "C.txt", "no longer a scratch file");
  second = run_binary(top.path / "other", {"in.txt", "../work/C.txt"});
  EXPECT_EQ(second.status, kSuccess) << second.err;
  EXPECT_EQ(read_file(top.path / "work" / "C.txt"),
            native_lines(kTwo + "\n\nresult(a, b, c)\n1,2,3\n\n\n"));
}

TEST(Run, AScratchFileReplacedOrRemovedBehindTheRunsBackIsLeftAlone) {
  const std::string replaced =
      "': another program replaced this scratch file while natjoin was working; natjoin left "
      "that file alone\n";
  struct Case {
    const char* name;
    std::string file;  // replaced (or removed) while the run is held before it joins C
    bool removed;
    int status;
    std::string err;
    bool output;  // whether the run still writes its output
  };
  const Case cases[] = {
      {"a relation still to be joined", "C.txt", false, kFailed, "natjoin: 'C.txt" + replaced,
       false},
      {"a relation joined already", "B.txt", false, kFailed, "natjoin: 'B.txt" + replaced, true},
      {"the working result", "result.txt", false, kFailed, "natjoin: 'result.txt" + replaced,
       false},
      {"a relation joined already, removed", "B.txt", true, kSuccess,
       "Error deleting file: " + no_such_file_text() +
           "\nnatjoin: 'B.txt': cannot remove this scratch file: " + no_such_file_text() + "\n",
       true},
  };
  const std::string foreign = "another program's file\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in.txt", kThree);
    run_result r = run_in(dir.path, {"in.txt", "out.txt"}, [&](int pass) {
      if (pass == 2 && c.removed) {
        fs::remove(dir.path / c.file);
      } else if (pass == 2) {
        write_file(dir.path / "new", foreign);
        fs::rename(dir.path / "new", dir.path / c.file);
      }
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> left{"in.txt"};
    if (!c.removed) {
      left.push_back(c.file);
      EXPECT_EQ(read_file(dir.path / c.file), foreign);
    }
    if (c.output) {
      left.push_back("out.txt");
      EXPECT_EQ(read_file(dir.path / "out.txt"), native_lines(kThreeJoined));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(dir.path), left);
  }
}

TEST(Run, WhereTheFolderCannotBeLockedNoLeftoverIsOfferedForRemoval) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwo);
  const file_tree before{{"in.txt", kTwo},
                         {".natjoin-abcdefgh/", ""},
                         {".natjoin-abcdefgh/.natjoin-00000000", "a live run's, or a dead one's"}};
  write_tree(dir.path, before);
  fail_directory_locks(std::make_error_code(std::errc::no_lock_available));
  run_result r = run_in(dir.path, {"in.txt", "out.txt"});
  fail_directory_locks({});
  EXPECT_EQ(r.status, kSuccess);
  EXPECT_EQ(r.err,
            "natjoin: '.': this folder cannot be locked, so natjoin cannot tell spill folders and "
            "temporary files of live runs from those of runs that did not end; it offers none of "
            "the 1 here for removal\n");
  file_tree after = before;
  after["out.txt"] = native_lines(kTwo + "\n\nresult(a, b, c)\n1,2,3\n\n\n");
  EXPECT_TRUE(read_tree(dir.path) == after);
}

}  // namespace

namespace {

TEST(Run, AFullDiskEndsTheRunWithItsReasonAndLeavesNothingBehind) {
  // One key on both sides: the pass would write 600,000 rows, but the disk
  // is full after 100 kB, once the split and the output's copy of the input
  // have taken some 40 kB of it.
  temp_dir dir;
  std::string input = "rels(A,B)\n\nA(a, k)\n";
  for (int i = 0; i < 2000; ++i) {
    input += "w" + std::to_string(i) + ",k\n";
  }
  input += "\nB(k, b)\n";
  for (int r = 0; r < 300; ++r) {
    input += "k,r" + std::to_string(r) + "\n";
  }
  write_file(dir.path / "in.txt", input);
  limit_writes(100000);
  run_result r = run_in(dir.path, {"in.txt", "out.txt"});
  limit_writes(kNoWriteLimit);
  EXPECT_EQ(r.status, kFailed);
  EXPECT_EQ(r.out, "");
  // The last pass writes its rows straight into the output file.
  EXPECT_EQ(r.err, "natjoin: 'out.txt': write error: " +
                       std::make_error_code(std::errc::no_space_on_device).message() + "\n");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
}

}  // namespace
