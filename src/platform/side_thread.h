#ifndef NATJOIN_PLATFORM_SIDE_THREAD_H_
#define NATJOIN_PLATFORM_SIDE_THREAD_H_

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run one job each at a time beside the thread that owns them.
// The threads are started at the first job that asks for them and ended
// when the worker is destroyed.
//
// The side threads start with the interrupting signals held back and never
// take them, so that the handler that removes the run's files only ever runs
// on the owning thread, between its changes to the record of those files.
class side_worker {
 public:
  // The most threads a worker runs jobs on, its owner's among them.
  static constexpr int kMostThreads = 8;

  // A worker that runs jobs on `threads` threads (at most kMostThreads), its
  // owner's among them, and one after the other on the owning thread when
  // `threads` is 1 or less.
  explicit side_worker(int threads);
  ~side_worker();
  side_worker(const side_worker&) = delete;
  side_worker& operator=(const side_worker&) = delete;

  // Returns whether jobs are meant to run beside the owner, on other
  // threads: false where they run one after the other on the owning thread.
  bool shares() const { return wanted_ > 1; }

  // Returns the threads that jobs are meant to run on, the owner's among
  // them: 1 where they run one after the other.
  int threads() const { return wanted_; }

  // Runs `here` on this thread and, at the same time, `beside` on a second
  // thread (where there is none, `here` and then `beside` on this one);
  // returns once both are done. An exception that either throws is thrown
  // again here after both are done, the one from `here` first. While
  // `here` is done and `beside` is not, calls `tick` (when given) on this
  // thread every quarter second.
  void run(const std::function<void()>& here, const std::function<void()>& beside,
           const std::function<void()>& tick = {});

  // Runs part(0) on this thread and part(1) ... part(parts - 1) at the same
  // time, each on a thread of its own (parts beyond threads() run after the
  // others, on this thread); returns once all are done. An exception that a
  // part throws is thrown again here once all are done, the lowest part's
  // first. While part(0) is done and others are not, calls `tick` (when
  // given) on this thread every quarter second.
  void run_parts(int parts, const std::function<void(int)>& part,
                 const std::function<void()>& tick = {});

 private:
  // One side thread and the job it was handed, until the job is done.
  struct lane {
    std::thread thread;
    const std::function<void()>* job = nullptr;
    std::exception_ptr failed;
  };

  int start(int lanes);
  void serve(lane& mine);
  void hand_over(const std::vector<std::function<void()>>& jobs);
  void wait_for_lanes(int lanes, const std::function<void()>& tick, std::exception_ptr& failed);

  int wanted_;
  std::vector<lane> lanes_;  // reserved up front: the threads keep references into it
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// Returns how many threads this machine runs at once, at least 1.
int machine_threads();

// Runs `job` on a thread of its own, beside what this thread does next, for
// work whose end nothing needs until wait_for_background(): giving memory
// back, for one, where `job` holds the only reference to what it lets go.
// Waits first for the job it was given before; runs `job` here when the
// system gives no thread. `job` must not throw.
void run_in_background(std::function<void()> job);

// Returns once the job that run_in_background() was last given is done.
void wait_for_background();

#endif  // NATJOIN_PLATFORM_SIDE_THREAD_H_
