/*
 * Serves the WhatsApp webhook: a GET echoes the challenge once the verify token matches, a POST
 * carries messages into the sign-in steps. A POST passes the signature check, the JSON parse and
 * the pool check in that order, then its messages are handled one after another. Each is tried as
 * a button reply first and as text second, and an outgoing message is sent only after its database
 * work is done. One failed message turns the final answer into a request to deliver again.
 */
#include "webhook.hpp"

#include "../settings.hpp"
#include "hook.hpp"
#include "payload.hpp"
#include "signature.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/edge/wire.hpp"
#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/query.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/state.hpp"

#include <array>

namespace zizo::server::desk::portal::wa {
namespace {

constexpr std::string_view kWebhookLog = "zizo_server::desk::portal::wa::webhook";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

http::Response plain(std::uint16_t status, std::string_view text) {
  return http::text_response(status, std::string(text), kPlain);
}

struct HubQuery {
  std::optional<std::string> mode;
  std::optional<std::string> verify_token;
  std::optional<std::string> challenge;
};

// The three members, form-encoded; others are passed over. A member given
// twice is refused, like one that is not UTF-8.
std::expected<HubQuery, std::string> read_hub_query(std::string_view query) {
  HubQuery hub;
  // The slots point into hub, so storing through them fills the result directly.
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 3> members{
      {{"hub.mode", &hub.mode}, {"hub.verify_token", &hub.verify_token}, {"hub.challenge", &hub.challenge}}};
  for (auto& [name, value] : http::query_members(query)) {
    for (auto [wanted, slot] : members) {
      if (name != wanted) continue;
      // A filled slot means the name came before, even if its value was empty.
      if (*slot) return std::unexpected("duplicate field `" + name + "`");
      if (!api::unicode::valid_utf8(value)) return std::unexpected(std::string("a member is not UTF-8 text"));
      *slot = std::move(value);
    }
  }
  return hub;
}

// One message's database work: a reply to the question, else a text that
// may carry a code.
std::expected<std::optional<Outgoing>, ApiError> take_message(const AppState& state, const InboundMessage& message) {
  auto reply = take_sign_in_reply(state, message.from, message.button_id);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The closing message may be absent, and then nothing is sent. Returning here also keeps a
  // dealt-with tap from being read as a text.
  if (reply->answer) return std::move(reply->closing);
  return take_sign_in_text(state, message.from, message.text);
}

// One message through the sign-in steps: the database on the blocking pool,
// the Graph API, which may take its whole limit, on the slow pool.
asio::awaitable<bool> handled(const AppState& state, const InboundMessage& message) {
  // The lambda may refer to the coroutine's own variables because the frame stays suspended until
  // the pool has run it.
  auto taken = co_await run_blocking(blocking_pool(*state.runtime), [&] { return take_message(state, message); });
  if (!taken) co_return false;
  if (!*taken) co_return true;
  const Outgoing& outgoing = **taken;
  bool sent = co_await run_blocking(slow_pool(*state.runtime), [&] { return send_outgoing(state, outgoing); });
  // A closing message that fails to send still counts as handled: the login has already changed,
  // and a second delivery would find it no longer 'asked'.
  if (sent || !outgoing.undelivered_ends) co_return true;
  // An undelivered question would leave the browser waiting for a tap that cannot come, so the
  // login is cancelled. Only if that fails too is a new delivery asked for.
  auto ended = co_await run_blocking(blocking_pool(*state.runtime),
                                     [&] { return end_undelivered(state, *outgoing.undelivered_ends); });
  co_return ended.has_value();
}

asio::awaitable<http::Response> receive_whatsapp_webhook(const AppState& state, const http::Request& request) {
  // The signature covers the bytes as they came, so it is checked before the body is parsed. An
  // unset secret becomes an empty one, which ends in 401.
  if (!verify_hub_signature(env_trimmed("META_APP_SECRET").value_or(""), request.headers, request.body))
    co_return plain(401, "Bad signature");
  auto delivery = api::json::parse(request.body);
  if (!delivery) co_return plain(400, "Bad body");
  // handled dereferences the runtime for its pools, so its absence must be caught before the loop.
  if (!state.runtime) {
    log::error(kWebhookLog, "portal WhatsApp: the server runs without its pools; the delivery is refused");
    co_return plain(503, "Retry required");
  }
  auto platform_number = env_trimmed("OSTREL_WA_PHONE_NUMBER_ID");
  bool retry = false;
  for (const auto& message : inbound_messages(*delivery)) {
    // With no platform number configured every message is skipped and the delivery still gets 200,
    // so no new delivery is asked for.
    if (!platform_number || message.phone_number_id != *platform_number) continue;
    if (co_await handled(state, message)) continue;
    log::error(kWebhookLog, "portal WhatsApp: a sign-in message could not be handled");
    retry = true;
  }
  if (retry) co_return plain(503, "Retry required");
  co_return plain(200, "ok");
}

}  // namespace

http::Response verify_whatsapp_webhook(std::string_view query) {
  auto hub = read_hub_query(query);
  if (!hub) return edge::query_refused(hub.error());
  auto configured = env_trimmed("WHATSAPP_WEBHOOK_VERIFY_TOKEN");
  // The tests for presence come first because the comparisons after them dereference the same
  // optionals.
  if (!hub->mode || !configured || !hub->verify_token || !hub->challenge || *hub->mode != "subscribe" ||
      !same_bytes(*hub->verify_token, *configured))
    return plain(403, "Forbidden");
  return plain(200, *hub->challenge);
}

http::Router webhook_routes(std::shared_ptr<const AppState> state) {
  http::Router routes;
  routes.route(
      "/api/whatsapp/webhook", {"GET"}, [](http::Request& request) { return verify_whatsapp_webhook(request.query()); },
      http::Mode::Inline);
  // The handler shares ownership of the state, which the coroutine itself holds only by reference.
  routes.route("/api/whatsapp/webhook", {"POST"},
               http::coroutine([state](http::Request& request) { return receive_whatsapp_webhook(*state, request); }));
  return routes;
}

}  // namespace zizo::server::desk::portal::wa
