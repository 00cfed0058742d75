#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A directory opened only to name files relative to it; O_PATH needs no
// read permission where the system has it.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// What an interruption removes. A list is NUL-ended names one after another,
// closed by an empty name. The scratch names are relative to `scratch_dir`
// (or whole paths when it is AT_FDCWD); the temporary output is a path. They
// change only while the interrupting signals are blocked, and the handler
// only reads them.
std::vector<char> scratch_list{'\0'};
int scratch_dir = AT_FDCWD;
std::string scratch_dir_path;
std::vector<char> output_list{'\0'};

int guard_depth = 0;
sigset_t guard_saved;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterrupts) {
    sigaddset(&set, sig);
  }
  return set;
}

// Async-signal-safe: only unlinkat and plain reads.
void remove_listed(int dir, const char* list) {
  while (*list != '\0') {
    unlinkat(dir, list, 0);
    while (*list != '\0') {
      ++list;
    }
    ++list;
  }
}

extern "C" void on_interrupt(int sig) {
  remove_listed(scratch_dir, scratch_list.data());
  remove_listed(AT_FDCWD, output_list.data());
  // End by the same signal, as if it had never been caught.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

void append_name(std::vector<char>& list, const std::string& name) {
  list.insert(list.end() - 1, name.begin(), name.end());
  list.insert(list.end() - 1, '\0');
}

}  // namespace

void ignore_write_signals() {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

void remove_made_files_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();  // one clean-up at a time
  for (int sig : kInterrupts) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(sig, &action, nullptr);
    }
  }
}

interrupt_guard::interrupt_guard() {
  if (guard_depth++ == 0) {
    sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, &guard_saved);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

interrupt_guard::~interrupt_guard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (--guard_depth == 0) {
    sigprocmask(SIG_SETMASK, &guard_saved, nullptr);
  }
}

void record_scratch_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  int fd = scratch_dir;
  if (dir.string() != scratch_dir_path) {
    fd = open(dir.c_str(), kDirectoryFlags);
    fd = fd >= 0 ? fd : AT_FDCWD;
  }
  std::vector<char> list{'\0'};
  for (const std::string& name : names) {
    append_name(list, fd == AT_FDCWD ? (dir / name).string() : name);
  }
  int old = fd;
  {
    interrupt_guard guard;
    scratch_list.swap(list);
    std::swap(scratch_dir, old);
  }
  if (old != fd && old != AT_FDCWD) {
    close(old);
  }
  scratch_dir_path = dir.string();
}

void record_temporary_output(const std::filesystem::path& temp) {
  std::vector<char> list{'\0'};
  if (!temp.empty()) {
    append_name(list, temp.string());
  }
  interrupt_guard guard;
  output_list.swap(list);
}
