#include "zizo/server/realtime/routes.hpp"

#include "zizo/server/http/query.hpp"
#include "zizo/server/http/upgrade.hpp"

#include "changes_session.hpp"
#include "channel_session.hpp"
#include "either_stream.hpp"

#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <optional>

namespace zizo::server::realtime {
namespace {

using namespace detail;

bool lists(const http::Request& request, std::string_view header, std::string_view token) {
  auto value = request.headers.get(header);
  return value && beast::http::token_list(*value).exists(token);
}

// One key, sixteen bytes in Base64: 22 letters of its alphabet and "==".
bool one_key(const http::Request& request) {
  std::optional<std::string_view> key;
  for (const auto& field : request.headers.fields()) {
    if (!http::iequals(field.name, "sec-websocket-key")) continue;
    if (key) return false;
    key = field.value;
  }
  constexpr std::size_t kLetters = 22;
  if (!key || key->size() != kLetters + 2 || !key->ends_with("==")) return false;
  return std::ranges::all_of(key->substr(0, kLetters), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// A handshake is a GET without a body: what follows its header is the
// client's first frame, so a body would be read as frames.
bool has_body(const http::Request& request) {
  auto length = request.headers.get("content-length");
  return request.headers.get("transfer-encoding") || (length && *length != "0");
}

// The refusal of a request that is no websocket handshake (a plain GET, say,
// one below HTTP/1.1, which the handshake needs and whose client cannot take
// the 101 it would be answered, one with a body, or whose key is not one of
// sixteen bytes), written by the server as any refusal is, saying the
// connection closes, before the websocket layer would answer it with its own
// and leave the connection without saying so, or take it.
std::optional<http::Response> not_a_handshake(const http::Request& request) {
  auto version = request.headers.get("sec-websocket-version");
  if (request.version < 11 || !request.headers.get("host") || !lists(request, "connection", "upgrade") ||
      !lists(request, "upgrade", "websocket") || !one_key(request) || has_body(request) || !version)
    return http::empty_response(400);
  if (*version != "13") {
    auto refused = http::empty_response(426);
    refused.headers.set("sec-websocket-version", "13");
    return refused;
  }
  return std::nullopt;
}

// The token and version come in the query string, so the path is the most
// any log of these routes may show.
template <class Session>
http::Endpoint websocket_route(Session session) {
  return http::upgrade([session](http::Request& request, http::UpgradedStream taken) -> asio::awaitable<void> {
    auto query = http::query_map(request.query());
    if (auto refused = not_a_handshake(request)) {
      co_await taken.answer(std::move(*refused));
    } else if (!query) {
      co_await taken.answer(http::empty_response(400));
    } else {
      EitherStream stream(taken.stream);
      co_await session(stream, *taken.buffered, request, *query, taken);
    }
  });
}

std::string member(const http::QueryMap& query, std::string_view name) {
  auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

}  // namespace

http::Router routes(std::shared_ptr<const AppState> state) {
  http::Router routes;
  routes.route("/api/v1/changes", {"GET"},
               websocket_route([state](auto& stream, beast::flat_buffer& buffered, const http::Request& request,
                                       const http::QueryMap& query, const http::UpgradedStream& taken) {
                 return changes_session(stream, buffered, request, state, member(query, "token"), taken.on_end);
               }));
  routes.route("/realtime/v1/websocket", {"GET"},
               websocket_route([state](auto& stream, beast::flat_buffer& buffered, const http::Request& request,
                                       const http::QueryMap& query, const http::UpgradedStream& taken) {
                 auto version = member(query, "vsn");
                 return channel_session(stream, buffered, request, state, member(query, "apikey"),
                                        version.starts_with('1'), taken.idle, taken.on_end);
               }));
  return routes;
}

}  // namespace zizo::server::realtime
