// GET /auth/v1/settings and GET /auth/v1/health: what clients of the hosted
// conventions probe before they sign in.
#include "handlers.hpp"

#include "zizo/api/json/write.hpp"

namespace zizo::server::auth {

http::Response auth_settings(http::Request&) {
  static const std::string body = api::json::to_json(
      Json(api::json::Object{{"external", api::json::Object{{"email", true}}}, {"mailer_autoconfirm", true}}));
  return http::json_response(200, body);
}

http::Response auth_health(http::Request&) {
  static const std::string body = api::json::to_json(Json(api::json::Object{{"name", "zizo-auth"}}));
  return http::json_response(200, body);
}

}  // namespace zizo::server::auth
