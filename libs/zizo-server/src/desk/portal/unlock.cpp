/*
 * Trades a visit's slip number for an unlock token. The caller's token gives a phone, which must
 * be the visit's own before any slip is compared. The visit's recent failures are then counted
 * under a hold, the try is recorded whether right or wrong, and only a right one reaches
 * sign_unlock_token. Failures belong to the visit and not to the number that tried.
 */
#include "commands.hpp"
#include "limits.hpp"
#include "reads.hpp"

#include "zizo/api/rules/phone.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/state.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::portal {
namespace {

constexpr std::size_t kUnlockSlipChars = 40;
constexpr std::int64_t kUnlockFailuresPerHour = 5;

constexpr std::string_view kUnlockVisit = "select slip_number, phone from patients where id = $1";
// Per visit, whatever number tried: guessing a slip from many numbers gains nothing.
constexpr std::string_view kUnlockFailures =
    "select count(*) from portal_unlock_attempts where visit_id = $1 and not ok and created_at > now() - interval "
    "'1 hour'";
// Right tries are stored too, but with ok true, so kUnlockFailures leaves them out and they use up
// nothing.
constexpr std::string_view kRecordUnlock =
    "insert into portal_unlock_attempts (visit_id, wa_id, ok) values ($1, $2, $3)";

struct UnlockVisitRow {
  std::optional<std::string> slip_number;
  std::optional<std::string> phone;
};
BOOST_DESCRIBE_STRUCT(UnlockVisitRow, (), (slip_number, phone))

// "That slip number does not match this visit. 3 tries left.", none at the last.
std::optional<std::string> tries_left(std::int64_t left) {
  if (left <= 0) return std::nullopt;
  return fmt::format("That slip number does not match this visit. {} {} left.", left, left == 1 ? "try" : "tries");
}

}  // namespace

// A WhatsApp patient proves a private visit theirs by its slip number, and
// gets an unlock token for it.
std::expected<PortalReply, ApiError> unlock(PortalCommandFrame& frame, const command::Unlock& request) {
  const auto& secret = frame.state.signing_secret;
  auto who = portal_visit_identity(secret, request.token, request.visit_id);
  if (!who) return std::unexpected(refused(ErrorCode::PortalSessionOver));
  // An email identity is never asked for an unlock token when it opens a visit, so there is
  // nothing to give it.
  if (who->kind == PortalIdentityKind::Email)
    return std::unexpected(refused(ErrorCode::PortalNotLinked, "Nothing to unlock."));
  auto slip = api::unicode::first_chars(request.slip, kUnlockSlipChars);

  auto& tx = frame.tx;
  auto visit = tx.one_or_none<UnlockVisitRow>(kUnlockVisit, request.visit_id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  // An unknown visit and one with another phone get the same refusal, so the reply does not tell
  // whether the id exists. A stored phone that gives no digits is unequal to any text and is
  // refused too.
  if (!*visit || api::rules::wa_phone_digits((*visit)->phone) != who->text)
    return std::unexpected(refused(ErrorCode::PortalNotLinked));

  auto visit_text = std::to_string(request.visit_id);
  // The hold must come before the count: otherwise two requests for one visit could both read 4
  // failures and both be let through.
  if (auto held = hold_limits(tx, {"portal.unlock:" + visit_text}); !held)
    return std::unexpected(desk_internal_error(held.error()));
  auto failures = tx.one<CountRow>(kUnlockFailures, visit_text);
  if (!failures) return std::unexpected(desk_internal_error(failures.error()));
  if (failures->count >= kUnlockFailuresPerHour) return std::unexpected(refused(ErrorCode::PortalSlipLimit));

  bool matches = api::rules::portal_slip_match(slip, (*visit)->slip_number);
  // Written before the outcome is told, and a failed write ends the request, so no answer about
  // the slip goes out without its record.
  if (auto recorded = tx.query(kRecordUnlock, visit_text, who->text, matches); !recorded)
    return std::unexpected(desk_internal_error(recorded.error()));
  // The count was read before this try was added, hence 4 and not 5: with 2 earlier failures 2
  // tries are left, with 4 none are and the message is dropped.
  if (!matches) return std::unexpected(refused(ErrorCode::PortalSlipWrong, tries_left(4 - failures->count)));
  auto token = sign_unlock_token(secret, request.visit_id, who->text);
  if (!token) return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  return api::desk::portal::portal_reply::Unlocked{std::move(*token)};
}

}  // namespace zizo::server::desk::portal
