#include "test_util.h"

#include "io/result.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "dir_handle.h"
#include "join/relation_index.h"
#include "run/run.h"

temp_dir::temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "natjoin-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code error;
  // Give back write access that a test took away, so everything can go.
  for (auto& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_directory(error)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path, error);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
int pause_count = 0;
void count_pause() {
  ++pause_count;
}
}  // namespace

run_result run_in(const fs::path& dir, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  console con{out, err, count_pause};
  pause_count = 0;
  run_result result;
  std::vector<std::string> command{"natjoin"};
  command.insert(command.end(), args.begin(), args.end());
  result.status = run({command, {}}, open_dir(dir), con);
  result.out = out.str();
  result.err = err.str();
  result.pauses = pause_count;
  return result;
}

run_result run_binary(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options) {
  return run_program(NATJOIN_BINARY, dir, args, options);
}

run_result run_program(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const run_options& options) {
  temp_dir capture;
  fs::path out_path = capture.path / "stdout";
  fs::path err_path = capture.path / "stderr";
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (auto [resource, limit] : options.limits) {
      rlimit value{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (setrlimit(resource, &value) != 0) {
        _exit(127);
      }
    }
    // A shell may have had the test ignore or block signals; the program starts clean.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
      std::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    std::string binary = program.string();
    argv.push_back(binary.data());
    std::vector<std::string> copies(args.begin(), args.end());
    for (std::string& arg : copies) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (options.while_running) {
    options.while_running(child);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  run_result result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::pair<std::string, std::string> colliding_keys() {
  // Among a few hundred thousand keys two 32-bit hashes almost surely meet.
  std::unordered_map<std::uint32_t, std::string> seen;
  for (int i = 0; i < 2000000; ++i) {
    std::string key = "k" + std::to_string(i);
    auto [it, fresh] = seen.emplace(key_hash({key}), key);
    if (!fresh) {
      return {it->second, key};
    }
  }
  throw std::runtime_error("no two keys with the same hash");
}

::testing::AssertionResult is_ok(const result& r) {
  if (r.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << r.message();
}
