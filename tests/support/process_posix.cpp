#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "test_util.h"

process_output run_process(const fs::path& program, const fs::path& dir,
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
  process_output result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}
