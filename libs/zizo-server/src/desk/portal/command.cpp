/*
 * Runs one portal command from start to end. It opens the portal's transaction, gathers what the
 * arms share into a frame, lets the command's type pick the arm, commits, and then runs what the
 * arm left for after the commit. The arm's answer is returned last, so a failed commit replaces
 * even a successful answer with an error.
 */
#include "commands.hpp"
#include "portal.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/platform/ascii.hpp"
#include "zizo/server/desk/portal/client_address.hpp"
#include "zizo/server/desk/portal/transaction.hpp"
#include "zizo/server/http/client_address.hpp"
#include "zizo/server/state.hpp"

#include <chrono>

namespace zizo::server::desk {
namespace {

using api::desk::portal::PortalReply;

// A missing header and one that fails ascii::visible both give nullopt, so an arm cannot tell them
// apart.
std::optional<std::string> plain_user_agent(const http::Headers& headers) {
  auto agent = headers.get("user-agent");
  if (!agent || !ascii::visible(*agent)) return std::nullopt;
  return std::string(*agent);
}

std::int64_t unix_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// One overload for each command, chosen by std::visit. A new alternative in the variant needs its
// own overload here, or the visit does not compile.
struct Arms {
  portal::PortalCommandFrame& frame;
  auto operator()(const portal::command::SendCode& c) { return portal::send_code(frame, c); }
  auto operator()(const portal::command::VerifyCode& c) { return portal::verify_code(frame, c); }
  auto operator()(const portal::command::Unlock& c) { return portal::unlock(frame, c); }
  auto operator()(const portal::command::Find& c) { return portal::find(frame, c); }
  auto operator()(const portal::command::OpenLink& c) { return portal::open_link(frame, c); }
  auto operator()(const portal::command::WaStart& c) { return portal::wa_start(frame, c); }
};

}  // namespace

db::Param portal::timestamp_param(std::int64_t unix_ms) {
  return db::timestamptz(
      api::utc_millis_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms))));
}

std::expected<PortalReply, ApiError> run(PortalContext& ctx, const api::desk::portal::PortalCommand& command) {
  auto tx = portal::portal_service_tx(ctx.state);
  if (!tx) return std::unexpected(std::move(tx.error()));
  const auto& config = ctx.state.config;
  // The clock is read once, so an arm that uses now_ms several times works with a single instant.
  // after_commit starts empty and is the arm's to set.
  portal::PortalCommandFrame frame{
      *tx, ctx.state, portal::client_address_hash(http::client_address(ctx.peer, ctx.headers, config.trusted_proxies)),
      plain_user_agent(ctx.headers), unix_ms(config.clock())};
  auto answered = std::visit(Arms{frame}, static_cast<const api::desk::portal::PortalCommand::variant&>(command));
  // Refusals are committed too: the attempt an arm counted before refusing
  // is what keeps the next guess out.
  if (auto committed = tx->commit(); !committed) return std::unexpected(desk_internal_error(committed.error()));
  // This depends on whether the arm set it, not on what the arm answered, so it is reached after a
  // refusal too. A failed commit returns before it.
  if (frame.after_commit) frame.after_commit();
  return answered;
}

}  // namespace zizo::server::desk
