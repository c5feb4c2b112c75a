#pragma once
// How a program's start meets a failure of the moment: the database or its
// pooler not up yet or restarting, a login it refuses, a deadlock, a lock
// that another copy's live requests held past the start's short wait
// (55P03): whatever failed_for_the_moment takes as passing with time. It
// waits a moment and tries again, saying so in the log and to the program
// (start_wait.hpp), rather than ending the program: for up to two minutes
// while the database does not answer or refuses the login, and for as long
// as live traffic keeps the start from its locks, which passes when that
// traffic lets go. A refused login is tried as long as a database that does
// not answer: a password being changed, or a pooler's list of logins not yet
// read again, mends itself in that time, and a copy that ended at once would
// only be started again by its supervisor, refused the same way, until the
// supervisor gave up on it. Blocking.

#include "zizo/platform/log.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/start_wait.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>

namespace zizo::server::db {

// Live requests hold what the start needs: a lock not had within the start's
// short wait, or a deadlock or serialization failure with them.
inline bool lost_to_live_traffic(const DbError& error) {
  return error.sqlstate == "55P03" || error.sqlstate == "40P01" || error.sqlstate == "40001";
}

// `attempt()`, a std::expected<T, DbError>, until it succeeds or fails for
// another reason, the database has not answered for two minutes, or the
// program stops; its last outcome.
template <class Attempt>
std::invoke_result_t<Attempt&> retry_at_start(std::string_view label, Attempt&& attempt) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> unanswered_since;
  std::chrono::milliseconds pause{100};
  for (;;) {
    auto done = attempt();
    if (done) {
      set_start_waits_for(StartWaitsFor::Nothing);
      return done;
    }
    const auto& error = done.error();
    if (!failed_for_the_moment(error) || stopped_waiting_at_start()) return done;
    const bool traffic = lost_to_live_traffic(error);
    if (traffic) {
      unanswered_since.reset();
    } else if (!unanswered_since) {
      unanswered_since = Clock::now();
    } else if (Clock::now() - *unanswered_since > std::chrono::minutes(2)) {
      return done;
    }
    log::warn("zizo_server::db", "start: {} failed for the moment ({} {}); trying again", label, error.sqlstate,
              error.text());
    set_start_waits_for(traffic                ? StartWaitsFor::LiveTraffic
                        : login_refused(error) ? StartWaitsFor::LoginRefused
                                               : StartWaitsFor::Database);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace zizo::server::db
