#pragma once
// How a program's start meets a failure of the moment: the database or its
// pooler not up yet or restarting, a deadlock, a lock that another copy's
// live requests held past the start's short wait (55P03): whatever
// failed_for_the_moment takes as passing with time. It waits a moment
// and tries again, for up to two minutes, saying so in the log, rather than
// ending the program. Blocking.

#include "zizo/platform/log.hpp"
#include "zizo/server/db/error.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <type_traits>

namespace zizo::server::db {

// `attempt()`, a std::expected<T, DbError>, until it succeeds, fails for
// another reason, or has failed for two minutes; its last outcome.
template <class Attempt>
std::invoke_result_t<Attempt&> retry_at_start(std::string_view label, Attempt&& attempt) {
  const auto began = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause{100};
  for (;;) {
    auto done = attempt();
    if (done || !failed_for_the_moment(done.error()) ||
        std::chrono::steady_clock::now() - began > std::chrono::minutes(2))
      return done;
    log::warn("zizo_server::db", "start: {} failed for the moment ({} {}); trying again", label, done.error().sqlstate,
              done.error().text());
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace zizo::server::db
