#pragma once
// The failure value of the typed interfaces (desk query and command, control
// centre): a code from a closed list, written on the wire by name, and an
// optional sentence. The names are a contract with the browser interface.

#include "zizo/api/json/traits.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/http/message.hpp"

#include <boost/describe.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {

// The codes in their fixed order; each name is its wire name. Boost.Describe's
// macro takes at most 52 names, so the one list is described in two runs of its
// entry macro.
#define ZIZO_ERROR_CODES_FIRST                                                                                        \
  MissingName, BadPhone, NoTests, UnknownTest, BadAge, PackageIncomplete, FormIncomplete, UnknownVisit, WrongStep,    \
      BadResult, ResultLocked, NotSigned, UnpaidHold, CriticalNotAcknowledged, MoneyOverflow, BadAmount, WalletShort, \
      WalletMissing, Overpaid, NotAllowed, SignedOut, WrongPassword, AccountOff, TooManyTries, ClockWrong,            \
      DeskForgotYou, EmailMissing, PasswordMissing, EmailMalformed, NotThisClinic, Offline, Unreachable,              \
      WorkstationDown, NoInternet, ServiceDown, Internal, WalletRefused, PeopleRefused, PeopleGone, RecordsRefused
#define ZIZO_ERROR_CODES_SECOND                                                                                  \
  RecordsGone, TariffRefused, TariffRowGone, WalletRowGone, BenchRefused, BenchRowGone, FrontRefused, FrontGone, \
      PortalSessionOver, PortalBadCode, PortalTooManyCodes, PortalNoEmail, PortalNotYours, PortalPrivate,        \
      PortalNotLinked, PortalSlipLimit, PortalSlipWrong, PortalFindEmpty, PortalFindLimit, PortalLoadFailed,     \
      PortalCodeNotSent, PortalReportFailed, PortalWaOff, PortalWaTooMany, PortalWaNotStarted, ControlCodeWrong, \
      ControlRefused, ControlLastOwner

enum class ErrorCode : std::uint8_t { ZIZO_ERROR_CODES_FIRST, ZIZO_ERROR_CODES_SECOND };
BOOST_DESCRIBE_ENUM_BEGIN(ErrorCode)
BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_ENUM_ENTRY, ErrorCode, ZIZO_ERROR_CODES_FIRST)
BOOST_DESCRIBE_PP_FOR_EACH(BOOST_DESCRIBE_ENUM_ENTRY, ErrorCode, ZIZO_ERROR_CODES_SECOND)
BOOST_DESCRIBE_ENUM_END(ErrorCode)
#undef ZIZO_ERROR_CODES_FIRST
#undef ZIZO_ERROR_CODES_SECOND

namespace detail {
template <class Enumerators>
struct NamesOf;
template <template <class...> class List, class... Enumerator>
struct NamesOf<List<Enumerator...>> {
  static constexpr std::array<std::string_view, sizeof...(Enumerator)> value{Enumerator::name...};
};
}  // namespace detail

// Every code's wire name, in declaration order, taken from the list above.
inline constexpr auto kErrorCodeNames = detail::NamesOf<boost::describe::describe_enumerators<ErrorCode>>::value;
inline constexpr std::size_t kErrorCodeCount = kErrorCodeNames.size();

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
BOOST_DESCRIBE_STRUCT(ApiError, (), (code, detail))

// Log the database failure ("desk: ..." at error level, "control: ..." at warn
// level) and return Internal without its text.
ApiError desk_internal_error(const db::DbError& error);
ApiError control_internal_error(const db::DbError& error);

// A write that reached `updated` of the `expected` rows of `table` it named:
// the others belong to another clinic or are gone.
ApiError rows_gone(ErrorCode code, std::string_view table, std::size_t updated, std::size_t expected);

}  // namespace zizo::server

// The codes travel by their names as written, not in snake_case.
template <>
inline constexpr bool zizo::api::json::kWordsAsDeclared<zizo::server::ErrorCode> = true;
