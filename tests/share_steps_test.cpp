#include "join/share_steps.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/side_thread.h"

namespace {

// Hands out 200 steps of 5 shares to `threads` threads, `serving` of which
// serve (the rest return at once); returns, for each step and share, how
// often it ran, after a check that each step saw the one before it done.
std::vector<int> runs_of_steps(int threads, int serving) {
  constexpr std::size_t kSteps = 200, kShares = 5;
  share_steps steps(kShares);
  std::vector<int> ran(kSteps * kShares, 0);
  std::vector<int> step_done(kSteps, 0);
  side_worker worker(threads);
  worker.run_parts(threads, [&](int part) {
    if (part > 0) {
      if (part <= serving) {
        steps.serve();
      }
      return;
    }
    stop_steps stop{steps};
    for (std::size_t step = 0; step < kSteps; ++step) {
      steps.run([&](std::size_t share) {
        EXPECT_LT(share, kShares);
        EXPECT_TRUE(step == 0 || step_done[step - 1] == static_cast<int>(kShares));
        ++ran[step * kShares + share];
      });
      for (std::size_t share = 0; share < kShares; ++share) {
        step_done[step] += ran[step * kShares + share];
      }
    }
  });
  return ran;
}

TEST(ShareSteps, EachShareOfEachStepRunsOnceWhateverThreadsServe) {
  // Threads that serve; a worker of one thread; threads of which some
  // never serve, whose shares the others take.
  const struct { int threads, serving; } cases[] = {{4, 3}, {1, 0}, {4, 1}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads * 10 + c.serving);
    for (int n : runs_of_steps(c.threads, c.serving)) {
      ASSERT_EQ(n, 1);
    }
  }
}

TEST(ShareSteps, ThreadsServeTheStepsOfTwoHandersAtOnce) {
  constexpr std::size_t kSteps = 300, kShares = 3;
  share_steps first(kShares), second(kShares);
  std::vector<int> ran_first(kSteps * kShares, 0), ran_second(kSteps * kShares, 0);
  // Each hander its steps on a thread of its own, and two threads serving
  // both; the first hander ends long before the second.
  const auto hand_out = [](share_steps& steps, std::vector<int>& ran, std::size_t count) {
    stop_steps stop{steps};
    for (std::size_t step = 0; step < count; ++step) {
      steps.run([&](std::size_t share) { ++ran[step * kShares + share]; });
    }
  };
  side_worker worker(4);
  worker.run_parts(4, [&](int part) {
    if (part == 0) {
      hand_out(first, ran_first, kSteps / 10);
    } else if (part == 1) {
      hand_out(second, ran_second, kSteps);
    } else {
      serve_steps({&first, &second});
    }
  });
  for (std::size_t k = 0; k < kSteps * kShares; ++k) {
    ASSERT_EQ(ran_first[k], k < kSteps / 10 * kShares ? 1 : 0) << k;
    ASSERT_EQ(ran_second[k], 1) << k;
  }
}

}  // namespace
