/*
 * Runs two jobs at once: the owner puts a pointer to one in job_ under the lock, runs the other
 * itself, then waits until the second thread has set job_ back to null. One condition variable
 * carries both wake-ups. There is a single job slot, so calls to run() must not overlap.
 */
#include "platform/side_thread.h"

#include <chrono>
#include <system_error>

#include "platform/signals.h"

side_worker::~side_worker() {
  if (!started_) {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Starts the thread; returns false, leaving the worker without one, when
// the system has none to give.
bool side_worker::start() {
  try {
    thread_ = start_worker([this] { serve(); });
  } catch (const std::system_error&) {
    // Later calls to run() then do both jobs on the owner without another try.
    wanted_ = false;
    return false;
  }
  started_ = true;
  return true;
}

// The second thread: runs each job handed over until told to stop.
void side_worker::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return job_ != nullptr || stopping_; });
    if (job_ == nullptr) {
      return;
    }
    const std::function<void()>* job = job_;
    // With the lock free during the job, the owner can wake from its timed wait and call `tick`.
    hold.unlock();
    std::exception_ptr failed;
    try {
      (*job)();
    } catch (...) {
      failed = std::current_exception();
    }
    hold.lock();
    failed_ = failed;
    job_ = nullptr;
    wake_.notify_all();
  }
}

void side_worker::run(const std::function<void()>& here, const std::function<void()>& beside,
                      const std::function<void()>& tick) {
  if (!wanted_ || (!started_ && !start())) {
    here();
    beside();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    job_ = &beside;
    failed_ = nullptr;
  }
  wake_.notify_all();
  std::exception_ptr here_failed;
  try {
    here();
  } catch (...) {
    // Kept rather than thrown now, because the second thread may still be using `beside`, which
    // belongs to the caller.
    here_failed = std::current_exception();
  }
  std::unique_lock<std::mutex> hold(lock_);
  while (
      !wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return job_ == nullptr; })) {
    if (tick && !here_failed) {
      hold.unlock();
      try {
        tick();
      } catch (...) {
        here_failed = std::current_exception();  // thrown once `beside` is done too
      }
      hold.lock();
    }
  }
  if (here_failed) {
    std::rethrow_exception(here_failed);
  }
  if (failed_) {
    std::rethrow_exception(failed_);
  }
}
