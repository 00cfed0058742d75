// End-to-end runs of natjoin under faults of the file system around it: an
// output that is not a regular file, a working directory that is moved or
// too deep for a path, private files, long output names, and the flushing
// of the output to the disk.

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "test_util.h"

namespace {

const std::string kTwoRelations = "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";
const std::string kTwoJoined = kTwoRelations + "\n\nresult(a, b, c)\n1,2,3\n\n\n";

// An input of two relations of `rows` rows each, joined one to one, and the
// output file natjoin writes for it.
struct large_join {
  std::string input;
  std::string output;
};

large_join make_large_join(int rows) {
  std::string a = "A(k, a)\n", b = "B(k, b)\n", joined = "result(k, a, b)\n";
  for (int i = 0; i < rows; ++i) {
    std::string k = std::to_string(i);
    a += k + ",x" + k + "\n";
    b += k + ",y" + k + "\n";
    joined += k + ",x" + k + ",y" + k + "\n";
  }
  large_join join;
  join.input = "rels(A,B)\n\n" + a + "\n" + b;
  join.output = join.input + "\n\n" + joined + "\n\n";
  return join;
}

// Starts the built natjoin with the open directory `dir_fd` as its working
// directory, its standard streams on /dev/null; returns its process id.
pid_t start_natjoin(int dir_fd, const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || fchdir(dir_fd) != 0) {
      _exit(127);
    }
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> copies{NATJOIN_BINARY};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execv(NATJOIN_BINARY, argv.data());
    _exit(127);
  }
  return child;
}

// Waits for process `pid`; returns its exit status, or 128 + the signal.
int wait_for(pid_t pid) {
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Whether process `pid` has not ended yet.
bool still_running(pid_t pid) {
  int wstatus = 0;
  return waitpid(pid, &wstatus, WNOHANG) == 0;
}

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Returns the permission bits of every file in `dir` but `skip`.
std::map<std::string, unsigned> modes_in(const fs::path& dir, const std::set<std::string>& skip) {
  std::map<std::string, unsigned> modes;
  std::error_code error;
  for (auto& entry : fs::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    if (skip.count(name) == 0 && lstat(entry.path().c_str(), &st) == 0) {
      modes[name] = st.st_mode & 07777;
    }
  }
  return modes;
}

TEST(Faults, AnOutputThatIsNotARegularFileStaysWhatItIs) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  fs::create_directory(dir.path / "sub");
  fs::create_symlink("sub", dir.path / "to-dir");
  fs::create_symlink("/dev/null", dir.path / "to-null");
  write_file(dir.path / "sub/real.txt", "earlier");
  fs::create_symlink("sub/real.txt", dir.path / "to-file");
  ASSERT_EQ(mkfifo((dir.path / "pipe").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = (dir.path / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::vector<std::string> all{"in.txt", "pipe",    "sock",   "sub",
                                     "to-dir", "to-file", "to-null"};

  // A reader on the FIFO gets the output file as a stream. The test holds
  // the FIFO open too, so that no open of it waits, and lets go once the run
  // has ended: the reader then meets the end of what was written.
  int hold = open((dir.path / "pipe").c_str(), O_RDWR);
  ASSERT_GE(hold, 0);
  std::string streamed;
  std::thread reader([&] { streamed = read_file(dir.path / "pipe"); });
  run_result piped = run_binary(dir.path, {"in.txt", "pipe"});
  close(hold);
  reader.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(streamed, kTwoJoined);

  run_result device = run_binary(dir.path, {"in.txt", "to-null"});
  EXPECT_EQ(device.status, 0) << device.err;

  // Through a link to a regular file, the file is replaced and the link stays.
  run_result linked = run_binary(dir.path, {"in.txt", "to-file"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(read_file(dir.path / "sub/real.txt"), kTwoJoined);
  EXPECT_EQ(list_dir(dir.path / "sub"), std::vector<std::string>{"real.txt"});

  struct Refusal {
    const char* output;
    std::string err;
  };
  const std::string kOnly =
      "; the output can only be a regular file, a FIFO or a character device\n";
  const Refusal refusals[] = {
      {"sub", "natjoin: 'sub': is a directory" + kOnly},
      {"to-dir", "natjoin: 'to-dir': is a directory" + kOnly},
      {"sock", "natjoin: 'sock': is a socket" + kOnly},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.output);
    run_result r = run_binary(dir.path, {"in.txt", c.output});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, c.err);
  }

  EXPECT_EQ(list_dir(dir.path), all);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.path / "pipe")));
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(dir.path / "sock")));
  for (const char* link : {"to-dir", "to-file", "to-null"}) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / link))) << link;
  }
  EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));
  close(sock);
}

TEST(Faults, ARunWhoseDirectoryIsMovedStaysInIt) {
  temp_dir base;
  const fs::path first = base.path / "X", moved = base.path / "Y";
  fs::create_directory(first);
  large_join join = make_large_join(400000);
  write_file(first / "in.txt", join.input);

  int dir_fd = open(first.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  pid_t pid = start_natjoin(dir_fd, {"in.txt", "out.txt"});
  close(dir_fd);
  while (!fs::exists(first / "A.txt") && still_running(pid)) {
    pause_briefly();
  }
  // The user moves the directory away and makes a new one of the old name,
  // holding files of their own under the run's names.
  fs::rename(first, moved);
  fs::create_directory(first);
  const std::map<std::string, std::string> users = {
      {"A.txt", "the user's A\n"},           {"in.txt", "the user's input\n"},
      {"out.txt", "the user's output\n"},    {"res.txt", "the user's res\n"},
      {"result.txt", "the user's result\n"},
  };
  for (const auto& [name, content] : users) {
    write_file(first / name, content);
  }
  ASSERT_TRUE(still_running(pid)) << "the run ended before its directory was moved";
  EXPECT_EQ(wait_for(pid), 0);

  for (const auto& [name, content] : users) {
    EXPECT_EQ(read_file(first / name), content) << name;
  }
  EXPECT_EQ(list_dir(first).size(), users.size());
  EXPECT_EQ(list_dir(moved), (std::vector<std::string>{"in.txt", "out.txt"}));
  EXPECT_TRUE(read_file(moved / "out.txt") == join.output);
}

TEST(Faults, FilesMadeFromPrivateDataArePrivate) {
  temp_dir dir;
  large_join join = make_large_join(300000);
  write_file(dir.path / "in.txt", join.input);
  write_file(dir.path / "out.txt", "earlier");
  fs::permissions(dir.path / "in.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.path / "out.txt", fs::perms::owner_read | fs::perms::owner_write);

  // Every file the run makes, seen while it runs, is its owner's alone.
  int dir_fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  pid_t pid = start_natjoin(dir_fd, {"in.txt", "out.txt"});
  close(dir_fd);
  std::map<std::string, unsigned> seen;
  while (still_running(pid)) {
    seen.merge(modes_in(dir.path, {"in.txt", "out.txt"}));
    pause_briefly();
  }
  std::set<std::string> names;
  for (const auto& [name, mode] : seen) {
    names.insert(name.rfind(".natjoin-", 0) == 0 ? ".natjoin-*" : name);
    EXPECT_EQ(mode, 0600u) << name;
  }
  // The first scratch file and the temporary output last long enough to be seen.
  EXPECT_EQ(names.count("A.txt"), 1u);
  EXPECT_EQ(names.count(".natjoin-*"), 1u);
  EXPECT_EQ(fs::status(dir.path / "out.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// Removes `name` in the directory `dir_fd` and everything under it, one name
// at a time, so that no path grows past the system's limit.
void remove_tree_at(int dir_fd, const std::string& name) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  DIR* entries = fd >= 0 ? fdopendir(fd) : nullptr;
  if (entries != nullptr) {
    std::vector<std::pair<std::string, bool>> found;
    while (dirent* entry = readdir(entries)) {
      std::string child = entry->d_name;
      if (child != "." && child != "..") {
        found.emplace_back(child, entry->d_type == DT_DIR);
      }
    }
    for (const auto& [child, is_dir] : found) {
      if (is_dir) {
        remove_tree_at(fd, child);
      } else {
        unlinkat(fd, child.c_str(), 0);
      }
    }
    closedir(entries);
  }
  unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

TEST(Faults, AWorkingDirectoryDeeperThanAPathCanNameWorks) {
  temp_dir base;
  const std::string level = "d";
  const std::string long_name(200, 'n');
  // Directories base/d/<200 n>/d/<200 n>/... past PATH_MAX (4096), made one
  // at a time relative to the one above.
  int fd = open(base.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::size_t depth = base.path.string().size();
  for (int i = 0; depth <= 5000; ++i) {
    const std::string& name = i % 2 == 0 ? level : long_name;
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    depth += name.size() + 1;
  }
  int in = openat(fd, "in.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(in, 0);
  ASSERT_EQ(write(in, kTwoRelations.data(), kTwoRelations.size()),
            static_cast<ssize_t>(kTwoRelations.size()));
  close(in);

  EXPECT_EQ(wait_for(start_natjoin(fd, {"in.txt", "out.txt"})), 0);
  std::string output(kTwoJoined.size() + 1, '\0');
  int out = openat(fd, "out.txt", O_RDONLY);
  EXPECT_GE(out, 0);
  ssize_t got = out >= 0 ? read(out, output.data(), output.size()) : -1;
  output.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(output, kTwoJoined);
  close(out);
  close(fd);

  int base_fd = open(base.path.c_str(), O_RDONLY | O_DIRECTORY);
  remove_tree_at(base_fd, level);
  close(base_fd);
}

TEST(Faults, AnyLegalOutputNameWorksAndStaleTemporaryFilesDoNotBlock) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  // Files that a run interrupted long ago may have left beside the output.
  for (int i = 0; i < 100; ++i) {
    write_file(dir.path / ("out.txt.natjoin-" + std::to_string(i) + ".part"), "stale");
  }
  std::vector<std::string> before = list_dir(dir.path);
  for (std::size_t length : {240u, 241u, 255u}) {
    std::string output = std::string(length - 4, 'o') + ".txt";
    SCOPED_TRACE(length);
    run_result r = run_binary(dir.path, {"in.txt", output});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path / output), kTwoJoined);
    fs::remove(dir.path / output);
  }
  run_result r = run_binary(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::remove(dir.path / "out.txt");
  EXPECT_EQ(list_dir(dir.path), before);
}

// One line of strace's log: the call, its arguments as written, its result.
struct traced_call {
  std::string name;
  std::vector<std::string> args;
  std::string result;
};

traced_call parse_call(const std::string& line) {
  traced_call c;
  std::size_t open = line.find('('), equals = line.rfind(" = ");
  std::size_t close = equals == std::string::npos ? equals : line.rfind(')', equals);
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return c;
  }
  std::size_t start = line.rfind(' ', open);
  start = start == std::string::npos ? 0 : start + 1;
  c.name = line.substr(start, open - start);
  std::string args = line.substr(open + 1, close - open - 1);
  for (std::size_t at = 0;;) {
    std::size_t comma = args.find(", ", at);
    c.args.push_back(args.substr(at, comma - at));
    if (comma == std::string::npos) {
      break;
    }
    at = comma + 2;
  }
  c.result = line.substr(equals + 3);
  return c;
}

TEST(Faults, TheOutputReachesTheDiskBeforeItsRenameAndTheRenameAfter) {
  if (run_program("/usr/bin/strace", "/", {"-o", "/dev/null", "true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  write_file(dir.path / "out.txt", "earlier");
  // A sanitized build's leak check cannot work under a tracer: it is left off.
  run_result r = run_program(
      "/usr/bin/strace", dir.path,
      {"-o", "trace", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
       "trace=openat,fsync,rename,renameat,renameat2", NATJOIN_BINARY, "in.txt", "out.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.path / "out.txt"), kTwoJoined);

  // The calls that touch the output, in order: the temporary file opened
  // (its descriptor), flushed, renamed over out.txt in the directory with
  // descriptor D, then D flushed.
  std::istringstream trace(read_file(dir.path / "trace"));
  std::vector<std::string> steps;
  std::string temp_fd, temp_name, dir_fd;
  for (std::string line; std::getline(trace, line);) {
    traced_call c = parse_call(line);
    if (c.name == "openat" && c.args.size() > 2 && c.args[1].rfind("\".natjoin-", 0) == 0 &&
        c.args[2].find("O_CREAT") != std::string::npos && c.result.rfind('-', 0) != 0) {
      temp_name = c.args[1];
      temp_fd = c.result;
      steps.push_back("open temp");
    } else if (c.name == "fsync" && c.result == "0") {
      steps.push_back(c.args[0] == temp_fd  ? "sync temp"
                      : c.args[0] == dir_fd ? "sync dir"
                                            : "sync other");
    } else if (c.name.rfind("rename", 0) == 0 && c.args.size() > 3 && c.args[1] == temp_name &&
               c.args[3] == "\"out.txt\"" && c.result == "0") {
      dir_fd = c.args[0];
      temp_fd.clear();
      steps.push_back("rename");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"open temp", "sync temp", "rename", "sync dir"}));
}

TEST(Faults, ALineThatNeverReachesStandardOutputIsAWriteError) {
  temp_dir dir;
  write_file(dir.path / "in.txt", kTwoRelations);
  const std::string full = "natjoin: write error: No space left on device\n";
  const std::string broken = "natjoin: write error: Broken pipe\n";
  const std::string missing =
      "natjoin: missing operand: usage: natjoin INPUT OUTPUT (natjoin --help for more)\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool pipe;  // else /dev/full
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"--help", {"--help"}, false, 1, full},
      {"-h", {"-h"}, true, 1, broken},
      {"--version", {"--version"}, true, 1, broken},
      {"--version", {"--version"}, false, 1, full},
      {"missing operand", {"in.txt"}, false, 1, missing + full},
      {"missing input keeps its status",
       {"none.txt", "out.txt"},
       true,
       2,
       "natjoin: 'none.txt': No such file or directory\n" + broken},
      {"a join writes nothing there", {"in.txt", "out.txt"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_options options;
    options.stdout_path = c.pipe ? "" : "/dev/full";
    options.stdout_pipe_closed = c.pipe;
    run_result r = run_binary(dir.path, c.args, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
