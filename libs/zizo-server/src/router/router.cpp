/*
 * Builds a minimal router whose one route, /health, answers 200 whenever it is reached, with the
 * body limit and CORS applied.
 */
#include "zizo/server/router.hpp"

namespace zizo::server {

http::Response health(http::Request&) { return http::text_response(200, "ok", "text/plain; charset=utf-8"); }

http::Router router(const http::CorsPolicy& cors) {
  http::Router routes;
  routes.route("/health", {"GET"}, health, http::Mode::Inline);
  routes.body_limit(http::kBodyLimit);
  routes.cors(cors);
  return routes;
}

}  // namespace zizo::server
