// Runs the built natjoin binary under faults from outside: an interrupting
// signal, a file-size limit, too little memory, and an output file named by
// a wildcard. Whatever happens, the directory must hold exactly what it held
// before: no scratch file, no temporary output, the old output file unchanged.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "io/scratch.h"
#include "platform/signals.h"
#include "run/progress.h"
#include "support/sanitizer.h"
#include "test_util.h"

namespace {

const std::string kOldOutput = "an earlier output\r\nkept byte for byte\n";

// An input file of two relations: A(k, a) with keys 0 .. a_rows-1 and
// B(`b_key`, b) with keys from `b_first` on, each row padded to `width` bytes.
std::string two_relations(int a_rows, int b_rows, const std::string& b_key, int b_first,
                          std::size_t width) {
  std::string text = "xxxxxA,B)\n\nA(k, a)\n";
  auto row = [&](int key, char fill) {
    std::string line = std::to_string(key) + ",";
    line.append(width > line.size() ? width - line.size() : 1, fill);
    return line + "\n";
  };
  for (int i = 0; i < a_rows; ++i) {
    text += row(i, 'a');
  }
  text += "\nB(" + b_key + ", b)\n";
  for (int i = 0; i < b_rows; ++i) {
    text += row(b_first + i, 'b');
  }
  return text;
}

// Every file in `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir)) {
    files[name] = read_file(dir / name);
  }
  return files;
}

// A fresh directory holding the input file "in.txt" and an earlier output
// file "out.txt", and what it held at the start.
struct work_dir {
  explicit work_dir(const std::string& input) {
    write_file(dir.path / "in.txt", input);
    write_file(dir.path / "out.txt", kOldOutput);
    before = snapshot(dir.path);
  }
  temp_dir dir;
  std::map<std::string, std::string> before;
};

// Returns whether process `pid` has ended (without reaping it).
bool has_ended(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits until a name that `appears` accepts shows up in `dir`, then sends
// `sig` to `pid`; gives up when the process ends first.
void signal_when(const fs::path& dir, const std::function<bool(const std::string&)>& appears,
                 int sig, int pid) {
  while (!has_ended(pid)) {
    for (const std::string& name : list_dir(dir)) {
      if (appears(name)) {
        kill(pid, sig);
        return;
      }
    }
    usleep(100);
  }
}

// Returns whether SIGINT is held back on this thread.
bool interrupts_held() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGINT) == 1;
}

TEST(Interrupt, AGuardOnAnotherThreadLeavesThisThreadsSignalsAlone) {
  // Another thread holds a guard while this one takes and ends its own, as
  // a side thread does that starts threads of its own.
  ASSERT_FALSE(interrupts_held());
  std::atomic<int> step{0};
  std::thread other([&] {
    interrupt_guard guard;
    step = 1;
    while (step.load() != 2) {
      std::this_thread::yield();
    }
  });
  while (step.load() != 1) {
    std::this_thread::yield();
  }
  {
    interrupt_guard guard;
    EXPECT_TRUE(interrupts_held());
  }
  step = 2;
  other.join();
  EXPECT_FALSE(interrupts_held());
}

TEST(Interrupt, RemovesWhatTheRunMadeAndEndsByTheSignal) {
  // A cross product of 2500 x 2500 rows: the join pass and the output file
  // each write some 60 MB, so the run is still going when a file appears.
  const std::string input = two_relations(2500, 2500, "c", 0, 8);
  auto named = [](const char* want) {
    return [want](const std::string& name) { return name == want; };
  };
  // The temporary output is the one name that is neither the user's nor a scratch file.
  auto temporary = [](const std::string& name) {
    for (const char* known : {"in.txt", "out.txt", "A.txt", "B.txt", "result.txt", "res.txt"}) {
      if (name == known) {
        return false;
      }
    }
    return true;
  };
  struct Case {
    const char* name;
    int sig;
    std::function<bool(const std::string&)> appears;
  };
  const Case cases[] = {
      {"Ctrl-C while splitting", SIGINT, named("A.txt")},
      {"kill while joining", SIGTERM, named("res.txt")},
      {"terminal closed while writing the output", SIGHUP, temporary},
      {"quit after seeding the working result", SIGQUIT, named("result.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    work_dir work(input);
    const fs::path& dir = work.dir.path;
    run_options options;
    options.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT would leave a core file
    options.while_running = [&](int pid) { signal_when(dir, c.appears, c.sig, pid); };
    run_result r = run_binary(dir, {"in.txt", "out.txt"}, options);
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.txt", "out.txt"}));
    EXPECT_TRUE(snapshot(dir) == work.before);
  }
}

TEST(Interrupt, LeavesAFileAnotherProgramPutUnderAScratchNameAlone) {
  work_dir work(two_relations(2500, 2500, "c", 0, 8));  // as long a run as above
  const fs::path& dir = work.dir.path;
  run_options options;
  options.while_running = [&](int pid) {
    signal_when(
        dir,
        [&](const std::string& name) {
          if (name != "res.txt") {
            return false;
          }
          write_file(dir / "elsewhere", "another program's");
          fs::rename(dir / "elsewhere", dir / "A.txt");
          return true;
        },
        SIGTERM, pid);
  };
  run_result r = run_binary(dir, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"A.txt", "in.txt", "out.txt"}));
  EXPECT_EQ(read_file(dir / "A.txt"), "another program's");
  EXPECT_EQ(read_file(dir / "out.txt"), kOldOutput);
}

// The warning about the relation list of two_relations().
const std::string kListWarning =
    "natjoin: warning: 'in.txt' line 1: the relation list 'xxxxxA,B)' does not have '(' as its "
    "fifth character; the names start after exactly five characters, so it names 'A', 'B'; "
    "begin the line with five characters such as 'rels('\n";

TEST(Interrupt, FileSizeLimitIsAWriteError) {
  // B shares no key with A: the joined relation is empty and every scratch
  // file is smaller than the input, while the output file is larger.
  const std::string input = two_relations(1000, 1000, "k", 5000, 16);
  struct Case {
    const char* name;
    std::uint64_t limit;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a scratch file", 1024, 1, kListWarning + "natjoin: 'A.txt': write error: File too large\n"},
      {"the output file", input.size(), 4,
       kListWarning + "natjoin: 'out.txt': write error: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    work_dir work(input);
    run_options options;
    options.limits = {{RLIMIT_FSIZE, c.limit}};
    run_result r = run_binary(work.dir.path, {"in.txt", "out.txt"}, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(snapshot(work.dir.path) == work.before);
  }
}

// The spill folder of a pass joined within a small memory budget, and the
// spill files in it: named ".natjoin-" and eight letters or digits, like
// the temporary output.
bool spill_name(const std::string& name) {
  const std::string prefix = ".natjoin-";
  return name.size() == prefix.size() + 8 && name.starts_with(prefix) &&
         std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

TEST(Interrupt, RemovesSpillFilesAndEndsByTheSignal) {
  // 1 MiB cannot hold B's index: B is joined through spill files, all in
  // one folder of their own.
  work_dir work(two_relations(100000, 100000, "k", 0, 16));
  const fs::path& dir = work.dir.path;
  std::vector<std::string> beside;  // the names like it when the folder appears
  auto spill_folder = [&](const std::string& name) {
    std::error_code error;
    if (!spill_name(name) || !fs::is_directory(dir / name, error)) {
      return false;
    }
    std::vector<std::string> names = list_dir(dir);
    std::copy_if(names.begin(), names.end(), std::back_inserter(beside), spill_name);
    return true;
  };
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", "1M"}};
  options.while_running = [&](int pid) { signal_when(dir, spill_folder, SIGINT, pid); };
  run_result r = run_binary(dir, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(snapshot(dir) == work.before);
  // The folder, and at most the temporary output beside it.
  EXPECT_TRUE(beside.size() == 1 || beside.size() == 2) << beside.size();
}

TEST(Interrupt, AfterAKillARerunNamesEverythingLeftAtOnce) {
  work_dir work(two_relations(100000, 100000, "k", 0, 16));
  const fs::path& dir = work.dir.path;
  auto spill_folder = [&](const std::string& name) {
    std::error_code error;
    return spill_name(name) && fs::is_directory(dir / name, error);
  };
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", "1M"}};
  options.while_running = [&](int pid) { signal_when(dir, spill_folder, SIGKILL, pid); };
  run_result r = run_binary(dir, {"in.txt", "out.txt"}, options);
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;

  // What the killed run left: its scratch files, its spill folder and its
  // temporary output.
  std::vector<std::string> folders, files, taken;
  std::uint64_t bytes = 0;
  for (const std::string& name : list_dir(dir)) {
    if (spill_folder(name)) {
      folders.push_back(name);
      for (const std::string& inside : list_dir(dir / name)) {
        bytes += fs::file_size(dir / name / inside);
      }
    } else if (spill_name(name)) {
      files.push_back(name);
      bytes += fs::file_size(dir / name);
    }
  }
  for (const char* name : {"A.txt", "B.txt", "result.txt", "res.txt"}) {
    if (fs::exists(dir / name)) {
      taken.push_back(name);
    }
  }
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_GE(taken.size(), 3u);
  std::map<std::string, std::string> left;
  for (const std::string& name : list_dir(dir)) {
    if (!spill_folder(name)) {
      left[name] = read_file(dir / name);
    }
  }

  // One rerun names it all, and leaves it as it is.
  std::size_t count = folders.size() + files.size();
  r = run_binary(dir, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string what = count == 1 ? " spill folder or temporary file left by natjoin runs that "
                                        "did not end takes "
                                      : " spill folders or temporary files left by natjoin runs "
                                        "that did not end take ";
  EXPECT_EQ(r.err, "natjoin: '.': " + std::to_string(count) + what + human_bytes(bytes) +
                       "; natjoin leaves them alone: remove them with: rm -r -- " + folders[0] +
                       (files.empty() ? "" : " " + files[0]) + "\n" + kListWarning +
                       "natjoin: " + taken_failure(taken).message() + "\n");
  for (const auto& [name, bytes_there] : left) {
    EXPECT_EQ(read_file(dir / name), bytes_there) << name;
  }
  EXPECT_EQ(list_dir(dir).size(), left.size() + 1);
}

TEST(Interrupt, FileSizeLimitOnASpillFileIsAWriteError) {
  // 1 MiB is too little for the index of B's 100000 rows, all of key 1;
  // each of A's ten rows of key 1 joins every row of a chunk of them, so
  // the spill file of a chunk's joined rows, each tagged with its 16-digit
  // position, grows beyond the limit, which the input and every scratch
  // file stay under.
  std::string input = "xxxxxA,B)\n\nA(k, a)\n";
  for (int i = 0; i < 10; ++i) {
    input += "1," + std::to_string(i) + "\n";
  }
  input += "\nB(k, b)\n";
  for (int i = 0; i < 100000; ++i) {
    input += "1," + std::to_string(i % 10) + "\n";
  }
  work_dir work(input);
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", "1M"}};
  options.limits = {{RLIMIT_FSIZE, 500000}};
  run_result r = run_binary(work.dir.path, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The spill file is gone: the line names the folder the run works in.
  EXPECT_EQ(r.err, kListWarning +
                       "natjoin: '.': spill file in the working directory: write error: File "
                       "too large\n");
  EXPECT_TRUE(snapshot(work.dir.path) == work.before);
}

TEST(Interrupt, OutOfMemoryIsAFailureLikeAnyOther) {
#ifdef NATJOIN_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
  // Joining B holds its 20 MB of rows in memory, beyond a 16 MiB address
  // space: the budget lets it try. (Under the budget that the limit alone
  // gives, the run may well fit.)
  work_dir work(two_relations(10, 80000, "k", 0, 250));
  run_options options;
  options.limits = {{RLIMIT_AS, 16u << 20}};
  options.environment = {{"NATJOIN_MEMORY", "64M"}};
  run_result r = run_binary(work.dir.path, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kListWarning + "natjoin: out of memory while joining 'B'\n");
  EXPECT_TRUE(snapshot(work.dir.path) == work.before);
}

TEST(Interrupt, NeverWritesOverAFileThatOnlyAPatternNamed) {
  temp_dir dir;
  const std::string input = "xxxxxA)\n\nA(a)\n1\n";
  write_file(dir.path / "a.txt", input);
  write_file(dir.path / "notes.txt", kOldOutput);
  const std::map<std::string, std::string> before = snapshot(dir.path);
  run_result r = run_binary(dir.path, {"*.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "natjoin: 'notes.txt': output file is a match of the pattern '*.txt' and already "
            "exists; natjoin writes over an existing file only when its name is typed out\n");
  EXPECT_TRUE(snapshot(dir.path) == before);

  // Typed out, the same name is replaced as always.
  r = run_binary(dir.path, {"a.txt", "notes.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.path / "notes.txt"), input + "\n\nA(a)\n1\n\n\n");
}

}  // namespace
