#include "zizo/server/realtime/routes.hpp"

#include "zizo/server/http/query.hpp"
#include "zizo/server/http/upgrade.hpp"

#include "changes_session.hpp"
#include "channel_session.hpp"
#include "either_stream.hpp"

namespace zizo::server::realtime {
namespace {

using namespace detail;

// The token and version come in the query string, so the path is the most
// any log of these routes may show.
template <class Session>
http::Endpoint websocket_route(Session session) {
  return http::upgrade([session](http::Request& request, http::UpgradedStream taken) -> asio::awaitable<void> {
    auto query = http::query_map(request.query());
    if (!query) {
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
