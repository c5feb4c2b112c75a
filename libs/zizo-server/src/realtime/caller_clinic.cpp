#include "zizo/server/realtime/caller_clinic.hpp"

#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::realtime {
namespace {

constexpr std::string_view kClinicOfCaller = "select public.get_my_org_id()::text";

}  // namespace

std::expected<CallerClinic, Refused> lookup_caller_clinic(const AppState& state, std::string_view token,
                                                          std::int64_t now) {
  auto claims = tokens::verify_jwt(state.signing_secret, token, now);
  if (!claims || !claims->get_if<api::json::Object>()) return std::unexpected(Refused{});
  const auto* role_value = claims->find("role");
  const auto* role = role_value ? role_value->get_if<std::string>() : nullptr;
  if (!role) return std::unexpected(Refused{});
  CallerClinic found{.caller = Caller{*role, std::move(*claims)}, .clinic = std::nullopt};
  if (found.caller.role == "service_role") return found;
  if (found.caller.role != "authenticated" || !state.pool) return std::unexpected(Refused{});

  auto tx = begin_as(*state.pool, found.caller);
  if (!tx) return std::unexpected(Refused{});
  auto rows = tx->query(kClinicOfCaller);
  if (!rows || rows->rows() != 1) return std::unexpected(Refused{});
  if (!rows->is_null(0, 0)) found.clinic = std::string(rows->row(0).text(0));
  // Never committed: the lookup cannot change anything.
  tx->rollback();
  return found;
}

boost::asio::awaitable<std::expected<CallerClinic, Refused>> caller_clinic(const AppState& state, std::string token) {
  auto now = tokens::unix_now();
  // Without its pools the state has nowhere to wait for the database but an I/O thread.
  if (!state.runtime) co_return std::unexpected(Refused{});
  co_return co_await run_blocking(blocking_pool(*state.runtime),
                                  [&state, &token, now] { return lookup_caller_clinic(state, token, now); });
}

}  // namespace zizo::server::realtime
