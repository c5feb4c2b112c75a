/*
 * Runs sync rounds for as long as the coroutine lives and, after a failed round, decides whether
 * this PC serves the desks or stands by. Word of the lease from a round moves the times in
 * Takeover, and a good round then only chooses the next pause. A failed round is recorded first;
 * then a PC standing by may take over, while a serving one that heard nothing of its lease may
 * step down. Database and network work goes to the two pools through run_blocking, and the loop
 * awaits each call, so its steps never overlap.
 */
#include "zizo/workstation/sync/loop.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/sync/not_taken.hpp"
#include "zizo/workstation/sync/round.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zizo::workstation::sync {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kLog = "zizo_workstation::sync";

// After a round that left more to do, one that caught up, and one that failed; sync_loop divides
// each by the clock's scale.
constexpr std::chrono::seconds kMorePause{1};
constexpr std::chrono::seconds kIdlePause{15};
constexpr std::chrono::seconds kFailedPause{30};

// A failed read and a key without a value both come out as none, so callers treat either as not
// known.
std::optional<std::string> stored(server::db::Pool& pool, std::string_view key) {
  auto value = sync_state_get(pool, key);
  return value ? *value : std::nullopt;
}

// The serving PC of this clinic that answers LAN discovery, as "{ip}:{port}";
// none when no other PC than this one answers.
asio::awaitable<std::optional<std::string>> serving_elsewhere(server::Runtime& runtime, server::db::Pool& pool) {
  auto& blocking = server::blocking_pool(runtime);
  auto clinic = co_await server::run_blocking(blocking, [&] { return stored(pool, "organization_id"); });
  auto found = co_await discovery::find_serving_workstation(blocking, clinic);
  if (!found) co_return std::nullopt;
  auto own = serve::lan_address();
  bool this_pc = found->address.is_loopback() || (own && found->address.to_string() == *own);
  // The port decides on the same machine: an answer from this PC's address on another port still
  // counts as another workstation.
  if (this_pc && found->answer.port == serve::http_port()) co_return std::nullopt;
  co_return discovery::socket_address_text(found->address, found->answer.port);
}

// Whether the serving workstation serves: its stored address, else the one
// LAN discovery finds, which is stored for the next check. Judged by its
// /health, as when the lease is handed (round.cpp): a PC that listens but
// serves no desks (the cloud refuses it, or it stands by itself) keeps no
// other PC from serving them.
asio::awaitable<bool> holder_answers(server::Runtime& runtime, server::db::Pool& pool) {
  auto& blocking = server::blocking_pool(runtime);
  auto& slow = server::slow_pool(runtime);
  auto holder = co_await server::run_blocking(blocking, [&] { return stored(pool, "holder_lan"); });
  // The stored address is tried first, so discovery runs only when there is none or it does not
  // answer as healthy.
  if (holder && co_await server::run_blocking(slow, [&] { return discovery::peer_healthy(*holder); })) co_return true;
  auto found = co_await serving_elsewhere(runtime, pool);
  if (!found) co_return false;
  // Stored before its health is known. The result is dropped: a failed write only means that the
  // next check cannot start from this address.
  co_await server::run_blocking(blocking, [&] { (void)sync_state_set(pool, "holder_lan", *found); });
  co_return co_await server::run_blocking(slow, [&] { return discovery::peer_healthy(*found); });
}

}  // namespace

void record_failed_round(server::db::Pool& pool, serve::SyncStatus& status, const StepFailure& failure) {
  auto text = failure.text();
  log::warn(kLog, "sync: {}", text);
  // The flag outlives this round: not_taken() reads it back and gives kRevokedSentence as the
  // reason.
  if (token_refused(failure)) (void)sync_state_set(pool, kRevoked, "1");
  std::lock_guard lock(status.mutex);
  status.now.last_error = std::move(text);
}

// Both silences must have lasted the whole lapse, so the later answer counts: with the cloud last
// heard at 0 and the holder at 10, takeover is due at 10 plus kLeaseLapse.
bool take_over_due(const Takeover& timers, SyncClock::Monotonic now) {
  return now - timers.cloud >= kLeaseLapse && now - timers.holder >= kLeaseLapse;
}

// The order matters: a lease confirmed within the lapse wins over everything else. With a lapse of
// L, yours at 0 and cloud at 0.5 L, a check at 1.2 L gives stand_by: the lease is 1.2 L old, but
// the cloud spoke 0.7 L ago. At 1.5 L the cloud is silent too, and it gives look.
LeaseCheck serving_check(const Takeover& timers, SyncClock::Monotonic now) {
  if (now - timers.yours < kLeaseLapse) return LeaseCheck::keep;
  if (now - timers.cloud < kLeaseLapse) return LeaseCheck::stand_by;
  return LeaseCheck::look;
}

// The frame holds its own shares of the pool and status across every suspension; the runtime is
// only referenced and must outlive the loop.
asio::awaitable<void> sync_loop(server::Runtime& runtime, std::shared_ptr<server::db::Pool> pool,
                                std::shared_ptr<serve::SyncStatus> status, RoleSignal::Writer role, SyncClock clock) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = [&](std::chrono::seconds wait) -> asio::awaitable<void> {
    // A scale of 10 turns the 30 second pause into 3 seconds.
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait / clock.scale));
    co_await timer.async_wait(asio::use_awaitable);
  };
  auto& slow = server::slow_pool(runtime);
  auto& blocking = server::blocking_pool(runtime);
  auto start = clock.monotonic();
  // All three start at the present, so a PC just started neither takes over nor steps down before
  // a full lapse has gone by.
  Takeover timers{start, start, start};
  while (true) {
    auto round = co_await server::run_blocking(slow, [&] { return run_round(*pool, *status, role, clock); });
    auto now = clock.monotonic();
    if (round.yours) {
      // Any word of the lease shows that the cloud answered, even when the round failed later;
      // only a lease that is this PC's moves `yours` as well.
      timers.cloud = now;
      if (*round.yours) timers.yours = now;
    }
    if (round.more) {
      co_await pause(*round.more ? kMorePause : kIdlePause);
      continue;
    }
    co_await server::run_blocking(blocking, [&] { record_failed_round(*pool, *status, round.more.error()); });
    // Read after the round, which was given the same writer and may have changed the role.
    auto current = role.reader().read();
    if (current.standby) {
      // The clock is read again here and below because the health checks and discovery take time
      // of their own.
      if (co_await holder_answers(runtime, *pool)) timers.holder = clock.monotonic();
      // A PC the cloud takes nothing from never serves, whoever answers.
      if (!current.not_taken && take_over_due(timers, clock.monotonic())) {
        log::warn(kLog, "neither the cloud nor the serving workstation answers: serving the desks");
        co_await server::run_blocking(blocking, [&] { set_role(*pool, *status, role, false); });
        // Without this, the next failed round could find the old lease time lapsed and go looking
        // for another PC at once; now serving_check keeps the role for a full lapse.
        timers.yours = clock.monotonic();
      }
    } else if (!round.yours) {
      auto check = serving_check(timers, clock.monotonic());
      bool stand_by = check == LeaseCheck::stand_by;
      // Any other PC that discovery finds is enough to step down; unlike in holder_answers, its
      // health is not asked here.
      if (check == LeaseCheck::look) stand_by = (co_await serving_elsewhere(runtime, *pool)).has_value();
      if (stand_by) co_await server::run_blocking(blocking, [&] { set_role(*pool, *status, role, true); });
    }
    co_await pause(kFailedPause);
  }
}

}  // namespace zizo::workstation::sync
