#ifndef NATJOIN_PLATFORM_SIDE_THREAD_H_
#define NATJOIN_PLATFORM_SIDE_THREAD_H_

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// A second thread that runs one job at a time beside the thread that owns
// it. The thread is started at the first job that asks for it and ended
// when the worker is destroyed.
//
// The second thread starts with the interrupting signals held back and never
// takes them, so that the handler that removes the run's files only ever runs
// on the owning thread, between its changes to the record of those files.
class side_worker {
 public:
  // A worker that runs jobs beside its owner when `threads` is 2 or more,
  // and one after the other on the owning thread otherwise.
  explicit side_worker(int threads) : wanted_(threads >= 2) {}
  ~side_worker();
  side_worker(const side_worker&) = delete;
  side_worker& operator=(const side_worker&) = delete;

  // Returns whether jobs are meant to run beside the owner, on a second
  // thread: false where they run one after the other on the owning thread.
  bool shares() const { return wanted_; }

  // Runs `here` on this thread and, at the same time, `beside` on the second
  // thread (where there is none, `here` and then `beside` on this one);
  // returns once both are done. An exception that either throws is thrown
  // again here after both are done, the one from `here` first. While
  // `here` is done and `beside` is not, calls `tick` (when given) on this
  // thread every quarter second.
  void run(const std::function<void()>& here, const std::function<void()>& beside,
           const std::function<void()>& tick = {});

 private:
  bool start();
  void serve();

  bool wanted_;
  bool started_ = false;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  const std::function<void()>* job_ = nullptr;  // the job handed over, until it is done
  bool stopping_ = false;
  std::exception_ptr failed_;
};

#endif  // NATJOIN_PLATFORM_SIDE_THREAD_H_
