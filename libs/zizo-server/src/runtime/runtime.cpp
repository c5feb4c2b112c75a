#include "zizo/server/runtime_asio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zizo::server {

// One loop run by one thread, for connections.
struct Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};

  // A timer makes the loop's poller and wake-up descriptors now: made by its
  // first connection instead, they could be missing when the process has run
  // out of descriptors, and the loop would throw instead of serving.
  Loop() { asio::steady_timer descriptors_made_now(io); }
};

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<std::size_t> next_loop{0};
  asio::thread_pool blocking;
  asio::thread_pool slow;
  std::vector<std::thread> threads;

  Impl(unsigned blocking_threads, unsigned slow_threads) : blocking(blocking_threads), slow(slow_threads) {}
};

namespace {

constexpr unsigned kDefaultBlockingThreads = 10;
// A few mails and a backup at once; more would only queue at the cloud.
constexpr unsigned kDefaultSlowThreads = 4;

// The cores this process may run on (taskset, a container's cpuset), not all
// of the machine's: more loops than cores only take turns on them.
unsigned cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) {
  unsigned io_threads = options.io_threads ? options.io_threads : cores();
  // As many threads as the API pool has connections: more only queue on the
  // pool's lock and hand connections over through wake-ups, which halved the
  // throughput of database reads in the server benchmark.
  unsigned blocking = options.blocking_threads ? options.blocking_threads : kDefaultBlockingThreads;
  unsigned slow = options.slow_threads ? options.slow_threads : kDefaultSlowThreads;
  impl_ = std::make_unique<Impl>(blocking, slow);
  for (unsigned i = 0; i < io_threads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  // A connection's every step on one thread: on the shared io_context each
  // step woke another thread and freed on one what another had allocated,
  // which cost HTTPS a fifth of its requests in the server benchmark.
  for (unsigned i = 0; i < io_threads; ++i) {
    auto& loop = impl_->loops.emplace_back(std::make_unique<Loop>());
    impl_->threads.emplace_back([io = &loop->io] { io->run(); });
  }
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() {
  impl_->keep.reset();
  impl_->io.stop();
  for (auto& loop : impl_->loops) {
    loop->keep.reset();
    loop->io.stop();
  }
}

void Runtime::join() {
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->blocking.join();
  impl_->slow.join();
}

asio::io_context& io_context(Runtime& runtime) { return runtime.impl().io; }
asio::io_context& connection_loop(Runtime& runtime) {
  auto& impl = runtime.impl();
  return impl.loops[impl.next_loop.fetch_add(1, std::memory_order_relaxed) % impl.loops.size()]->io;
}
asio::thread_pool& blocking_pool(Runtime& runtime) { return runtime.impl().blocking; }
asio::thread_pool& slow_pool(Runtime& runtime) { return runtime.impl().slow; }

}  // namespace zizo::server
