#pragma once
// The threads that post mail to the e-mail service. Each post is an HTTPS
// exchange of up to 20 seconds, so it runs on a few threads of its own, apart
// from the database's blocking pool, and nothing ever waits for it. The queue
// is bounded: a flood of mail drops mail rather than memory or threads.

#include <cstddef>
#include <functional>
#include <memory>

namespace zizo::server::auth {

class MailOutbox {
 public:
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kMaxJobs = 256;  // waiting or running

  MailOutbox();
  // Drops the jobs not begun and waits for the running ones.
  ~MailOutbox();
  MailOutbox(const MailOutbox&) = delete;
  MailOutbox& operator=(const MailOutbox&) = delete;

  // Queues the job; false, with the job dropped, when kMaxJobs are already
  // queued or running. The threads start with the first job. A job that throws
  // is logged.
  bool post(std::function<void()> job);

 private:
  struct Queue;
  std::unique_ptr<Queue> queue_;
};

}  // namespace zizo::server::auth
