#pragma once
// The failure value of the hosted-backend style routes (auth, gateway, files,
// sync) and its two JSON bodies. An internal failure is logged with its text and
// answered without it.

#include "zizo/server/db/error.hpp"
#include "zizo/server/http/message.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {

struct HttpError {
  std::uint16_t status = 500;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;

  HttpError(std::uint16_t status, std::string_view code, std::string_view message)
      : status(status), code(code), message(message) {}
  // For messages built with arguments.
  static HttpError with_message(std::uint16_t status, std::string_view code, std::string message) {
    HttpError e(status, code, {});
    e.message = std::move(message);
    return e;
  }

  // The general body: {"code","details","hint","message"}; a status outside
  // 100..999 answers 500.
  http::Response into_response() const;

  bool operator==(const HttpError&) const = default;
};

// The authentication service's body {"code":<status>,"error_code","msg"}; a
// finished response passes unchanged, and a status outside 100..999 answers 400.
http::Response auth_error_response(std::expected<http::Response, HttpError> result);

// Logs "internal: <text>" at error level and returns 500 "ZIZO500" "Server error".
HttpError internal_error(const db::DbError& error);
HttpError internal_error_from_text(std::string_view text);

// bcrypt at cost 10 with a fresh salt, or the internal error. Blocking (bcrypt
// is slow on purpose): call it on the blocking pool.
std::expected<std::string, HttpError> hash_password_or_internal(std::string_view password);

}  // namespace zizo::server
