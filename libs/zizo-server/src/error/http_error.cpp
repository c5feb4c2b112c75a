/*
 * Renders an HttpError in one of two JSON shapes, the general body or the auth body, and makes the
 * general 500 for internal failures. The real failure text goes to the log, and the client gets a
 * fixed message. Password hashing failures take the same path.
 */
#include "zizo/server/http_error.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server {
namespace {

constexpr std::string_view kTarget = "zizo_server::error";

bool valid_status(std::uint16_t status) { return status >= 100 && status <= 999; }

// A missing text becomes JSON null, so details and hint are members of the general body even when
// unset.
api::json::Value optional_text(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

}  // namespace

// Both bodies are generic maps: the writer puts their members in byte order.
http::Response HttpError::into_response() const {
  api::json::Value body = api::json::Object{
      {"code", code}, {"message", message}, {"details", optional_text(details)}, {"hint", optional_text(hint)}};
  return http::json_response(valid_status(status) ? status : 500, api::json::to_json(body));
}

http::Response auth_error_response(std::expected<http::Response, HttpError> result) {
  if (result) return std::move(*result);
  const HttpError& e = result.error();
  // Here "code" is the numeric status and the error's own code moves to "error_code"; in the
  // general body "code" is the error's own code. The fallback for a status outside 100 to 999
  // differs too: 400 here, 500 there.
  api::json::Value body = api::json::Object{{"code", e.status}, {"error_code", e.code}, {"msg", e.message}};
  return http::json_response(valid_status(e.status) ? e.status : 400, api::json::to_json(body));
}

HttpError internal_error(const db::DbError& error) {
  auto reply = internal_error_from_text(error.text());
  // The one cause the client is told about; code and status stay those of the general answer.
  if (db::disk_full(error)) reply.message = std::string(db::kDiskFullText);
  return reply;
}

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
