// The progress line: its text and timing with a clock the test sets, and the
// built binary on a pseudo-terminal and off one.

#include "run/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "adopted_scratch.h"
#include "dir_handle.h"
#include "platform/signals.h"
#include "support/run_in.h"
#include "test_util.h"

namespace {

std::uint64_t fake_now = 0;
std::uint64_t fake_clock() {
  return fake_now;
}

TEST(Progress, HumanUnits) {
  struct Case {
    std::uint64_t n;
    const char* count;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "0", "0 B"},
      {999, "999", "999 B"},
      {1000, "1.0k", "1.0 kB"},
      {41250, "41.2k", "41.2 kB"},
      {3200000, "3.2M", "3.2 MB"},
      {1400000000, "1.4G", "1.4 GB"},
      {2100000000000, "2100.0G", "2.1 TB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(human_count(c.n), c.count);
    EXPECT_EQ(human_bytes(c.n), c.bytes);
  }
}

TEST(Progress, LineShowsPassPercentRowsAndBytes) {
  std::ostringstream err;
  progress p = start_progress(err, 100, fake_clock);
  begin_pass(p, 1, 2, "B", 1000000);
  struct Case {
    const char* name;
    pass_counts counts;
    int columns;
    std::string relation;
    std::string line;
  };
  const Case cases[] = {
      {"natural join",
       {1300000, 410000, 3200000, 1400000000, false},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): 41%, 1.3M -> 3.2M rows, 1.4 GB written"},
      {"cross product before its relation rows are counted: no size yet",
       {1300000, 500000, 3200000, 1050000000, true},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): 50%, 1.3M -> 3.2M rows, 1.1 GB written"},
      // 100,000 working rows reckoned from 1,000 in 10 kB of 1 MB, each
      // written with 2,000,000 relation rows of 9 bytes: 2.0 TB of working
      // rows and 2.0 TB of relation rows with their ",".
      {"cross product, sized from both sides, its share of that written",
       {.rows_read = 1000,
        .bytes_read = 10000,
        .rows_written = 100000000,
        .bytes_written = 1000000000000,
        .cross = true,
        .relation_counted = true,
        .relation_rows = 2000000,
        .relation_row_bytes = 18000000},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): 25%, 1.0k -> 100.0M rows, 1.0 TB of ~4.0 TB written"},
      {"name in plain ASCII and cut short",
       {0, 0, 1, 20, false},
       100,
       "\xc3\xa9tudiants\tof-the-long-name",
       "natjoin: 0:00 pass 1/2 (?tudiants\\tof-t~): 0%, 0 -> 1 rows, 20 B written"},
      {"never as wide as the terminal",
       {1300000, 410000, 3200000, 1400000000, false},
       35,
       "B",
       "natjoin: 0:00 pass 1/2 (B): 41%, 1"},
      {"never 100% before the pass ends",
       {2000000, 1000000, 2000000, 1400000000, false},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): 99%, 2.0M -> 2.0M rows, 1.4 GB written"},
      {"splitting into parts: of the relation's bytes",
       {1300000, 410000, 0, 20, false, pass_step::splitting, 30, 100},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): splitting into parts 30%, 1.3M -> 0 rows, 20 B written"},
      {"joining the parts: of the parts",
       {2000000, 1000000, 0, 20, false, pass_step::joining_parts, 3, 4},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): joining the parts 75%, 2.0M -> 0 rows, 20 B written"},
      {"merging into order: of the joined rows, never 100%",
       {2000000, 1000000, 900000, 90000000, false, pass_step::merging, 900000, 900000},
       100,
       "B",
       "natjoin: 0:00 pass 1/2 (B): merging into order 99%, 2.0M -> 900.0k rows, 90.0 MB written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.columns = c.columns;
    p.name = c.relation;
    EXPECT_EQ(progress_line(p, c.counts, p.start_ms), c.line);
  }
}

TEST(Progress, NamesInUtf8WhereTheTerminalShowsIt) {
  std::ostringstream err;
  progress p = start_progress(err, 100, fake_clock);
  begin_pass(p, 1, 1, "B", 100);
  struct Case {
    const char* name;
    bool utf8;
    int columns;
    std::string relation;
    std::string line;
  };
  // "\xc3\xa9" is e with an acute accent, "\xe6\x97\xa5" a CJK character (two
  // columns wide), "\xff" and "\xc3(" are not UTF-8, "\xc2\x85" a C1 control.
  const Case cases[] = {
      {"UTF-8 shown", true, 100, "\xc3\xa9tudiants",
       "natjoin: 0:00 pass 1/1 (\xc3\xa9tudiants): 0%, 0 -> 0 rows, 0 B written"},
      {"UTF-8 off", false, 100, "\xc3\xa9tudiants",
       "natjoin: 0:00 pass 1/1 (?tudiants): 0%, 0 -> 0 rows, 0 B written"},
      {"not UTF-8, and control characters escaped, never cut inside an escape", true, 100,
       "a\xff\xc3(\x1b\xc2\x85",
       "natjoin: 0:00 pass 1/1 (a\\xff\\xc3(\\x1b~): 0%, 0 -> 0 rows, 0 B written"},
      {"cut short by columns, wide characters as two", true, 100,
       "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6"
       "\x97\xa5\xe6\x97\xa5",
       "natjoin: 0:00 pass 1/1 "
       "(\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5~): "
       "0%, 0 -> 0 rows, 0 B written"},
      {"the line cut by columns, never inside a character", true, 27, "\xc3\xa9\xc3\xa9",
       "natjoin: 0:00 pass 1/1 (\xc3\xa9\xc3\xa9"},
      {"a wide character that would pass the edge left out", true, 26, "\xe6\x97\xa5",
       "natjoin: 0:00 pass 1/1 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.utf8 = c.utf8;
    p.columns = c.columns;
    p.name = c.relation;
    std::string line = progress_line(p, {}, p.start_ms);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line_width(line), static_cast<std::size_t>(c.columns - 1));
  }
}

std::size_t told_width = 12345;
void tell_width(std::size_t width) {
  told_width = width;
}

int fake_columns = 80;
int fake_width() {
  return fake_columns;
}

TEST(Progress, QuietForASecondThenRedrawnAtMostFourTimesASecondAndErased) {
  std::ostringstream err;
  fake_now = 5000;
  progress p = start_progress(err, 80, fake_clock);
  p.shown_width = tell_width;
  begin_pass(p, 2, 3, "C", 1000);
  pass_counts counts{5000, 500, 5000, 100, false};
  fake_now = 5999;
  show_progress(p, counts);
  EXPECT_EQ(err.str(), "") << "nothing in the first second";
  EXPECT_EQ(told_width, 12345u);

  fake_now = 6000;
  counts.rows_read += 5000;
  show_progress(p, counts);
  const std::string first = "natjoin: 0:01 pass 2/3 (C): 50%, 10.0k -> 5.0k rows, 100 B written";
  EXPECT_EQ(err.str(), "\r" + first);
  EXPECT_EQ(told_width, first.size()) << "a signal would erase the line";

  fake_now = 6249;
  counts.rows_read += 5000;
  show_progress(p, counts);
  EXPECT_EQ(err.str(), "\r" + first) << "redrawn within a quarter second";

  fake_now = 6250;
  show_progress(p, counts);
  const std::string second = "natjoin: 0:01 pass 2/3 (C): 50%, 15.0k -> 5.0k rows, 100 B written";
  std::string drawn = "\r" + first + "\r" + second;
  EXPECT_EQ(err.str(), drawn) << "redrawn whenever told after a quarter second";

  fake_now = 6500;
  show_progress(p, counts);
  EXPECT_EQ(err.str(), drawn) << "the same text is not drawn again";

  fake_now = 7000;
  counts.rows_read += 100;
  counts.bytes_read = 1000;
  show_progress(p, counts);
  const std::string third = "natjoin: 0:02 pass 2/3 (C): 99%, 15.1k -> 5.0k rows, 100 B written";
  drawn += "\r" + third;
  EXPECT_EQ(err.str(), drawn) << "told a few rows later, redrawn all the same";

  end_progress(p);
  const std::string erased = drawn + "\r" + std::string(third.size(), ' ') + "\r";
  EXPECT_EQ(err.str(), erased);
  EXPECT_EQ(told_width, 0u);
  end_progress(p);
  EXPECT_EQ(err.str(), erased) << "erased once";
}

TEST(Progress, TicksRedrawEachSecondWhateverThePassTells) {
  std::ostringstream err;
  fake_now = 0;
  progress p = start_progress(err, 100, fake_clock);
  begin_pass(p, 1, 2, "B", 1000);
  show_progress(p, {10, 100, 10, 50, false});
  // The ticker's quarter seconds; the pass tells new counts once, at 2.1 s.
  std::vector<std::pair<std::uint64_t, std::string>> frames;
  for (std::uint64_t tick = 0; tick <= 4000; tick += 250) {
    if (tick == 2250) {
      fake_now = 2100;
      show_progress(p, {20, 200, 20, 100, false});
    }
    fake_now = tick;
    std::size_t before = err.str().size();
    tick_progress(p);
    if (err.str().size() > before) {
      frames.emplace_back(fake_now, err.str().substr(before));
    }
  }
  const std::string told = "pass 1/2 (B): 10%, 10 -> 10 rows, 50 B written";
  const std::string told_later = "pass 1/2 (B): 20%, 20 -> 20 rows, 100 B written";
  // Each second of the run as it begins, the counts told at 2.1 s once a
  // quarter second has passed since the drawing before, and nothing that
  // would show the text already shown.
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {1000, "\rnatjoin: 0:01 " + told},       {2000, "\rnatjoin: 0:02 " + told},
      {2250, "\rnatjoin: 0:02 " + told_later}, {3000, "\rnatjoin: 0:03 " + told_later},
      {4000, "\rnatjoin: 0:04 " + told_later},
  };
  EXPECT_EQ(frames, expected);

  // A new pass starts from nothing told, and is drawn as it is.
  fake_now = 4300;
  begin_pass(p, 2, 2, "C", 1000);
  fake_now = 4500;
  std::size_t before = err.str().size();
  tick_progress(p);
  const std::string fresh = "pass 2/2 (C): 0%, 0 -> 0 rows, 0 B written";
  EXPECT_EQ(err.str().substr(before),
            "\rnatjoin: 0:04 " + fresh + std::string(told_later.size() - fresh.size(), ' '));
}

TEST(Progress, HumanTime) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "0:00"},          {999, "0:00"},        {7000, "0:07"},
      {59999, "0:59"},      {725000, "12:05"},    {3599000, "59:59"},
      {3600000, "1:00:00"}, {3723000, "1:02:03"}, {360000000, "100:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(human_time(c.ms), c.text);
  }
}

// Returns the threads of this process, or -1 where the system does not list them.
int thread_count() {
  std::error_code error;
  auto listed = fs::directory_iterator("/proc/self/task", error);
  if (error) {
    return -1;
  }
  return static_cast<int>(std::distance(listed, fs::directory_iterator{}));
}

// Returns the threads of this process once they are `expected`, or what
// they are after 10 s. A thread that was joined may still be listed for a
// moment: the join returns as soon as the thread has finished its work, a
// little before the system has taken it off the list.
int thread_count_once(int expected) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = thread_count();
  while (count != expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = thread_count();
  }
  return count;
}

std::uint64_t still_clock() {
  return 0;
}

TEST(Progress, TheTickerRunsOnATerminalOnlyFromTheFirstPassToTheEnd) {
  const int alone = thread_count();
  if (alone < 0) {
    GTEST_SKIP() << "no /proc/self/task to count the threads in";
  }
  for (int columns : {0, 80}) {
    SCOPED_TRACE(columns);
    std::ostringstream err;
    progress p = start_progress(err, columns, still_clock);
    p.ticking = true;
    EXPECT_EQ(thread_count(), alone) << "none before a pass";
    begin_pass(p, 1, 2, "B", 1000);
    begin_pass(p, 2, 2, "C", 1000);
    EXPECT_EQ(thread_count(), alone + (columns > 0 ? 1 : 0));
    end_progress(p);
    EXPECT_EQ(thread_count_once(alone), alone) << "stopped at the end";
    EXPECT_EQ(err.str(), "");
  }
}

TEST(Progress, FollowsTheTerminalsWidth) {
  std::ostringstream err;
  fake_now = 0;
  fake_columns = 80;
  progress p = start_progress(err, 80, fake_clock);
  p.columns_now = fake_width;
  begin_pass(p, 1, 1, "B", 1000);
  pass_counts counts{5000, 500, 5000, 100, false};
  fake_now = 1000;
  show_progress(p, counts);
  const std::string wide = "natjoin: 0:01 pass 1/1 (B): 50%, 5.0k -> 5.0k rows, 100 B written";
  EXPECT_EQ(err.str(), "\r" + wide);

  fake_columns = 35;  // narrowed: the line and the blanks after it stay within it
  fake_now = 2000;
  show_progress(p, counts);
  const std::string narrow = "natjoin: 0:02 pass 1/1 (B): 50%, 5";
  std::string drawn = "\r" + wide + "\r" + narrow;
  EXPECT_EQ(err.str(), drawn);

  fake_columns = 100;  // widened: the whole line again
  fake_now = 3000;
  show_progress(p, counts);
  drawn += "\r" + std::string("natjoin: 0:03 pass 1/1 (B): 50%, 5.0k -> 5.0k rows, 100 B written");
  EXPECT_EQ(err.str(), drawn);
}

TEST(Progress, ACrossProductIsCountedAsWrittenAndSizedFromBothSides) {
  // 20 working rows, one batch of them, each joined with 5,000 relation
  // rows: 100,000 joined rows, some 2.4 MB, in many buffers.
  std::string working = "A(a, b)\n", relation = "B(c, d)\n";
  for (int i = 0; i < 20; ++i) {
    working += "working-row-" + std::to_string(i) + ",b\n";
  }
  for (int r = 0; r < 5000; ++r) {
    relation += "x" + std::to_string(r) + ",y\n";
  }
  struct Case {
    const char* name;
    join_limits limits;
    engine used;
  };
  const Case cases[] = {
      {"relation held in memory", {.threads = 1}, engine::cross_product},
      {"relation read for each working row",
       {.memory = 50000, .threads = 1},
       engine::streamed_cross},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "result.txt", native_lines(working + "\n"));
    write_file(dir.path / "B.txt", native_lines(relation));
    scratch_files scratch = adopted(dir.path, {"result.txt", "B.txt"});
    pass_columns cols;
    std::ostringstream err;
    progress p = start_progress(err, 100, fake_clock);
    begin_pass(p, 1, 1, "B", fs::file_size(dir.path / "result.txt"));
    std::vector<pass_counts> told;
    ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, c.limits,
                                [&](const pass_counts& counts) { told.push_back(counts); })));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().used, c.used);
    const std::uint64_t written = fs::file_size(dir.path / "result.txt");
    // Told again and again while the one batch of working rows is joined.
    std::set<std::uint64_t> while_joining;
    for (const pass_counts& counts : told) {
      if (counts.rows_read == 20) {
        while_joining.insert(counts.rows_written);
      }
    }
    EXPECT_GT(while_joining.size(), 10u);
    // Sized right from the first telling after the relation rows are counted.
    auto sized = std::find_if(told.begin(), told.end(), [](const pass_counts& counts) {
      return counts.relation_counted && counts.rows_read > 0;
    });
    ASSERT_NE(sized, told.end());
    EXPECT_LT(sized->rows_written, 20000u);
    EXPECT_NEAR(static_cast<double>(cross_size(p, *sized)), static_cast<double>(written),
                0.05 * static_cast<double>(written));
  }
}

TEST(Progress, NothingOffATerminal) {
  std::ostringstream err;
  fake_now = 0;
  progress p = start_progress(err, 0, fake_clock);
  begin_pass(p, 1, 1, "B", 10);
  fake_now = 100000;
  show_progress(p, {100000, 5, 100000, 5, true});
  tick_progress(p);
  end_progress(p);
  EXPECT_EQ(err.str(), "");
}

// A run of nine relations: `rows` working rows, each pass a cross product
// with a one-row relation. Returns the input; `output` gets the output file.
std::string long_run(std::string& output, int rows = 500000) {
  const std::string names = "ABCDEFGHI";
  std::string lines, joined, header = "result(a";
  for (int i = 0; i < rows; ++i) {
    lines += std::to_string(i) + "\n";
    joined += std::to_string(i) + ",v,v,v,v,v,v,v,v\n";
  }
  std::string input = "xxxxxA,B,C,D,E,F,G,H,I)\n\nA(a)\n" + lines;
  for (char name : names.substr(1)) {
    input += std::string("\n") + name + "(" + char(name - 'A' + 'a') + ")\nv\n";
    header += std::string(", ") + char(name - 'A' + 'a');
  }
  output = input + "\n\n" + header + ")\n" + joined + "\n\n";
  return input;
}

// The warning about long_run()'s relation list, without its line end.
const std::string kListWarning =
    "natjoin: warning: 'in.txt' line 1: the relation list 'xxxxxA,B,C,D,E,F,G,H,I)' does not "
    "have '(' as its fifth character; the names start after exactly five characters, so it "
    "names 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'; begin the line with five characters such "
    "as 'rels('";

struct held_run {
  int status = -1;
  std::string terminal;  // what the pseudo-terminal received
  std::string out, err;  // standard output, and standard error when not on the terminal
};

// Starts a child process in `dir`, standard input the null device,
// standard output the file "stdout" and standard error a new
// pseudo-terminal 120 columns wide, whose master side `master` gets, or the
// file "stderr"; the child runs `body`, then ends with status 127.
// Returns the process's id.
pid_t start_child(const fs::path& dir, bool err_on_terminal, int& master,
                  const std::function<void()>& body) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(terminal, 0);
  // Wide enough for the whole line: narrower terminals cut it short.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 120;
  EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = err_on_terminal ? terminal : open((dir / "stderr").c_str(), O_WRONLY | O_CREAT, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(master);
    close(terminal);
    try {
      body();
    } catch (const std::exception& e) {
      std::cerr << "the child failed: " << e.what() << std::endl;
    }
    _exit(127);
  }
  close(terminal);
  return child;
}

// Starts natjoin on in.txt, writing out.txt, as start_child() starts its
// body. Returns the process's id.
pid_t start_run(const fs::path& dir, bool err_on_terminal, int& master) {
  return start_child(dir, err_on_terminal, master, [] {
    execl(NATJOIN_BINARY, NATJOIN_BINARY, "in.txt", "out.txt", static_cast<char*>(nullptr));
  });
}

// Returns the exit status of the ended process `child`, 128 + the signal
// that ended it.
int status_of(pid_t child) {
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs natjoin on in.txt in `dir` with standard error on a pseudo-terminal
// or in a file. Once a join pass has begun (its pass file is there), the run
// is stopped for longer than the quiet second, so that any machine, however
// fast, has a run that went on for more than a second.
held_run run_held(const fs::path& dir, bool err_on_terminal) {
  held_run r;
  int master = -1;
  pid_t child = start_run(dir, err_on_terminal, master);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir / "res.txt") && std::chrono::steady_clock::now() < deadline &&
         waitpid(child, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(child, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  kill(child, SIGCONT);
  // Reading stops once the run has closed the terminal (EIO) or never had it.
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      r.terminal.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  r.status = status_of(child);
  r.out = read_file(dir / "stdout");
  if (!err_on_terminal) {
    r.err = read_file(dir / "stderr");
  }
  fs::remove(dir / "stdout");
  fs::remove(dir / "stderr");
  return r;
}

// Writes the long run's input into `dir`, runs it as run_held does and
// checks that it joined: status 0, nothing on standard output, the output file.
held_run run_long_held(const fs::path& dir, bool err_on_terminal) {
  std::string output;
  write_file(dir / "in.txt", long_run(output));
  held_run r = run_held(dir, err_on_terminal);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "out.txt"), output);
  return r;
}

// The clock of a run held at its pass boundaries: it stands still within a
// pass and moves on to two seconds for each pass as the pass begins, so that
// the run is shown whatever the machine's speed. The ticker reads it too.
std::atomic<std::uint64_t> held_now{0};
std::uint64_t held_clock() {
  return held_now.load();
}
void two_seconds_a_pass(int pass) {
  held_now.store(2000 * static_cast<std::uint64_t>(pass));
}

// Returns the drawings of the line in `terminal` ("\rLINE" each, then
// "\r", blanks over the last line, "\r"), each without the blanks that
// cover the end of a longer line before it; `blanks` gets the erasing blanks.
std::vector<std::string> drawings_of(const std::string& terminal, std::string& blanks) {
  std::vector<std::string> parts{""};
  for (char c : terminal) {
    if (c == '\r') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  EXPECT_GE(parts.size(), 4u) << terminal;
  if (parts.size() < 4) {
    return {};
  }
  EXPECT_EQ(parts.front(), "");
  EXPECT_EQ(parts.back(), "");
  blanks = parts[parts.size() - 2];
  std::vector<std::string> lines(parts.begin() + 1, parts.end() - 2);
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return lines;
}

// The line of long_run()'s pass N, whose relation is the letter after A:
// the time, the pass and the relation, the counts; the size the pass will
// write once it has told its counts. Read by hand: std::regex draws
// warnings from the sanitized build.
struct pass_line {
  int seconds = 0;
  int pass = 0;
  char relation = 0;
};

// Reads `line` from its start as a cursor takes it; each step fails once one
// has failed.
struct line_cursor {
  std::string_view rest;
  bool ok = true;

  // Takes `text` as it stands.
  line_cursor& word(std::string_view text) {
    ok = ok && rest.starts_with(text);
    if (ok) {
      rest.remove_prefix(text.size());
    }
    return *this;
  }
  // Takes one or more bytes of `set` (exactly `count` when given), into `taken`.
  line_cursor& run(std::string_view set, std::string_view* taken = nullptr, std::size_t count = 0) {
    const std::size_t n = std::min(rest.find_first_not_of(set), rest.size());
    ok = ok && n > 0 && (count == 0 || n == count);
    if (ok) {
      if (taken) {
        *taken = rest.substr(0, n);
      }
      rest.remove_prefix(n);
    }
    return *this;
  }
  // Takes `text` where it comes next.
  line_cursor& maybe(std::string_view text) {
    if (ok && rest.starts_with(text)) {
      rest.remove_prefix(text.size());
    }
    return *this;
  }
  // A count as progress shows it: digits and points, then a "k" or not.
  line_cursor& count_shown() { return run("0123456789.").maybe("k"); }
};

// Returns the parts of `line` when it is such a line.
std::optional<pass_line> read_pass_line(const std::string& line) {
  std::string_view seconds, pass, relation;
  line_cursor c{line};
  c.word("natjoin: 0:").run("0123456789", &seconds, 2).word(" pass ");
  c.run("12345678", &pass, 1).word("/8 (").run("BCDEFGHI", &relation, 1).word("): ");
  c.run("0123456789").word("%, ").count_shown().word(" -> ").count_shown().word(" rows, ");
  c.run("0123456789.").word(" ").maybe("k").word("B");
  if (c.ok && c.rest.starts_with(" of ~")) {
    c.word(" of ~").run("0123456789.").word(" ").maybe("k").word("B");
  }
  c.word(" written");
  if (!c.ok || !c.rest.empty()) {
    return std::nullopt;
  }
  return pass_line{std::stoi(std::string(seconds)), pass[0] - '0', relation[0]};
}

TEST(Progress, ShownOnATerminalDuringALongRunAndErasedAtTheEnd) {
  temp_dir dir;
  std::string output;
  write_file(dir.path / "in.txt", long_run(output, 2000));
  held_now.store(0);
  std::ostringstream terminal;
  run_result r = run_on_terminal(dir.path, {"in.txt", "out.txt"},
                                 {terminal, 120, held_clock, two_seconds_a_pass});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.path / "out.txt"), output);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));

  // The warning comes once the line is erased, on a line of its own.
  const std::string shown = terminal.str();
  std::size_t warned = shown.find(kListWarning);
  ASSERT_NE(warned, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(warned), kListWarning + "\n");
  std::string blanks;
  std::vector<std::string> lines = drawings_of(shown.substr(0, warned), blanks);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(blanks, std::string(lines.back().size(), ' '));
  // Pass 1 is drawn first, as its second second shows. The ticker may draw a
  // pass as it begins, before it has told its counts, or the pass before at
  // the new pass's time; no time is drawn twice.
  EXPECT_EQ(lines.front().rfind("natjoin: 0:02 pass 1/8 (B): ", 0), 0u) << lines.front();
  int seconds_before = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::optional<pass_line> parts = read_pass_line(line);
    ASSERT_TRUE(parts);
    int seconds = parts->seconds;
    int pass = parts->pass;
    EXPECT_EQ(parts->relation, static_cast<char>('A' + pass));
    EXPECT_TRUE(seconds == 2 * pass || seconds == 2 * pass + 2);
    EXPECT_GT(seconds, seconds_before);
    seconds_before = seconds;
  }
}

TEST(Progress, NothingOnStandardErrorOffATerminal) {
  temp_dir dir;
  held_run r = run_long_held(dir.path, false);
  EXPECT_EQ(r.err, kListWarning + "\n");  // no progress line, only the warning
  EXPECT_EQ(r.terminal, "");
}

TEST(Progress, ASignalErasesTheLine) {
  // The run, in a child of its own, interrupts itself as its second pass
  // begins: its first pass is on the terminal then, drawn at 0:02.
  temp_dir dir;
  std::string output;
  write_file(dir.path / "in.txt", long_run(output, 2000));
  held_now.store(0);
  int master = -1;
  pid_t child = start_child(dir.path, true, master, [&dir] {
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    remove_made_files_on_interrupt();
    auto interrupt_at_pass_two = [](int pass) {
      if (pass == 2) {
        raise(SIGINT);
      }
      two_seconds_a_pass(pass);
    };
    run_result ran = run_on_terminal(dir.path, {"in.txt", "out.txt"},
                                     {std::cerr, 120, held_clock, interrupt_at_pass_two});
    _exit(ran.status);
  });
  // Reading stops once the run has closed the terminal (EIO).
  std::string terminal;
  char buffer[4096];
  for (ssize_t got = 0;
       (got = read(master, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);) {
    terminal.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  close(master);
  EXPECT_EQ(status_of(child), 128 + SIGINT);
  fs::remove(dir.path / "stdout");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt"}));
  // The line drawn, then a carriage return, blanks as wide as it and
  // another carriage return.
  std::string blanks;
  std::vector<std::string> lines = drawings_of(terminal, blanks);
  ASSERT_EQ(lines.size(), 1u) << terminal;
  EXPECT_TRUE(read_pass_line(lines[0])) << lines[0];
  EXPECT_EQ(lines[0].rfind("natjoin: 0:02 pass 1/8 (B): ", 0), 0u) << lines[0];
  EXPECT_EQ(blanks, std::string(lines[0].size(), ' '));
}

// The times at which a run's pseudo-terminal got each carriage return, and
// at which its first pass had begun (the working result was there), in
// milliseconds from just before the run started.
struct timed_run {
  int status = -1;
  std::string terminal;
  std::vector<std::int64_t> returns;
  std::int64_t pass_begun = -1;
};

// Runs natjoin as run_held() does, with standard error on the terminal, but
// lets it go on for 5 ms in every 100 (stopped, then continued), as a
// machine busy with other work would: a small input then makes a long pass.
timed_run run_slowed(const fs::path& dir) {
  constexpr std::int64_t kOnMs = 5;
  constexpr std::int64_t kOffMs = 95;
  timed_run r;
  const auto start = std::chrono::steady_clock::now();
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  int master = -1;
  pid_t child = start_run(dir, true, master);
  bool running = true;
  std::int64_t next_switch = ms() + kOnMs;
  // Reading stops once the run has closed the terminal (EIO).
  while (ms() < 120000) {
    pollfd ready{master, POLLIN, 0};
    int waiting = static_cast<int>(std::clamp<std::int64_t>(next_switch - ms(), 0, 5));
    int got_ready = poll(&ready, 1, waiting);
    if (r.pass_begun < 0 && fs::exists(dir / "result.txt")) {
      r.pass_begun = ms();
    }
    if (got_ready > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0 && errno != EINTR) {
        break;
      }
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\r') {
          r.returns.push_back(ms());
        }
      }
      r.terminal.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    if (ms() >= next_switch) {
      kill(child, running ? SIGSTOP : SIGCONT);
      running = !running;
      next_switch = ms() + (running ? kOnMs : kOffMs);
    }
  }
  kill(child, SIGCONT);
  close(master);
  r.status = status_of(child);
  fs::remove(dir / "stdout");
  return r;
}

TEST(Progress, RedrawnAtLeastOnceASecondWhileAStepOfThePassTellsNothing) {
  // The pass reads all of B's rows into memory before it looks up A's one
  // row, and tells no counts while it does. B is made longer until that
  // takes the slowed run well over a second and a half after the quiet
  // second: what a line redrawn only when told counts would leave blank.
  temp_dir dir;
  timed_run r;
  std::vector<std::int64_t> times;
  for (int rows = 1500000; rows <= 24000000; rows *= 2) {
    std::string input = "rels(A,B)\n\nA(k)\n1\n\nB(k, b)\n";
    for (int i = 0; i < rows; ++i) {
      input += std::to_string(i) + ",x\n";
    }
    write_file(dir.path / "in.txt", input);
    r = run_slowed(dir.path);
    EXPECT_EQ(r.status, 0);
    // Compared as a whole: a million lines are too many for a difference.
    const std::string out = read_file(dir.path / "out.txt");
    EXPECT_TRUE(out == input + "\n\nresult(k, b)\n1,x\n\n\n")
        << "the output file ends: "
        << out.substr(out.size() - std::min<std::size_t>(out.size(), 40));
    ASSERT_GE(r.pass_begun, 0);
    // From the first second's end, or the pass's beginning when later, to
    // the erasing; a run too short to be drawn at all is made longer too.
    times = {std::max<std::int64_t>(1000, r.pass_begun)};
    times.insert(times.end(), r.returns.begin(), r.returns.end());
    if (times.back() - times.front() >= 2000) {
      break;
    }
  }
  ASSERT_FALSE(r.returns.empty()) << "never drawn";
  ASSERT_GE(times.back() - times.front(), 2000) << "too short a run to tell";
  EXPECT_GE(r.returns.front(), 1000) << "drawn in the first second";
  // A drawing once a second, give or take a busy machine's delays.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_LE(times[i] - times[i - 1], 1500)
        << "nothing drawn from " << times[i - 1] << " ms to " << times[i] << " ms:\n"
        << r.terminal;
  }
  // Each drawing changes what the line shows: at least its time.
  std::vector<std::string> drawings;
  for (std::size_t at = r.terminal.find('\r'); at != std::string::npos;
       at = r.terminal.find('\r', at + 1)) {
    std::string line = r.terminal.substr(at + 1, r.terminal.find('\r', at + 1) - at - 1);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) {
      EXPECT_NE(line, drawings.empty() ? "" : drawings.back());
      drawings.push_back(line);
    }
  }
  EXPECT_GE(drawings.size(), 3u) << r.terminal;
}

}  // namespace
