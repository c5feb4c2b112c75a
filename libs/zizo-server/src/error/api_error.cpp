/*
 * Turns error codes into names, HTTP statuses and JSON answers, and builds the errors given for
 * database failures and missing rows. Names and codes convert both ways through one table indexed
 * by the code's numeric value. Database failures are logged with their full text, while the answer
 * carries no detail unless the disk is full.
 */
#include "zizo/server/api_error.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/api_error_json.hpp"
#include "zizo/server/listed_rows_gone.hpp"

#include <fmt/format.h>

namespace zizo::server {

#define ZIZO_ERROR_CODE_NAME(code) #code,
// Each code in the list is turned into its own text, so the names stand in list order. Both
// lookups below need that order to match the enum's values, counted from 0.
const std::array<std::string_view, kErrorCodeCount> kErrorCodeNames{ZIZO_ERROR_CODES(ZIZO_ERROR_CODE_NAME)};
#undef ZIZO_ERROR_CODE_NAME

std::string_view error_code_name(ErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  // A value outside the table gives an empty name instead of reading past the array.
  return index < kErrorCodeNames.size() ? kErrorCodeNames[index] : std::string_view{};
}

std::optional<ErrorCode> error_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kErrorCodeNames.size(); ++i)
    if (kErrorCodeNames[i] == name) return static_cast<ErrorCode>(i);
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
    // A code without a case of its own is answered with 422, so a new code that needs another
    // status must get a case here.
    default:
      return 422;
  }
}

std::string ApiError::serialize() const { return api::json::to_json(*this); }

http::Response ApiError::into_response() const { return http::json_response(error_code_status(code), serialize()); }

// Writes the error on one line for reading: a detail of a"b comes out as Some("a\"b"), and a
// missing one as None.
std::string ApiError::debug() const {
  std::string out = fmt::format("ApiError {{ code: {}, detail: ", error_code_name(code));
  if (!detail) return out + "None }";
  out += "Some(\"";
  for (char ch : *detail) {
    // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and the
    // control-character test below would catch them.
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

namespace {

// Internal without the failure's text, but with the full disk named.
ApiError internal_answer(const db::DbError& error) {
  if (db::disk_full(error)) return ApiError{ErrorCode::Internal, std::string(db::kDiskFullText)};
  return ApiError{ErrorCode::Internal, std::nullopt};
}

}  // namespace

ApiError desk_internal_error(const db::DbError& error) {
  log::error("zizo_server::desk", "desk: {}", error.text());
  return internal_answer(error);
}

ApiError control_internal_error(const db::DbError& error) {
  log::warn("zizo_server::control", "control: {}", error.text());
  return internal_answer(error);
}

// The counts are not compared here, so call it only once rows are known to be missing. With 0
// updated it says that none was; with 2 of 5 it hands over to the "Only 2 of 5" text.
ApiError rows_gone(ErrorCode code, std::string_view table, std::size_t updated, std::size_t expected) {
  if (updated == 0)
    return ApiError{code,
                    fmt::format("No {} row was updated (it may belong to another clinic or no longer exist)", table)};
  return listed_rows_gone(code, table, updated, expected);
}

ApiError listed_rows_gone(ErrorCode code, std::string_view table, std::size_t updated, std::size_t listed) {
  return ApiError{
      code, fmt::format("Only {} of {} {} rows were updated (the rest may belong to another clinic or no longer exist)",
                        updated, listed, table)};
}

}  // namespace zizo::server
