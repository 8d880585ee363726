// Worker pool for asynchronous command bodies and a blocking pool (grows on
// demand, idle threads retire) for blocking jobs. A blocking job's completion
// calls its continuation on the blocking thread; no worker waits for it.
//
// A task or job that throws is caught: one line goes to standard error and the
// thread carries on. Never run a blocking call on a worker: hand it to the
// blocking pool with spawn_blocking and let the continuation answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rt {

class BlockingPool;
class WorkerPool;

using Deadline = std::chrono::steady_clock::time_point;

// Waits until neither pool has work, also work that one hands the other on
// the way, or until `deadline`. True when both were found idle together (no
// task or job queued, running, or finished while they were looked at); false
// when the deadline came first, with the work left running.
bool wait_both_idle(WorkerPool& workers, BlockingPool& blocking, Deadline deadline);

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);  // 0 is taken as 1
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // FIFO. False, and the task is destroyed unrun, once the pool is shut down
  // (an empty function is ignored and also answers false).
  bool spawn(std::function<void()> task);

  // Waits until no task is queued or running (tasks may still be spawned
  // meanwhile; they are waited for too).
  void wait_idle();
  // The same, but only until `deadline`: true when idle, false when a task
  // was still queued or running then.
  bool wait_idle_until(Deadline deadline);
  bool idle() const;  // nothing queued or running at this moment
  // Refuses new tasks, finishes the queued ones (also those they spawn on the
  // way), then joins. Idempotent.
  void shutdown();

  std::size_t thread_count() const;

 private:
  friend bool wait_both_idle(WorkerPool&, BlockingPool&, Deadline);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Below max_threads a submitted job never waits: an idle thread takes it or a
// new thread starts. At the cap jobs queue in FIFO order. A thread idle for the
// idle time retires.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512, int idle_seconds = 10);
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle);  // max_threads 0 is taken as 1
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // False, and the job is destroyed unrun, once the pool is shut down (an
  // empty function is ignored and also answers false).
  bool submit(std::function<void()> job);

  // Waits until no job is queued or running.
  void wait_idle();
  // The same, but only until `deadline`: true when idle, false when a job was
  // still queued or running then.
  bool wait_idle_until(Deadline deadline);
  bool idle() const;  // nothing queued or running at this moment
  // Refuses new jobs, runs every submitted one to its end, then joins. Idempotent.
  void shutdown();

  std::size_t thread_count() const;  // threads alive, busy or idle
  std::size_t idle_count() const;    // threads waiting for a job

  // Runs `job` on a blocking thread, then `done` on that thread with its value,
  // or with nullopt when the job failed to complete (it threw).
  // False when the pool is shut down (neither runs).
  template <class T>
  bool spawn_blocking(std::function<T()> job, std::function<void(std::optional<T>)> done) {
    return submit([job = std::move(job), done = std::move(done)]() mutable {
      std::optional<T> value;
      try {
        value.emplace(job());
      } catch (...) {
      }
      done(std::move(value));
    });
  }

 private:
  friend bool wait_both_idle(WorkerPool&, BlockingPool&, Deadline);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rt
