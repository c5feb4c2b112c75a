#pragma once
// The end of the mail a test's requests left on the outbox: a mail that should
// not go has had every chance to, so its absence means something.

#include "zizo/server/auth/mail_outbox.hpp"

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <vector>

namespace zizo::server::auth::test_support {

// Whether every job posted to `outbox` before the call ended within `limit`.
// One job per thread, each waiting until all of them have begun: no thread is
// then still on an earlier job, and the queue hands jobs out in turn.
inline bool outbox_drained(MailOutbox& outbox, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto all_in = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(MailOutbox::kThreads));
  std::vector<std::future<void>> ended;
  for (std::size_t job = 0; job < MailOutbox::kThreads; ++job) {
    auto done = std::make_shared<std::promise<void>>();
    ended.push_back(done->get_future());
    if (!outbox.post([all_in, done] {
          all_in->arrive_and_wait();
          done->set_value();
        })) {
      // A full queue: the jobs posted must not wait for these forever.
      all_in->count_down(static_cast<std::ptrdiff_t>(MailOutbox::kThreads - job));
      return false;
    }
  }
  auto until = std::chrono::steady_clock::now() + limit;
  for (auto& end : ended)
    if (end.wait_until(until) != std::future_status::ready) return false;
  return true;
}

}  // namespace zizo::server::auth::test_support
