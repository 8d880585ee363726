// Worker pool (fixed threads, FIFO) and blocking pool (grows on demand, idle
// threads retire).
#include "runtime/pools.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rt {

namespace {

// Runs one task; a throw becomes one line on standard error.
void run_guarded(std::function<void()>& task, const char* what) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed: unknown exception\n", what);
  }
}

// The state and waits both pools share: nothing queued, nothing running.
template <class Impl>
bool at_rest(const Impl& impl) {  // the caller holds the pool's mutex
  return impl.queue.empty() && impl.running == 0;
}

template <class Impl>
bool is_at_rest(Impl& impl) {
  std::lock_guard lock(impl.mutex);
  return at_rest(impl);
}

template <class Impl>
void wait_at_rest(Impl& impl) {
  std::unique_lock lock(impl.mutex);
  impl.quiet.wait(lock, [&] { return at_rest(impl); });
}

template <class Impl>
bool wait_at_rest_until(Impl& impl, Deadline deadline) {
  std::unique_lock lock(impl.mutex);
  return impl.quiet.wait_until(lock, deadline, [&] { return at_rest(impl); });
}

}  // namespace

// ---------------------------------------------------------------------------
// WorkerPool

struct WorkerPool::Impl {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable quiet;  // nothing queued, nothing running
  std::deque<std::function<void()>> queue;
  std::size_t running = 0;
  std::uint64_t finished = 0;  // tasks that have ended, ever
  std::size_t alive = 0;  // threads that have not left loop()
  bool stopping = false;
  bool joined = false;
  std::vector<std::thread> threads;

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) {  // stopping and drained
        --alive;
        return;
      }
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      run_guarded(task, "worker task");
      task = nullptr;  // destroy captures outside the lock
      lock.lock();
      ++finished;
      if (--running == 0 && queue.empty()) quiet.notify_all();
    }
  }
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  impl_->alive = threads;
  impl_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->loop(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->joined) return;
    impl_->joined = true;
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->threads) t.join();
}

bool WorkerPool::idle() const { return is_at_rest(*impl_); }

void WorkerPool::wait_idle() { wait_at_rest(*impl_); }

bool WorkerPool::wait_idle_until(Deadline deadline) { return wait_at_rest_until(*impl_, deadline); }

bool WorkerPool::spawn(std::function<void()> task) {
  if (!task) return false;
  {
    std::lock_guard lock(impl_->mutex);
    // Refused once shut down, except from the pool's own tasks while it
    // finishes: their work is part of what it finishes.
    if (impl_->stopping && impl_->alive == 0) return false;
    impl_->queue.push_back(std::move(task));
  }
  impl_->wake.notify_one();
  return true;
}

std::size_t WorkerPool::thread_count() const { return impl_->threads.size(); }

// ---------------------------------------------------------------------------
// BlockingPool

struct BlockingPool::Impl {
  std::size_t max_threads = 1;
  std::chrono::milliseconds idle{0};

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable gone;  // a thread retired
  std::condition_variable quiet;  // nothing queued, nothing running
  std::deque<std::function<void()>> queue;
  std::size_t idle_threads = 0;  // threads waiting in loop()
  std::size_t running = 0;
  std::uint64_t finished = 0;  // jobs that have ended, ever
  bool stopping = false;
  bool joined = false;
  std::unordered_map<std::thread::id, std::thread> threads;  // alive
  std::vector<std::thread> retired;                          // ended or ending, to be joined

  // Starts a thread; the caller holds the lock, so the thread finds itself in
  // `threads` when it first takes the lock.
  void start_thread() {
    std::thread t([this] { loop(); });
    auto id = t.get_id();
    threads.emplace(id, std::move(t));
  }

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle_threads;
      bool woken = wake.wait_for(lock, idle, [&] { return stopping || !queue.empty(); });
      --idle_threads;
      if (queue.empty() && (stopping || !woken)) break;  // done, or idle too long
      std::function<void()> job = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      run_guarded(job, "blocking job");
      job = nullptr;
      lock.lock();
      ++finished;
      if (--running == 0 && queue.empty()) quiet.notify_all();
    }
    // Hand our own handle over for joining; nothing touches `this` after the
    // lock is released, and whoever joins us waits for that.
    auto self = threads.find(std::this_thread::get_id());
    retired.push_back(std::move(self->second));
    threads.erase(self);
    gone.notify_all();
  }

  std::vector<std::thread> take_retired() {
    std::vector<std::thread> out;
    out.swap(retired);
    return out;
  }
};

BlockingPool::BlockingPool(std::size_t max_threads, int idle_seconds)
    : BlockingPool(max_threads, std::chrono::seconds(idle_seconds < 0 ? 0 : idle_seconds)) {}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle)
    : impl_(std::make_unique<Impl>()) {
  impl_->max_threads = max_threads == 0 ? 1 : max_threads;
  impl_->idle = idle < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : idle;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::idle() const { return is_at_rest(*impl_); }

void BlockingPool::wait_idle() { wait_at_rest(*impl_); }

bool BlockingPool::wait_idle_until(Deadline deadline) { return wait_at_rest_until(*impl_, deadline); }

void BlockingPool::shutdown() {
  std::vector<std::thread> joinable;
  {
    std::unique_lock lock(impl_->mutex);
    if (impl_->joined) return;
    impl_->joined = true;
    impl_->stopping = true;
    impl_->wake.notify_all();
    // Threads leave once the queue is drained (jobs may still submit more).
    impl_->gone.wait(lock, [&] { return impl_->threads.empty(); });
    joinable = impl_->take_retired();
  }
  for (std::thread& t : joinable) t.join();
}

bool BlockingPool::submit(std::function<void()> job) {
  if (!job) return false;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(impl_->mutex);
    // Once shut down, refused; while it finishes, its own jobs may still add
    // work (a thread is started for it as usual).
    if (impl_->stopping && impl_->threads.empty()) return false;
    impl_->queue.push_back(std::move(job));
    // Every queued job needs a thread of its own unless the cap is reached.
    if (impl_->queue.size() > impl_->idle_threads && impl_->threads.size() < impl_->max_threads)
      impl_->start_thread();
    else
      impl_->wake.notify_one();
    finished = impl_->take_retired();
  }
  for (std::thread& t : finished) t.join();
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle_threads;
}

// ---------------------------------------------------------------------------
// Both pools

namespace {

struct Look {
  bool idle = false;
  std::uint64_t finished = 0;
  bool operator==(const Look&) const = default;
};

template <class Impl>
Look look_at(Impl& impl) {
  std::lock_guard lock(impl.mutex);
  return {at_rest(impl), impl.finished};
}

}  // namespace

// Work moves between the pools only from a task or job that is running, and
// it is handed over before the sender ends. So when two looks at both pools
// in a row find them idle and nothing finished in between, nothing was in
// flight from one to the other while they were looked at.
bool wait_both_idle(WorkerPool& workers, BlockingPool& blocking, Deadline deadline) {
  for (;;) {
    if (!workers.wait_idle_until(deadline) || !blocking.wait_idle_until(deadline)) return false;
    const Look w = look_at(*workers.impl_);
    const Look b = look_at(*blocking.impl_);
    if (w.idle && b.idle && look_at(*workers.impl_) == w && look_at(*blocking.impl_) == b) return true;
  }
}

}  // namespace rt
