#include "zizo/server/api_error.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"

#include <fmt/format.h>

namespace zizo::server {

const std::array<std::string_view, kErrorCodeCount> kErrorCodeNames = {
    "MissingName",
    "BadPhone",
    "NoTests",
    "UnknownTest",
    "BadAge",
    "PackageIncomplete",
    "FormIncomplete",
    "UnknownVisit",
    "WrongStep",
    "BadResult",
    "ResultLocked",
    "NotSigned",
    "UnpaidHold",
    "CriticalNotAcknowledged",
    "MoneyOverflow",
    "BadAmount",
    "WalletShort",
    "WalletMissing",
    "Overpaid",
    "NotAllowed",
    "SignedOut",
    "WrongPassword",
    "AccountOff",
    "TooManyTries",
    "ClockWrong",
    "DeskForgotYou",
    "EmailMissing",
    "PasswordMissing",
    "EmailMalformed",
    "NotThisClinic",
    "Offline",
    "Unreachable",
    "WorkstationDown",
    "NoInternet",
    "ServiceDown",
    "Internal",
    "WalletRefused",
    "PeopleRefused",
    "PeopleGone",
    "RecordsRefused",
    "RecordsGone",
    "TariffRefused",
    "TariffRowGone",
    "WalletRowGone",
    "BenchRefused",
    "BenchRowGone",
    "FrontRefused",
    "FrontGone",
    "PortalSessionOver",
    "PortalBadCode",
    "PortalTooManyCodes",
    "PortalNoEmail",
    "PortalNotYours",
    "PortalPrivate",
    "PortalNotLinked",
    "PortalSlipLimit",
    "PortalSlipWrong",
    "PortalFindEmpty",
    "PortalFindLimit",
    "PortalLoadFailed",
    "PortalCodeNotSent",
    "PortalReportFailed",
    "PortalWaOff",
    "PortalWaTooMany",
    "PortalWaNotStarted",
    "ControlCodeWrong",
    "ControlRefused",
    "ControlLastOwner",
};
static_assert(static_cast<std::size_t>(ErrorCode::ControlLastOwner) + 1 == kErrorCodeCount);

std::string_view error_code_name(ErrorCode code) { return kErrorCodeNames[static_cast<std::size_t>(code)]; }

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
    default:
      return 422;
  }
}

std::string ApiError::serialize() const {
  std::string out = "{\"code\":";
  api::json::append_quoted(out, error_code_name(code));
  out += ",\"detail\":";
  if (detail)
    api::json::append_quoted(out, *detail);
  else
    out += "null";
  out += '}';
  return out;
}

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

}  // namespace zizo::server
