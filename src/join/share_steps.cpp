/*
 * Threads claim shares by compare-and-swap on one word holding the step number and the count
 * taken, so a late thread cannot claim from a step that is over. start() publishes a job through
 * that word, take() runs shares and counts them in done_, and finish() waits for that count. Each
 * start() needs its finish() before the next, as job_ and done_ are reused.
 */
#include "join/share_steps.h"

#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kClaimed = (std::uint64_t{1} << 32) - 1;

// Waits a little while another thread works: spins a few rounds, then
// lets other threads run.
void pause(unsigned& rounds) {
  if (++rounds < 64) {
    return;
  }
  std::this_thread::yield();
}

}  // namespace

void share_steps::take(std::uint64_t step) {
  std::uint64_t claims = claims_.load(std::memory_order_acquire);
  while ((claims >> 32) == step && (claims & kClaimed) < shares_) {
    // A failed exchange reloads `claims`, so step and count are checked again; from (3 << 32) + 2,
    // the winner runs share 2 of step 3.
    if (claims_.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel)) {
      (*job_)(static_cast<std::size_t>(claims & kClaimed));
      done_.fetch_add(1, std::memory_order_release);
      claims = claims_.load(std::memory_order_acquire);
    }
  }
}

void share_steps::start(const std::function<void(std::size_t)>& job) {
  job_ = &job;
  done_.store(0, std::memory_order_relaxed);
  const std::uint64_t step = (claims_.load(std::memory_order_relaxed) >> 32) + 1;
  // Stored last, with release: a thread that sees the new step also sees its job_ and the zeroed
  // done_.
  claims_.store(step << 32, std::memory_order_release);
}

void share_steps::finish() {
  take(claims_.load(std::memory_order_relaxed) >> 32);
  unsigned rounds = 0;
  while (done_.load(std::memory_order_acquire) < shares_) {
    pause(rounds);
  }
}

bool share_steps::take_new(std::uint64_t& served) {
  const std::uint64_t step = claims_.load(std::memory_order_acquire) >> 32;
  if (step == served) {
    return false;
  }
  take(step);
  served = step;
  return true;
}

void share_steps::serve() {
  serve_steps({this});
}

void serve_steps(std::initializer_list<share_steps*> all) {
  std::vector<std::uint64_t> served(all.size(), 0);  // the step of each of `all` served last
  unsigned rounds = 0;
  for (;;) {
    bool live = false, took = false;
    std::size_t k = 0;
    for (share_steps* steps : all) {
      if (!steps->stopped_.load(std::memory_order_acquire)) {
        live = true;
        // take_new() stands left of `||` so that it runs even when an earlier entry had work.
        took = steps->take_new(served[k]) || took;
      }
      ++k;
    }
    if (!live) {
      return;
    }
    if (took) {
      rounds = 0;
    } else {
      pause(rounds);
    }
  }
}
