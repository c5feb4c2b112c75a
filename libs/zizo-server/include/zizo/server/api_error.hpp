#pragma once
// The failure value of the typed interfaces (desk query and command, control
// centre): a code from a closed list, written on the wire by name, and an
// optional sentence. The names are a contract with the browser interface.

#include "zizo/server/db/error.hpp"
#include "zizo/server/http/message.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {

enum class ErrorCode : std::uint8_t {
  MissingName,
  BadPhone,
  NoTests,
  UnknownTest,
  BadAge,
  PackageIncomplete,
  FormIncomplete,
  UnknownVisit,
  WrongStep,
  BadResult,
  ResultLocked,
  NotSigned,
  UnpaidHold,
  CriticalNotAcknowledged,
  MoneyOverflow,
  BadAmount,
  WalletShort,
  WalletMissing,
  Overpaid,
  NotAllowed,
  SignedOut,
  WrongPassword,
  AccountOff,
  TooManyTries,
  ClockWrong,
  DeskForgotYou,
  EmailMissing,
  PasswordMissing,
  EmailMalformed,
  NotThisClinic,
  Offline,
  Unreachable,
  WorkstationDown,
  NoInternet,
  ServiceDown,
  Internal,
  WalletRefused,
  PeopleRefused,
  PeopleGone,
  RecordsRefused,
  RecordsGone,
  TariffRefused,
  TariffRowGone,
  WalletRowGone,
  BenchRefused,
  BenchRowGone,
  FrontRefused,
  FrontGone,
  PortalSessionOver,
  PortalBadCode,
  PortalTooManyCodes,
  PortalNoEmail,
  PortalNotYours,
  PortalPrivate,
  PortalNotLinked,
  PortalSlipLimit,
  PortalSlipWrong,
  PortalFindEmpty,
  PortalFindLimit,
  PortalLoadFailed,
  PortalCodeNotSent,
  PortalReportFailed,
  PortalWaOff,
  PortalWaTooMany,
  PortalWaNotStarted,
  ControlCodeWrong,
  ControlRefused,
  ControlLastOwner,
};

inline constexpr std::size_t kErrorCodeCount = 68;

// Every code's wire name, in declaration order.
extern const std::array<std::string_view, kErrorCodeCount> kErrorCodeNames;

std::string_view error_code_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_name(std::string_view name);
// 500 for Internal, 401 for SignedOut, 403 for NotAllowed, else 422.
std::uint16_t error_code_status(ErrorCode code);

struct ApiError {
  ErrorCode code = ErrorCode::Internal;
  std::optional<std::string> detail;

  // {"code":"<name>","detail":<text or null>}
  std::string serialize() const;
  http::Response into_response() const;
  // ApiError { code: SignedOut, detail: Some("...") } for log lines.
  std::string debug() const;

  bool operator==(const ApiError&) const = default;
};

// Log the database failure ("desk: ..." at error level, "control: ..." at warn
// level) and return Internal without its text.
ApiError desk_internal_error(const db::DbError& error);
ApiError control_internal_error(const db::DbError& error);

}  // namespace zizo::server
