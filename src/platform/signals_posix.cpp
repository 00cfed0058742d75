#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What an interruption removes: names relative to a directory descriptor
// that the record owns (-1 when there is none), each ended by a NUL, one
// after another. A record changes only while the interrupting signals are
// blocked, and the handler only reads it.
struct removal_list {
  int dir = -1;
  std::vector<char> names;
  std::vector<file_id> ids;  // one for each name, or none: removed by name alone
};

removal_list scratch_record;
removal_list output_record;

// Each thread has a signal mask of its own, and so its own guards: a guard
// that a side thread takes (as start_worker does) must not save or restore
// the owning thread's mask.
thread_local int guard_depth = 0;
thread_local sigset_t guard_saved;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterrupts) {
    sigaddset(&set, sig);
  }
  return set;
}

// Whether `name` in `dir` is another file than `id`. Async-signal-safe.
bool is_another(int dir, const char* name, const file_id& id) {
  struct stat st {};
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         (static_cast<std::uint64_t>(st.st_dev) != id.device ||
          static_cast<std::uint64_t>(st.st_ino) != id.index);
}

// Async-signal-safe: only fstatat, unlinkat and plain reads. A name that
// ends in "/" is a directory's, removed as one.
void remove_listed(const removal_list& list) {
  const char* name = list.names.data();
  const char* end = name + list.names.size();
  for (std::size_t i = 0; list.dir >= 0 && name < end; ++i) {
    const char* last = name;
    while (*last != '\0') {
      ++last;
    }
    if (i >= list.ids.size() || !is_another(list.dir, name, list.ids[i])) {
      unlinkat(list.dir, name, last > name && last[-1] == '/' ? AT_REMOVEDIR : 0);
    }
    name = last + 1;
  }
}

// The width of the line standard error shows; read by the handler.
std::atomic<std::size_t> error_line{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// The drawings of that line under way, and whether an interruption has begun
// to erase it: the handler waits for the drawings on other threads to end,
// and a drawing that begins after it does not write.
std::atomic<int> drawing{0};
std::atomic<bool> erasing{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: only write and nanosleep.
void erase_error_line() {
  erasing.store(true);
  // Waited for a second at most: a drawing blocked for longer must not keep
  // the run's files from being removed.
  for (int waited_ms = 0; drawing.load() > 0 && waited_ms < 1000; ++waited_ms) {
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  std::size_t width = error_line.load();
  if (width == 0) {
    return;
  }
  static const char blanks[] = "                                                                ";
  ssize_t ignored = write(STDERR_FILENO, "\r", 1);
  while (width > 0) {
    std::size_t n = width < sizeof blanks - 1 ? width : sizeof blanks - 1;
    ignored = write(STDERR_FILENO, blanks, n);
    width -= n;
  }
  ignored = write(STDERR_FILENO, "\r", 1);
  (void)ignored;
}

extern "C" void on_interrupt(int sig) {
  erase_error_line();
  remove_listed(scratch_record);
  remove_listed(output_record);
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

// Builds a record of `names` in `dir` (allocating here, never in the
// handler) and puts it in place of `record`.
void replace(removal_list& record, const directory& dir, const std::vector<std::string>& names,
             const std::vector<file_id>& ids) {
  removal_list fresh;
  if (!names.empty() && dir.is_open()) {
    fresh.dir = fcntl(static_cast<int>(dir.native()), F_DUPFD_CLOEXEC, 0);
    fresh.ids = ids;
    for (const std::string& name : names) {
      fresh.names.insert(fresh.names.end(), name.begin(), name.end());
      fresh.names.push_back('\0');
    }
  }
  {
    interrupt_guard guard;
    std::swap(record, fresh);
  }
  if (fresh.dir >= 0) {
    close(fresh.dir);
  }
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
    pthread_sigmask(SIG_BLOCK, &set, &guard_saved);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

interrupt_guard::~interrupt_guard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (--guard_depth == 0) {
    pthread_sigmask(SIG_SETMASK, &guard_saved, nullptr);
  }
}

std::thread start_worker(std::function<void()> work) {
  // A new thread starts with its creator's signal mask: blocked for good.
  interrupt_guard guard;
  return std::thread(std::move(work));
}

void record_scratch_files(const directory& dir, const std::vector<std::string>& names,
                          const std::vector<file_id>& ids) {
  replace(scratch_record, dir, names, ids);
}

void record_temporary_output(const directory& dir, const std::string& name) {
  replace(output_record, dir, name.empty() ? std::vector<std::string>{} : std::vector{name}, {});
}

void record_error_line(std::size_t width) {
  error_line.store(width);
}

bool draw_error_line(const std::function<void()>& draw) {
  // Held back on this thread while it draws: a handler here could never see
  // the drawing end.
  sigset_t set = interrupt_set();
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &set, &saved);
  drawing.fetch_add(1);
  struct ended {
    sigset_t& saved;
    ~ended() {
      drawing.fetch_sub(1);
      pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
  } end{saved};
  if (erasing.load()) {
    return false;
  }
  draw();
  return true;
}
