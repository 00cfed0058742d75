// The progress line: its text and timing with a clock the test sets, and the
// built binary on a pseudo-terminal and off one.

#include "run/progress.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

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
       "natjoin: pass 1/2 (B): 41%, 1.3M -> 3.2M rows, 1.4 GB written"},
      {"cross product, with the size the pass will write",
       {1300000, 500000, 3200000, 1050000000, true},
       100,
       "B",
       "natjoin: pass 1/2 (B): 50%, 1.3M -> 3.2M rows, 1.1 GB of ~2.1 GB written"},
      {"name in plain ASCII and cut short",
       {0, 0, 1, 20, false},
       100,
       "\xc3\xa9tudiants\tof-the-long-name",
       "natjoin: pass 1/2 (?tudiants?of-th~): 0%, 0 -> 1 rows, 20 B written"},
      {"never as wide as the terminal",
       {1300000, 410000, 3200000, 1400000000, false},
       30,
       "B",
       "natjoin: pass 1/2 (B): 41%, 1"},
      {"never 100% before the pass ends",
       {2000000, 1000000, 2000000, 1400000000, false},
       100,
       "B",
       "natjoin: pass 1/2 (B): 99%, 2.0M -> 2.0M rows, 1.4 GB written"},
      {"splitting into parts: of the relation's bytes",
       {1300000, 410000, 0, 20, false, pass_step::splitting, 30, 100},
       100,
       "B",
       "natjoin: pass 1/2 (B): splitting into parts 30%, 1.3M -> 0 rows, 20 B written"},
      {"joining the parts: of the parts",
       {2000000, 1000000, 0, 20, false, pass_step::joining_parts, 3, 4},
       100,
       "B",
       "natjoin: pass 1/2 (B): joining the parts 75%, 2.0M -> 0 rows, 20 B written"},
      {"merging into order: of the joined rows, never 100%",
       {2000000, 1000000, 900000, 90000000, false, pass_step::merging, 900000, 900000},
       100,
       "B",
       "natjoin: pass 1/2 (B): merging into order 99%, 2.0M -> 900.0k rows, 90.0 MB written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.columns = c.columns;
    p.name = c.relation;
    EXPECT_EQ(progress_line(p, c.counts), c.line);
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
  // columns wide), "\xff" and "\xc3(" are not UTF-8.
  const Case cases[] = {
      {"UTF-8 shown", true, 100, "\xc3\xa9tudiants",
       "natjoin: pass 1/1 (\xc3\xa9tudiants): 0%, 0 -> 0 rows, 0 B written"},
      {"UTF-8 off", false, 100, "\xc3\xa9tudiants",
       "natjoin: pass 1/1 (?tudiants): 0%, 0 -> 0 rows, 0 B written"},
      {"not UTF-8, and control characters", true, 100, "a\xff\xc3(\x1b\xc2\x85",
       "natjoin: pass 1/1 (a?"
       "?(?"
       "?): 0%, 0 -> 0 rows, 0 B written"},
      {"cut short by columns, wide characters as two", true, 100,
       "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6"
       "\x97\xa5\xe6\x97\xa5",
       "natjoin: pass 1/1 "
       "(\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5~): "
       "0%, 0 -> 0 rows, 0 B written"},
      {"the line cut by columns, never inside a character", true, 22, "\xc3\xa9\xc3\xa9",
       "natjoin: pass 1/1 (\xc3\xa9\xc3\xa9"},
      {"a wide character that would pass the edge left out", true, 21, "\xe6\x97\xa5",
       "natjoin: pass 1/1 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.utf8 = c.utf8;
    p.columns = c.columns;
    p.name = c.relation;
    std::string line = progress_line(p, {});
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
  const std::string first = "natjoin: pass 2/3 (C): 50%, 10.0k -> 5.0k rows, 100 B written";
  EXPECT_EQ(err.str(), "\r" + first);
  EXPECT_EQ(told_width, first.size()) << "a signal would erase the line";

  fake_now = 6249;
  counts.rows_read += 5000;
  show_progress(p, counts);
  EXPECT_EQ(err.str(), "\r" + first) << "redrawn within a quarter second";

  fake_now = 6250;
  show_progress(p, counts);
  const std::string second = "natjoin: pass 2/3 (C): 50%, 15.0k -> 5.0k rows, 100 B written";
  std::string drawn = "\r" + first + "\r" + second;
  EXPECT_EQ(err.str(), drawn) << "redrawn whenever told after a quarter second";

  fake_now = 7000;
  counts.rows_read += 100;
  counts.bytes_read = 1000;
  show_progress(p, counts);
  const std::string third = "natjoin: pass 2/3 (C): 99%, 15.1k -> 5.0k rows, 100 B written";
  drawn += "\r" + third;
  EXPECT_EQ(err.str(), drawn) << "told a few rows later, redrawn all the same";

  end_progress(p);
  const std::string erased = drawn + "\r" + std::string(third.size(), ' ') + "\r";
  EXPECT_EQ(err.str(), erased);
  EXPECT_EQ(told_width, 0u);
  end_progress(p);
  EXPECT_EQ(err.str(), erased) << "erased once";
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
  const std::string wide = "natjoin: pass 1/1 (B): 50%, 5.0k -> 5.0k rows, 100 B written";
  EXPECT_EQ(err.str(), "\r" + wide);

  fake_columns = 30;  // narrowed: the line and the blanks after it stay within it
  fake_now = 2000;
  show_progress(p, counts);
  const std::string narrow = "natjoin: pass 1/1 (B): 50%, 5";
  std::string drawn = "\r" + wide + "\r" + narrow;
  EXPECT_EQ(err.str(), drawn);

  fake_columns = 100;  // widened: the whole line again
  fake_now = 3000;
  show_progress(p, counts);
  drawn += "\r" + wide;
  EXPECT_EQ(err.str(), drawn);
}

TEST(Progress, NothingOffATerminal) {
  std::ostringstream err;
  fake_now = 0;
  progress p = start_progress(err, 0, fake_clock);
  begin_pass(p, 1, 1, "B", 10);
  fake_now = 100000;
  show_progress(p, {100000, 5, 100000, 5, true});
  end_progress(p);
  EXPECT_EQ(err.str(), "");
}

// A run of nine relations: 500,000 working rows, each pass a cross product
// with a one-row relation. Returns the input; `output` gets the output file.
std::string long_run(std::string& output) {
  const std::string names = "ABCDEFGHI";
  std::string rows, joined, header = "result(a";
  for (int i = 0; i < 500000; ++i) {
    rows += std::to_string(i) + "\n";
    joined += std::to_string(i) + ",v,v,v,v,v,v,v,v\n";
  }
  std::string input = "xxxxxA,B,C,D,E,F,G,H,I)\n\nA(a)\n" + rows;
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

// Runs natjoin on in.txt in `dir` with standard error on a pseudo-terminal
// or in a file. Once a join pass has begun (its pass file is there), the run
// is stopped for longer than the quiet second, so that any machine, however
// fast, has a run that went on for more than a second. With `signal`, the
// run is sent that signal as soon as the terminal shows the progress line.
held_run run_held(const fs::path& dir, bool err_on_terminal, int signal = 0) {
  held_run r;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(terminal, 0);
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
    execl(NATJOIN_BINARY, NATJOIN_BINARY, "in.txt", "out.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(terminal);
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
      if (signal != 0 && r.terminal.find("\rnatjoin: pass ") != std::string::npos) {
        kill(child, signal);
        signal = 0;
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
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

TEST(Progress, ShownOnATerminalDuringALongRunAndErasedAtTheEnd) {
  temp_dir dir;
  held_run r = run_long_held(dir.path, true);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));

  // The warning comes once the line is erased, on a line of its own (the
  // terminal may show its line feed as "\r\n").
  std::size_t warned = r.terminal.find(kListWarning);
  ASSERT_NE(warned, std::string::npos) << r.terminal;
  std::string warning = r.terminal.substr(warned);
  EXPECT_TRUE(warning == kListWarning + "\n" || warning == kListWarning + "\r\n") << warning;
  const std::string drawn = r.terminal.substr(0, warned);

  // "\rLINE" for each drawing, then "\r", blanks over the last line, "\r".
  std::vector<std::string> parts{""};
  for (char c : drawn) {
    if (c == '\r') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  ASSERT_GE(parts.size(), 4u) << drawn;
  EXPECT_EQ(parts.front(), "");
  EXPECT_EQ(parts.back(), "");
  const std::string& blanks = parts[parts.size() - 2];
  std::string line = parts[parts.size() - 3];
  line.erase(line.find_last_not_of(' ') +
             1);  // a line shorter than the one before has blanks after it
  EXPECT_EQ(blanks, std::string(line.size(), ' '));
  // e.g. "natjoin: pass 3/8 (D): 41%, 1.3M -> 1.3M rows, 20.1 MB of ~49.0 MB written"
  ASSERT_EQ(line.rfind("natjoin: pass ", 0), 0u) << line;
  EXPECT_NE(line.find("/8 ("), std::string::npos) << line;
  EXPECT_NE(line.find("%, "), std::string::npos) << line;
  EXPECT_NE(line.find(" rows, "), std::string::npos) << line;
  EXPECT_NE(line.find(" of ~"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 8), " written") << line;
  EXPECT_EQ(drawn.find('\n'), std::string::npos);
}

TEST(Progress, NothingOnStandardErrorOffATerminal) {
  temp_dir dir;
  held_run r = run_long_held(dir.path, false);
  EXPECT_EQ(r.err, kListWarning + "\n");  // no progress line, only the warning
  EXPECT_EQ(r.terminal, "");
}

TEST(Progress, ASignalErasesTheLine) {
  temp_dir dir;
  std::string output;
  write_file(dir.path / "in.txt", long_run(output));
  held_run r = run_held(dir.path, true, SIGINT);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt"}));
  // The last line drawn, then a carriage return, blanks as wide as it and
  // another carriage return.
  std::size_t last = r.terminal.rfind("\rnatjoin: pass ");
  ASSERT_NE(last, std::string::npos) << r.terminal;
  std::size_t end = r.terminal.find('\r', last + 1);
  ASSERT_NE(end, std::string::npos) << r.terminal;
  std::string line = r.terminal.substr(last + 1, end - last - 1);
  line.erase(line.find_last_not_of(' ') + 1);
  const std::string rest = r.terminal.substr(end);
  ASSERT_GE(rest.size(), line.size() + 2) << rest;
  EXPECT_EQ(rest.front(), '\r');
  EXPECT_EQ(rest.back(), '\r');
  EXPECT_EQ(rest.find_first_not_of(" \r"), std::string::npos) << rest;
}

}  // namespace
