#include "runtime/pools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous bound for waits that should end at once; only a broken pool hits it.
constexpr auto kPatience = 20s;

// Tests declare these before their pools, so that they outlive every thread
// that may still be signalling them.

// A counter that can be waited on until it reaches a value.
class Counter {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++value_;
    }
    cv_.notify_all();
  }
  bool wait_for_at_least(int n, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return value_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int value_ = 0;
};

// A flag that can be waited for.
class Signal {
 public:
  void set() { count_.add(); }
  bool wait(std::chrono::milliseconds timeout = kPatience) { return count_.wait_for_at_least(1, timeout); }
  bool is_set() { return count_.value() > 0; }

 private:
  Counter count_;
};

template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(WorkerPool, RunsTasksInFifoOrderOnOneThread) {
  std::vector<int> order;
  {
    rt::WorkerPool pool(1);
    for (int i = 0; i < 100; ++i) pool.spawn([&order, i] { order.push_back(i); });
  }  // the destructor finishes the queue
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(WorkerPool, DestructorFinishesQueuedAndNestedTasks) {
  std::atomic<int> ran{0};
  {
    rt::WorkerPool pool(3);
    for (int i = 0; i < 50; ++i)
      pool.spawn([&] {
        ++ran;
        pool.spawn([&] { ++ran; });  // spawned while the pool may be shutting down
      });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(WorkerPool, ThrowingTaskDoesNotKillTheWorker) {
  Signal after;
  rt::WorkerPool pool(1);
  testing::internal::CaptureStderr();
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([] { throw 42; });
  pool.spawn([&] { after.set(); });
  EXPECT_TRUE(after.wait());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("worker task failed: boom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("worker task failed: unknown exception\n"), std::string::npos) << err;
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(WorkerPool, ZeroThreadsMeansOne) {
  Signal ran;
  rt::WorkerPool pool(0);
  EXPECT_EQ(pool.thread_count(), 1u);
  pool.spawn([&] { ran.set(); });
  EXPECT_TRUE(ran.wait());
}

TEST(BlockingPool, ResultsReachTheirContinuations) {
  constexpr int kJobs = 40;
  std::mutex mutex;
  std::vector<std::optional<int>> results(kJobs);
  Counter done;
  rt::BlockingPool pool(8, 1);
  for (int i = 0; i < kJobs; ++i) {
    pool.spawn_blocking<int>([i] { return i * i; },
                             [&, i](std::optional<int> value) {
                               {
                                 std::lock_guard lock(mutex);
                                 results[static_cast<std::size_t>(i)] = value;
                               }
                               done.add();
                             });
  }
  ASSERT_TRUE(done.wait_for_at_least(kJobs));
  std::lock_guard lock(mutex);
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], std::optional<int>(i * i)) << i;
}

TEST(BlockingPool, ThrowingJobGivesNullopt) {
  Signal done;
  std::optional<std::optional<std::string>> seen;
  rt::BlockingPool pool(2, 1);
  pool.spawn_blocking<std::string>([]() -> std::string { throw std::runtime_error("job failed"); },
                                   [&](std::optional<std::string> value) {
                                     seen = value;
                                     done.set();
                                   });
  ASSERT_TRUE(done.wait());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, std::nullopt);

}

TEST(BlockingPool, ThrowingJobIsReportedAndThreadCarriesOn) {
  testing::internal::CaptureStderr();
  {
    Signal later;
    rt::BlockingPool pool(1, 10);  // one thread: the next job runs on the same one
    pool.submit([] { throw std::runtime_error("continuation failed"); });
    pool.spawn_blocking<int>([] { return 1; }, [&](std::optional<int> v) {
      if (v == 1) later.set();
    });
    EXPECT_TRUE(later.wait());
    EXPECT_EQ(pool.thread_count(), 1u);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("blocking job failed: continuation failed\n"), std::string::npos) << err;
}

TEST(BlockingPool, ManyBlockedJobsRunAtOnce) {
  // Every job waits until all of them have started: this only ends when the
  // pool gives each job a thread of its own.
  constexpr int kJobs = 32;
  Counter started;
  std::atomic<int> all_overlapped{0};
  Counter finished;
  rt::BlockingPool pool(512, 10);
  // One deadline for all, so that a broken pool fails in one patience period.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (int i = 0; i < kJobs; ++i) {
    pool.submit([&] {
      started.add();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (started.wait_for_at_least(kJobs, left)) ++all_overlapped;
      finished.add();
    });
  }
  ASSERT_TRUE(finished.wait_for_at_least(kJobs));
  EXPECT_EQ(all_overlapped.load(), kJobs);
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kJobs));
}

TEST(BlockingPool, IdleThreadIsReusedBeforeANewOneStarts) {
  Counter done;
  rt::BlockingPool pool(512, 10);
  for (int round = 0; round < 20; ++round) {
    pool.submit([&] { done.add(); });
    ASSERT_TRUE(done.wait_for_at_least(round + 1));
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == pool.thread_count(); }));
  }
  // Sequential jobs, each after the last one finished: one thread suffices.
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, CapQueuesJobsInsteadOfStartingThreads) {
  Signal release;
  Counter started;
  Counter finished;
  rt::BlockingPool pool(2, 10);
  for (int i = 0; i < 5; ++i)
    pool.submit([&] {
      started.add();
      release.wait();
      finished.add();
    });
  ASSERT_TRUE(started.wait_for_at_least(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_FALSE(started.wait_for_at_least(3, 50ms));  // the rest wait for a free thread
  release.set();
  ASSERT_TRUE(finished.wait_for_at_least(5));
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(BlockingPool, IdleThreadsRetire) {
  Counter started;
  Signal release;
  Signal again;
  rt::BlockingPool pool(16, std::chrono::milliseconds(30));
  for (int i = 0; i < 4; ++i)
    pool.submit([&] {
      started.add();
      release.wait();
    });
  ASSERT_TRUE(started.wait_for_at_least(4));
  EXPECT_EQ(pool.thread_count(), 4u);
  release.set();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

  // The pool grows again after its threads retired.
  pool.submit([&] { again.set(); });
  EXPECT_TRUE(again.wait());
}

TEST(BlockingPool, DestructorWaitsForRunningAndQueuedJobs) {
  std::atomic<int> finished{0};
  {
    Signal first_running;
    rt::BlockingPool pool(1, 10);
    pool.submit([&] {
      first_running.set();
      std::this_thread::sleep_for(20ms);
      ++finished;
    });
    pool.submit([&] { ++finished; });  // queued behind the cap
    ASSERT_TRUE(first_running.wait());
  }
  EXPECT_EQ(finished.load(), 2);
}

TEST(Pools, BlockingJobDoesNotHoldAWorker) {
  Signal release_job;
  Signal job_running;
  Signal first_task_returned;
  Signal second_task_ran;
  Signal continuation_ran;
  rt::BlockingPool blocking(512, 10);
  rt::WorkerPool workers(1);

  workers.spawn([&] {
    blocking.spawn_blocking<int>(
        [&] {
          job_running.set();
          release_job.wait();  // a long blocking call
          return 7;
        },
        [&](std::optional<int> v) {
          if (v == 7) continuation_ran.set();
        });
    first_task_returned.set();
  });
  workers.spawn([&] {
    // The only worker is free again while the blocking job still runs.
    if (job_running.wait() && !release_job.is_set()) second_task_ran.set();
  });

  EXPECT_TRUE(first_task_returned.wait());
  EXPECT_TRUE(second_task_ran.wait());
  EXPECT_FALSE(continuation_ran.is_set());
  release_job.set();
  EXPECT_TRUE(continuation_ran.wait());
}

}  // namespace

namespace {

// Shutting down: work one pool hands the other while both drain still runs,
// and anything handed to a pool after it has shut down is refused, never run
// on a pool that is gone.
TEST(PoolShutdown, DrainBothThenRefuseSubmissions) {
  std::atomic<int> ran{0};
  std::atomic<int> refused{0};
  rt::WorkerPool workers(2);
  rt::BlockingPool blocking(4, 200ms);
  // A blocking job whose continuation goes to the workers, whose task goes
  // back to the blocking pool.
  ASSERT_TRUE(blocking.submit([&] {
    std::this_thread::sleep_for(50ms);
    (void)workers.spawn([&] {
      ++ran;
      (void)blocking.submit([&] { ++ran; });
    });
  }));
  for (;;) {
    workers.wait_idle();
    blocking.wait_idle();
    if (workers.idle() && blocking.idle()) break;
  }
  EXPECT_EQ(ran.load(), 2);
  workers.shutdown();
  blocking.shutdown();
  workers.shutdown();  // idempotent
  EXPECT_FALSE(workers.spawn([&] { ++ran; }));
  EXPECT_FALSE(blocking.submit([&] { ++ran; }));
  EXPECT_FALSE((blocking.spawn_blocking<int>([] { return 1; }, [&](std::optional<int>) { ++ran; })));
  // A refused task is destroyed at once, not kept.
  auto held = std::make_shared<int>(0);
  EXPECT_FALSE(workers.spawn([held] {}));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(ran.load(), 2);
  (void)refused;
}

// While a pool finishes its queue during shutdown, its own tasks may still
// add work, which runs.
TEST(PoolShutdown, TasksSpawnedWhileFinishingStillRun) {
  std::atomic<int> ran{0};
  {
    rt::WorkerPool workers(1);
    ASSERT_TRUE(workers.spawn([&] {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(workers.spawn([&] { ++ran; }));
    }));
    workers.shutdown();
    EXPECT_EQ(ran.load(), 1);
  }
  {
    rt::BlockingPool blocking(2, 100ms);
    ASSERT_TRUE(blocking.submit([&] {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(blocking.submit([&] { ++ran; }));
    }));
    blocking.shutdown();
    EXPECT_EQ(ran.load(), 2);
  }
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// When the event loop has ended, running work is waited for only until a
// deadline. Each bounded wait answers at once when there is no work, comes
// back at the deadline (not before, not long after) while work still runs,
// and as soon as the work ends when it ends first.
TEST(PoolShutdown, BoundedWaitsEndAtTheDeadlineOrWithTheWork) {
  Signal release;
  Signal started;
  rt::WorkerPool workers(2);
  rt::BlockingPool blocking(4, 200ms);
  const auto past = Clock::now() - 1s;
  EXPECT_TRUE(workers.wait_idle_until(past));
  EXPECT_TRUE(blocking.wait_idle_until(past));
  EXPECT_TRUE(rt::wait_both_idle(workers, blocking, past));

  struct Case {
    const char* what;
    std::function<bool(Clock::time_point)> wait;
  };
  const Case cases[] = {
      {"the worker pool", [&](Clock::time_point d) { return workers.wait_idle_until(d); }},
      {"the blocking pool", [&](Clock::time_point d) { return blocking.wait_idle_until(d); }},
      {"both pools", [&](Clock::time_point d) { return rt::wait_both_idle(workers, blocking, d); }},
  };
  const auto stuck = [&] {
    started.set();
    release.wait();
  };
  ASSERT_TRUE(workers.spawn(stuck));
  ASSERT_TRUE(blocking.submit(stuck));
  ASSERT_TRUE(started.wait());
  for (const auto& c : cases) {
    const auto start = Clock::now();
    EXPECT_FALSE(c.wait(start + 150ms)) << c.what;
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 150ms) << c.what;
    EXPECT_LT(took, kPatience / 2) << c.what;
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release.set();
  });
  const auto start = Clock::now();
  EXPECT_TRUE(rt::wait_both_idle(workers, blocking, start + kPatience));
  EXPECT_LT(Clock::now() - start, kPatience / 2) << "came back at the deadline, not with the work";
  EXPECT_TRUE(workers.idle() && blocking.idle());
  releaser.join();
}

// Work handed from one pool to the other is waited for as well; work that
// keeps moving between them does not stretch the deadline.
TEST(PoolShutdown, BothPoolsAreWaitedForAcrossHandOffs) {
  std::atomic<int> steps{0};
  std::atomic<bool> stop{false};
  std::function<void(int)> step;
  std::function<void(bool)> bounce;
  rt::WorkerPool workers(1);
  rt::BlockingPool blocking(4, 200ms);

  // blocking -> workers -> blocking -> workers, each step 30 ms.
  step = [&](int left) {
    std::this_thread::sleep_for(30ms);
    ++steps;
    if (left == 0) return;
    if (left % 2 == 1)
      (void)workers.spawn([&, left] { step(left - 1); });
    else
      (void)blocking.submit([&, left] { step(left - 1); });
  };
  ASSERT_TRUE(blocking.submit([&] { step(3); }));
  EXPECT_TRUE(rt::wait_both_idle(workers, blocking, Clock::now() + kPatience));
  EXPECT_EQ(steps.load(), 4);

  // A ping-pong without end, until told to stop.
  bounce = [&](bool to_workers) {
    std::this_thread::sleep_for(5ms);
    if (stop) return;
    if (to_workers)
      (void)workers.spawn([&] { bounce(false); });
    else
      (void)blocking.submit([&] { bounce(true); });
  };
  ASSERT_TRUE(blocking.submit([&] { bounce(true); }));
  const auto start = Clock::now();
  EXPECT_FALSE(rt::wait_both_idle(workers, blocking, start + 200ms));
  EXPECT_LT(Clock::now() - start, kPatience / 2);
  stop = true;
  EXPECT_TRUE(rt::wait_both_idle(workers, blocking, Clock::now() + kPatience));
}

}  // namespace
