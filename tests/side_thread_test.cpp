#include "platform/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What run_parts did: how often each part ran, and on how many threads.
struct parts_seen {
  std::vector<int> runs;
  std::set<std::thread::id> threads;
};

parts_seen run_counted(side_worker& worker, int parts) {
  parts_seen seen{std::vector<int>(static_cast<std::size_t>(parts), 0), {}};
  std::mutex lock;
  worker.run_parts(parts, [&](int part) {
    std::lock_guard<std::mutex> hold(lock);
    ++seen.runs[static_cast<std::size_t>(part)];
    seen.threads.insert(std::this_thread::get_id());
  });
  return seen;
}

TEST(SideWorker, RunsEveryPartOnceOnAsManyThreadsAsItHasAndNoMore) {
  struct row {
    int threads, parts;
    std::size_t most_threads;
  };
  for (const row& c : {row{1, 3, 1}, row{2, 2, 2}, row{4, 4, 4}, row{4, 7, 4}, row{3, 1, 1}}) {
    side_worker worker(c.threads);
    for (int round = 0; round < 3; ++round) {  // the threads serve job after job
      const parts_seen seen = run_counted(worker, c.parts);
      EXPECT_EQ(seen.runs, std::vector<int>(static_cast<std::size_t>(c.parts), 1))
          << c.threads << " threads, " << c.parts << " parts";
      EXPECT_LE(seen.threads.size(), c.most_threads);
      EXPECT_TRUE(seen.threads.count(std::this_thread::get_id()));
    }
  }
}

TEST(SideWorker, PartsBesideTheOwnersRunAtTheSameTime) {
  side_worker worker(4);
  std::atomic<int> arrived{0};
  worker.run_parts(4, [&](int) {
    ++arrived;
    while (arrived.load() < 4) {  // returns only once every part has begun
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(arrived.load(), 4);
}

TEST(SideWorker, ThrowsTheLowestFailedPartsExceptionOnceAllAreDone) {
  side_worker worker(3);
  std::atomic<int> done{0};
  try {
    worker.run_parts(5, [&](int part) {
      if (part == 2 || part == 4) {
        throw std::runtime_error("part " + std::to_string(part));
      }
      ++done;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "part 2");
  }
  EXPECT_EQ(done.load(), 3);  // parts 0, 1 and 3 ran to their end
  EXPECT_EQ(run_counted(worker, 3).runs, std::vector<int>({1, 1, 1}));
}

}  // namespace

namespace {

TEST(Background, RunsAJobBesideThisThreadUntilWaitedFor) {
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::thread::id ran_on;
  run_in_background([&] {
    while (!go.load()) {  // ends only once this thread has gone on past the call
      std::this_thread::yield();
    }
    ran_on = std::this_thread::get_id();
    ++done;
  });
  go = true;
  wait_for_background();
  EXPECT_EQ(done.load(), 1);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // What the job alone holds is let go by the job, before the wait returns.
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> seen = held;
  run_in_background([held = std::move(held)]() mutable { held.reset(); });
  wait_for_background();
  EXPECT_TRUE(seen.expired());
  wait_for_background();  // nothing left to wait for
}

}  // namespace
