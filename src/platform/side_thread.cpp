#include "platform/side_thread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "platform/signals.h"

int machine_threads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

namespace {

// The thread of run_in_background(), joined at the latest when the program ends.
struct background_thread {
  std::thread thread;
  ~background_thread() { wait(); }
  void wait() {
    if (thread.joinable()) {
      thread.join();
    }
  }
};

background_thread background;

}  // namespace

void run_in_background(std::function<void()> job) {
  background.wait();
  // Shared, never copied: what `job` holds is let go where it runs.
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  try {
    background.thread = start_worker([shared] { (*shared)(); });
  } catch (const std::system_error&) {
    (*shared)();
  }
}

void wait_for_background() {
  background.wait();
}

side_worker::side_worker(int threads) : wanted_(std::clamp(threads, 1, kMostThreads)) {
  lanes_.reserve(static_cast<std::size_t>(wanted_ - 1));
}

side_worker::~side_worker() {
  if (lanes_.empty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (lane& l : lanes_) {
    l.thread.join();
  }
}

// Starts side threads until `lanes` run or the system gives no more;
// returns how many run. Once the system has refused one, the worker asks
// for no more.
int side_worker::start(int lanes) {
  while (static_cast<int>(lanes_.size()) < std::min(lanes, wanted_ - 1)) {
    lane& l = lanes_.emplace_back();
    try {
      l.thread = start_worker([this, &l] { serve(l); });
    } catch (const std::system_error&) {
      lanes_.pop_back();
      wanted_ = static_cast<int>(lanes_.size()) + 1;
      break;
    }
  }
  return std::min(lanes, static_cast<int>(lanes_.size()));
}

// A side thread: runs each job handed to `mine` until told to stop.
void side_worker::serve(lane& mine) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return mine.job != nullptr || stopping_; });
    if (mine.job == nullptr) {
      return;
    }
    const std::function<void()>* job = mine.job;
    hold.unlock();
    std::exception_ptr failed;
    try {
      (*job)();
    } catch (...) {
      failed = std::current_exception();
    }
    hold.lock();
    mine.failed = failed;
    mine.job = nullptr;
    wake_.notify_all();
  }
}

// Hands jobs[i] to side thread i, for every job.
void side_worker::hand_over(const std::vector<std::function<void()>>& jobs) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      lanes_[i].job = &jobs[i];
      lanes_[i].failed = nullptr;
    }
  }
  wake_.notify_all();
}

// Waits until the first `lanes` side threads are done, calling `tick` every
// quarter second while `failed` holds nothing; keeps in `failed` the first
// exception of a tick, else of the lowest lane.
void side_worker::wait_for_lanes(int lanes, const std::function<void()>& tick,
                                 std::exception_ptr& failed) {
  auto done = [&] {
    return std::all_of(lanes_.begin(), lanes_.begin() + lanes,
                       [](const lane& l) { return l.job == nullptr; });
  };
  std::unique_lock<std::mutex> hold(lock_);
  while (!wake_.wait_for(hold, std::chrono::milliseconds(250), done)) {
    if (tick && !failed) {
      hold.unlock();
      try {
        tick();
      } catch (...) {
        failed = std::current_exception();  // thrown once the others are done too
      }
      hold.lock();
    }
  }
  for (int i = 0; i < lanes && !failed; ++i) {
    failed = lanes_[static_cast<std::size_t>(i)].failed;
  }
}

void side_worker::run(const std::function<void()>& here, const std::function<void()>& beside,
                      const std::function<void()>& tick) {
  run_parts(
      2, [&](int part) { part == 0 ? here() : beside(); }, tick);
}

void side_worker::run_parts(int parts, const std::function<void(int)>& part,
                            const std::function<void()>& tick) {
  const int lanes = parts > 1 ? start(parts - 1) : 0;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(static_cast<std::size_t>(lanes));
  for (int i = 1; i <= lanes; ++i) {
    jobs.emplace_back([&part, i] { part(i); });
  }
  hand_over(jobs);
  std::exception_ptr failed;
  try {
    part(0);
  } catch (...) {
    failed = std::current_exception();
  }
  std::exception_ptr late;  // of the parts that had no thread of their own
  for (int i = lanes + 1; i < parts && !failed && !late; ++i) {
    try {
      part(i);
    } catch (...) {
      late = std::current_exception();
    }
  }
  wait_for_lanes(lanes, tick, failed);
  if (failed || late) {
    std::rethrow_exception(failed ? failed : late);
  }
}
