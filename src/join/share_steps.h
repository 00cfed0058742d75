#ifndef NATJOIN_JOIN_SHARE_STEPS_H_
#define NATJOIN_JOIN_SHARE_STEPS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

// Steps of work that one thread hands out, one after the other, and that
// the threads serving it share: each step is cut into a fixed number of
// shares, which the threads take in turn, the handing thread too, until
// none is left. Between the steps the serving threads wait awake, so that
// steps of a fraction of a millisecond each cost no wake-up of a sleeping
// thread. A step never waits for a thread that has not come: the shares of
// a thread that starts late, or never, are taken by the others.
class share_steps {
 public:
  // Steps of `shares` shares each (at least 1).
  explicit share_steps(std::size_t shares) : shares_(shares) {}
  share_steps(const share_steps&) = delete;
  share_steps& operator=(const share_steps&) = delete;

  // Runs job(k) for each share k of a new step, on this thread and those
  // that serve(); returns once all are done. Only one thread hands steps out.
  void run(const std::function<void(std::size_t)>& job) {
    start(job);
    finish();
  }

  // Hands out a new step of job(k) for each share k to the threads that
  // serve(), and returns: `job` must stay until finish().
  void start(const std::function<void(std::size_t)>& job);

  // Takes the shares of the step started last that are left, and returns
  // once all of them are done.
  void finish();

  // Returns the shares of each step.
  std::size_t shares() const { return shares_; }

  // Takes shares of each step handed out from now on, until stop(); returns
  // at once after it.
  void serve();

  // Ends the serving of steps: no step is handed out after it.
  void stop() { stopped_.store(true, std::memory_order_release); }

  // Takes shares of the steps of each of `all` handed out from now on,
  // whichever has one, until each is stopped.
  friend void serve_steps(std::initializer_list<share_steps*> all);

 private:
  // Takes and runs shares of step `step` until none is left or the step
  // is over.
  void take(std::uint64_t step);

  // Takes shares of the step handed out last unless it is `served`, which
  // it then sets to it; returns whether it was another.
  bool take_new(std::uint64_t& served);

  // The step being handed out, shifted 32 bits up, and the shares of it
  // taken so far.
  std::atomic<std::uint64_t> claims_{0};
  std::atomic<std::size_t> done_{0};  // shares of the step finished
  std::atomic<bool> stopped_{false};
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t shares_;
};

// Takes shares of the steps of each of `all` as share_steps::serve() does,
// until each is stopped.
void serve_steps(std::initializer_list<share_steps*> all);

// Runs share_steps.stop() when it goes, however the handing out ends.
struct stop_steps {
  share_steps& steps;
  ~stop_steps() { steps.stop(); }
};

#endif  // NATJOIN_JOIN_SHARE_STEPS_H_
