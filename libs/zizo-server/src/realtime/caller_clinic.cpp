/*
 * Turns a token into the clinic its caller belongs to and the moment that answer stops holding.
 * The blocking part checks the token first, then asks the database as the caller, inside a
 * transaction that is rolled back. The coroutine version runs that part on the blocking pool, so
 * no I/O thread waits for the database. Each failure comes back as a `Refused`, which tells an
 * expired token and ended help apart from everything else.
 */
#include "zizo/server/realtime/caller_clinic.hpp"

#include "zizo/server/desk/help.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"

#include <cmath>
#include <limits>

namespace zizo::server::realtime {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kClinicOfCaller = "select public.get_my_org_id()::text";

// The first moment the check refuses the token: it compares whole seconds
// of now with `exp`, so a fractional `exp` holds until the next whole second.
Clock::time_point expires_at(double exp) {
  // An `exp` of 100.5 gives second 101, while a whole 100 stays 100.
  return Clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(std::ceil(exp))));
}

std::int64_t unix_seconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// A refused token that would pass but for its time.
Refused refusal(const AppState& state, std::string_view token, Clock::time_point now) {
  // With the earliest possible time as now, no `exp` can lie in the past, so a pass here means
  // that time alone failed the first check.
  auto timeless = tokens::verify_jwt(state.signing_secret, token, std::numeric_limits<std::int64_t>::min());
  auto exp = timeless ? tokens::token_expiry(*timeless) : std::nullopt;
  if (!exp) return Refused{};
  // With now at 160 and `exp` at 100.5, the fraction is cut and the result is 60; the floor of 0
  // keeps a negative age out of the client's message.
  return Refused{.why = Refusal::Expired,
                 .expired_for = std::max<std::int64_t>(0, unix_seconds(now) - static_cast<std::int64_t>(*exp))};
}

}  // namespace

// Blocks on the database for an "authenticated" caller. Only that role and "service_role" get
// through, and the latter returns early with no clinic, needing neither pool nor query.
std::expected<CallerClinic, Refused> lookup_caller_clinic(const AppState& state, std::string_view token,
                                                          Clock::time_point now) {
  auto claims = tokens::verify_jwt(state.signing_secret, token, unix_seconds(now));
  if (!claims) return std::unexpected(refusal(state, token, now));
  if (!claims->get_if<api::json::Object>()) return std::unexpected(Refused{});
  const auto* role_value = claims->find("role");
  const auto* role = role_value ? role_value->get_if<std::string>() : nullptr;
  auto exp = tokens::token_expiry(*claims);
  if (!role || !exp) return std::unexpected(Refused{});
  // `role` points into `claims`, so the string has to be copied before the claims are moved; the
  // order inside the braces ensures that, and `role` must not be used afterwards.
  CallerClinic found{.caller = Caller{*role, std::move(*claims)}, .clinic = std::nullopt, .until = expires_at(*exp)};
  if (found.caller.role == "service_role") return found;
  if (found.caller.role != "authenticated" || !state.pool) return std::unexpected(Refused{});

  auto tx = begin_as(*state.pool, found.caller);
  if (!tx) return std::unexpected(Refused{});
  auto rows = tx->query(kClinicOfCaller);
  if (!rows || rows->rows() != 1) return std::unexpected(Refused{});
  // A null clinic is not a refusal: the caller is known but `clinic` stays empty, and users of the
  // result have to test for it.
  if (!rows->is_null(0, 0)) found.clinic = std::string(rows->row(0).text(0));
  // Help has three outcomes: a failed look refuses without a special reason, no time left refuses
  // as `HelpEnded`, and time left can only shorten `until`. A token good for 60 minutes with 10
  // minutes of help left holds for 10.
  if (auto help = help_claim(found.caller)) {
    auto left = desk::help_admits(*tx, *help);
    if (!left) return std::unexpected(Refused{});
    if (!*left) return std::unexpected(Refused{.why = Refusal::HelpEnded});
    found.until = std::min(found.until, now + **left);
    found.help = std::move(*help);
  }
  // Never committed: the lookup cannot change anything.
  tx->rollback();
  return found;
}

boost::asio::awaitable<std::expected<CallerClinic, Refused>> caller_clinic(const AppState& state, std::string token) {
  auto now = Clock::now();
  // Without its pools the state has nowhere to wait for the database but an I/O thread.
  if (!state.runtime) co_return std::unexpected(Refused{});
  // The lambda borrows `state` and `token`. The token lives in this coroutine's frame until the
  // wait is over, but the caller must keep the state alive that long.
  co_return co_await run_blocking(blocking_pool(*state.runtime),
                                  [&state, &token, now] { return lookup_caller_clinic(state, token, now); });
}

// The key under which sockets are counted per user. The prefix keeps a user's id from matching a
// role's name, and callers without a `sub` share one count per role.
std::string socket_holder(const CallerClinic& caller) {
  if (auto sub = claim_sub(caller.caller)) return "user " + *sub;
  return "role " + caller.caller.role;
}

}  // namespace zizo::server::realtime
