#include "zizo/server/routes.hpp"

#include "web_folder.hpp"

namespace zizo::server {

http::Response health(http::Request&) { return http::text_response(200, "ok", "text/plain; charset=utf-8"); }

http::Router router(const RouterSettings& settings) {
  http::Router routes;
  routes.route("/health", {"GET"}, health, http::Mode::Inline);
  routes.body_limit(http::kBodyLimit);
  routes.cors(settings.cors);
  if (!settings.web_dir.empty()) add_web_folder(routes, settings.web_dir);
  return routes;
}

}  // namespace zizo::server
