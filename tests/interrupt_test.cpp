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
#include <functional>
#include <map>

#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define NATJOIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NATJOIN_UNDER_ASAN 1
#endif
#endif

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

// The spill files of a pass joined within a small memory budget: named
// ".natjoin-" and eight letters or digits, like the temporary output.
bool spill_name(const std::string& name) {
  const std::string prefix = ".natjoin-";
  return name.size() == prefix.size() + 8 && name.starts_with(prefix) &&
         std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

TEST(Interrupt, RemovesSpillFilesAndEndsByTheSignal) {
  // 64 KiB cannot hold B's index: B is joined through spill files.
  work_dir work(two_relations(20000, 20000, "k", 0, 16));
  const fs::path& dir = work.dir.path;
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", "64K"}};
  options.while_running = [&](int pid) { signal_when(dir, spill_name, SIGINT, pid); };
  run_result r = run_binary(dir, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(snapshot(dir) == work.before);
}

TEST(Interrupt, FileSizeLimitOnASpillFileIsAWriteError) {
  // A's 10000 short rows, each tagged with its 16-digit position, fill the
  // spill file of half of them beyond the limit, which every scratch file
  // stays under. 57 KiB is just too little for B's index and leaves two
  // partitions. No key meets: the join is empty.
  work_dir work(two_relations(10000, 1000, "k", 20000, 1));
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", "57K"}};
  options.limits = {{RLIMIT_FSIZE, 100000}};
  run_result r = run_binary(work.dir.path, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string before = kListWarning + "natjoin: '";
  const std::string after = "': write error: File too large\n";
  EXPECT_TRUE(r.err.starts_with(before) && r.err.ends_with(after) &&
              spill_name(r.err.substr(before.size(), r.err.size() - before.size() - after.size())))
      << r.err;
  EXPECT_TRUE(snapshot(work.dir.path) == work.before);
}

TEST(Interrupt, OutOfMemoryIsAFailureLikeAnyOther) {
#ifdef NATJOIN_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
  // Joining B holds its 20 MB of rows in memory, beyond a 16 MiB address space.
  work_dir work(two_relations(10, 80000, "k", 0, 250));
  run_options options;
  options.limits = {{RLIMIT_AS, 16u << 20}};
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
