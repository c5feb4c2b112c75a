#pragma once
// The failure value of the typed interfaces (desk query and command, control
// centre): a code from a closed list, written on the wire by name, and an
// optional sentence. The names are a contract with the browser interface.
// A file that reads or writes an ApiError inside a JSON value includes
// api_error_json.hpp as well.

#include "zizo/server/db/error.hpp"
#include "zizo/server/http/message.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {

// The codes in their fixed order; each name is its wire name. The one list
// the enum, its name table and its JSON description are all made from.
// clang-format off
#define ZIZO_ERROR_CODES(X)  \
  X(MissingName)             \
  X(BadPhone)                \
  X(NoTests)                 \
  X(UnknownTest)             \
  X(BadAge)                  \
  X(PackageIncomplete)       \
  X(FormIncomplete)          \
  X(UnknownVisit)            \
  X(WrongStep)               \
  X(BadResult)               \
  X(ResultLocked)            \
  X(NotSigned)               \
  X(UnpaidHold)              \
  X(CriticalNotAcknowledged) \
  X(MoneyOverflow)           \
  X(BadAmount)               \
  X(WalletShort)             \
  X(WalletMissing)           \
  X(Overpaid)                \
  X(NotAllowed)              \
  X(SignedOut)               \
  X(WrongPassword)           \
  X(AccountOff)              \
  X(TooManyTries)            \
  X(ClockWrong)              \
  X(DeskForgotYou)           \
  X(EmailMissing)            \
  X(PasswordMissing)         \
  X(EmailMalformed)          \
  X(NotThisClinic)           \
  X(Offline)                 \
  X(Unreachable)             \
  X(WorkstationDown)         \
  X(NoInternet)              \
  X(ServiceDown)             \
  X(Internal)                \
  X(WalletRefused)           \
  X(PeopleRefused)           \
  X(PeopleGone)              \
  X(RecordsRefused)          \
  X(RecordsGone)             \
  X(TariffRefused)           \
  X(TariffRowGone)           \
  X(WalletRowGone)           \
  X(BenchRefused)            \
  X(BenchRowGone)            \
  X(FrontRefused)            \
  X(FrontGone)               \
  X(PortalSessionOver)       \
  X(PortalBadCode)           \
  X(PortalTooManyCodes)      \
  X(PortalNoEmail)           \
  X(PortalNotYours)          \
  X(PortalPrivate)           \
  X(PortalNotLinked)         \
  X(PortalSlipLimit)         \
  X(PortalSlipWrong)         \
  X(PortalFindEmpty)         \
  X(PortalFindLimit)         \
  X(PortalLoadFailed)        \
  X(PortalCodeNotSent)       \
  X(PortalReportFailed)      \
  X(PortalWaOff)             \
  X(PortalWaTooMany)         \
  X(PortalWaNotStarted)      \
  X(ControlCodeWrong)        \
  X(ControlRefused)          \
  X(ControlLastOwner)
// clang-format on

#define ZIZO_ERROR_CODE_ENUMERATOR(code) code,
enum class ErrorCode : std::uint8_t { ZIZO_ERROR_CODES(ZIZO_ERROR_CODE_ENUMERATOR) };
#undef ZIZO_ERROR_CODE_ENUMERATOR

#define ZIZO_ERROR_CODE_ONE(code) +1
inline constexpr std::size_t kErrorCodeCount = 0 ZIZO_ERROR_CODES(ZIZO_ERROR_CODE_ONE);
#undef ZIZO_ERROR_CODE_ONE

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

// A write that reached `updated` of the `expected` rows of `table` it named:
// the others belong to another clinic or are gone.
ApiError rows_gone(ErrorCode code, std::string_view table, std::size_t updated, std::size_t expected);

}  // namespace zizo::server
