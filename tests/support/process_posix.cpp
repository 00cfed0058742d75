// Runs a program as a child process: fork, redirect, chdir, execv.

#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// In the child: standard input from /dev/null, output and error to the
// files (output elsewhere where `options` says), working directory `dir`, the limits and
// environment of `options`, the signals a shell may have changed back to normal, then `argv`. Never
// returns; 127 when the program cannot be started.
[[noreturn]] void exec_child(const fs::path& dir, const fs::path& out_path,
                             const fs::path& err_path, const run_options& options,
                             std::vector<char*>& argv) {
  int in = open("/dev/null", O_RDONLY);
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.stdout_path.empty()) {
    out = open(options.stdout_path.c_str(), O_WRONLY);
  }
  int ends[2];
  if (options.stdout_pipe_closed && pipe(ends) == 0) {
    close(ends[0]);
    out = ends[1];
  }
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
  for (const auto& [name, value] : options.environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    std::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

run_result run_program(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const run_options& options) {
  temp_dir capture;
  fs::path out_path = capture.path / "stdout";
  fs::path err_path = capture.path / "stderr";
  std::string binary = program.string();
  std::vector<std::string> copies(args);
  std::vector<char*> argv{binary.data()};
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("cannot fork to run " + binary);
  }
  if (child == 0) {
    exec_child(dir, out_path, err_path, options, argv);
  }
  if (options.while_running) {
    options.while_running(child);
  }
  int wstatus = 0;
  if (waitpid(child, &wstatus, 0) != child) {
    throw std::runtime_error("cannot wait for " + binary);
  }
  run_result result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}
