#include "platform/side_thread.h"

#include <exception>
#include <system_error>
#include <thread>

#include "platform/signals.h"

namespace {

// Runs `job` and returns what it threw, if anything.
std::exception_ptr caught(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_beside(int threads, const std::function<void()>& here,
                const std::function<void()>& beside) {
  if (threads < 2) {
    here();
    beside();
    return;
  }
  std::exception_ptr beside_failed;
  std::thread second;
  try {
    // A thread starts with the signal mask of the one that makes it.
    interrupt_guard guard;
    second = std::thread([&] { beside_failed = caught(beside); });
  } catch (const std::system_error&) {
    // No second thread to be had: the same work, one job after the other.
    here();
    beside();
    return;
  }
  std::exception_ptr here_failed = caught(here);
  second.join();
  if (here_failed) {
    std::rethrow_exception(here_failed);
  }
  if (beside_failed) {
    std::rethrow_exception(beside_failed);
  }
}
