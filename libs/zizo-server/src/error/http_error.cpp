#include "zizo/server/http_error.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server {
namespace {

constexpr std::string_view kTarget = "zizo_server::error";

bool valid_status(std::uint16_t status) { return status >= 100 && status <= 999; }

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    api::json::append_quoted(out, *text);
  else
    out += "null";
}

}  // namespace

http::Response HttpError::into_response() const {
  // Members in ascending byte order, as every generic map is written.
  std::string body = "{\"code\":";
  api::json::append_quoted(body, code);
  body += ",\"details\":";
  append_optional(body, details);
  body += ",\"hint\":";
  append_optional(body, hint);
  body += ",\"message\":";
  api::json::append_quoted(body, message);
  body += '}';
  return http::json_response(valid_status(status) ? status : 500, std::move(body));
}

http::Response auth_error_response(std::expected<http::Response, HttpError> result) {
  if (result) return std::move(*result);
  const HttpError& e = result.error();
  std::string body = "{\"code\":" + std::to_string(e.status) + ",\"error_code\":";
  api::json::append_quoted(body, e.code);
  body += ",\"msg\":";
  api::json::append_quoted(body, e.message);
  body += '}';
  return http::json_response(valid_status(e.status) ? e.status : 400, std::move(body));
}

HttpError internal_error(const db::DbError& error) { return internal_error_from_text(error.text()); }

HttpError internal_error_from_text(std::string_view text) {
  log::error(kTarget, "internal: {}", text);
  return HttpError(500, "ZIZO500", "Server error");
}

std::expected<std::string, HttpError> hash_password_or_internal(std::string_view password) {
  auto hash = tokens::bcrypt_hash(password, 10);
  if (!hash) return std::unexpected(internal_error_from_text(hash.error()));
  return std::move(*hash);
}

}  // namespace zizo::server
