#include "zizo/server/api_error.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"

#include <fmt/format.h>

namespace zizo::server {

std::string_view error_code_name(ErrorCode code) { return api::json::word_of(code); }

std::optional<ErrorCode> error_code_from_name(std::string_view name) {
  const auto& words = api::json::words<ErrorCode>();
  for (std::size_t i = 0; i < words.views.size(); ++i)
    if (words.views[i] == name) return words.values[i];
  return std::nullopt;
}

std::uint16_t error_code_status(ErrorCode code) {
  switch (code) {
    case ErrorCode::Internal:
      return 500;
    case ErrorCode::SignedOut:
      return 401;
    case ErrorCode::NotAllowed:
      return 403;
    default:
      return 422;
  }
}

std::string ApiError::serialize() const { return api::json::to_json(*this); }

http::Response ApiError::into_response() const { return http::json_response(error_code_status(code), serialize()); }

std::string ApiError::debug() const {
  std::string out = fmt::format("ApiError {{ code: {}, detail: ", error_code_name(code));
  if (!detail) return out + "None }";
  out += "Some(\"";
  for (char ch : *detail) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\") }";
}

ApiError desk_internal_error(const db::DbError& error) {
  log::error("zizo_server::desk", "desk: {}", error.text());
  return ApiError{ErrorCode::Internal, std::nullopt};
}

ApiError control_internal_error(const db::DbError& error) {
  log::warn("zizo_server::control", "control: {}", error.text());
  return ApiError{ErrorCode::Internal, std::nullopt};
}

ApiError rows_gone(ErrorCode code, std::string_view table, std::size_t updated, std::size_t expected) {
  if (updated == 0)
    return ApiError{code,
                    fmt::format("No {} row was updated (it may belong to another clinic or no longer exist)", table)};
  return ApiError{
      code, fmt::format("Only {} of {} {} rows were updated (the rest may belong to another clinic or no longer exist)",
                        updated, expected, table)};
}

}  // namespace zizo::server
