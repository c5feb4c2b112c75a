/*
 * Runs posted jobs on a small pool of threads that starts with the first accepted post. Posters
 * and workers share one queue under one mutex; a worker takes the oldest job and runs it with the
 * lock released. Destruction drops the jobs still waiting and then waits for the running ones to
 * end.
 */
#include "zizo/server/auth/mail_outbox.hpp"

#include "zizo/platform/log.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zizo::server::auth {

struct MailOutbox::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  std::size_t running = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      ready.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (stopping) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      ++running;
      // Posting and the other workers go on while the job runs. The lock is taken back before the
      // counter and the queue are touched again.
      lock.unlock();
      try {
        job();
      } catch (const std::exception& failure) {
        log::error("zizo_server::auth::mail", "a mail job threw: {}", failure.what());
      } catch (...) {
        log::error("zizo_server::auth::mail", "a mail job threw an exception of unknown type");
      }
      lock.lock();
      --running;
    }
  }
};

MailOutbox::MailOutbox() : queue_(std::make_unique<Queue>()) {}

MailOutbox::~MailOutbox() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->jobs.clear();
  }
  // Each idle worker has to wake and see stopping, or join would wait for ever.
  queue_->ready.notify_all();
  for (auto& thread : queue_->threads) thread.join();
}

bool MailOutbox::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    // Running jobs count towards kMaxJobs too. At the limit the job is refused at once and the
    // caller learns it from false.
    if (queue_->stopping || queue_->jobs.size() + queue_->running >= kMaxJobs) return false;
    queue_->jobs.push_back(std::move(job));
    if (queue_->threads.empty())
      for (std::size_t i = 0; i < kThreads; ++i)
        queue_->threads.emplace_back([queue = queue_.get()] { queue->work(); });
  }
  queue_->ready.notify_one();
  return true;
}

}  // namespace zizo::server::auth
