/*
 * Answers a signed-in patient's search for a visit by slip and surname: nothing found, one of
 * theirs, or one held under other contact details. The session and the input are checked before
 * the database is touched. The searcher's lock then comes before the count of failures, and the
 * attempt is recorded before an answer is built, so that searches by one person are counted one
 * after another.
 */
#include "commands.hpp"
#include "limits.hpp"
#include "reads.hpp"
#include "statements.hpp"

#include "zizo/api/rules/phone.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::desk::portal {
namespace {

namespace found = api::desk::portal::find_result;

constexpr std::size_t kSlipChars = 40;
constexpr std::size_t kSurnameChars = 80;
constexpr std::int64_t kFindFailuresPerHour = 5;

// The hour slides with the database's clock, not with the frame's now_ms.
constexpr std::string_view kFindFailures =
    "select count(*) from portal_find_attempts where who = $1 and not ok and created_at > now() - interval '1 hour'";
constexpr std::string_view kRecordFind = "insert into portal_find_attempts (who, ok) values ($1, $2)";

struct MatchRow {
  std::string organization_id;
  std::optional<std::string> phone;
  std::optional<std::string> email;
};
BOOST_DESCRIBE_STRUCT(MatchRow, (), (organization_id, phone, email))

bool is_theirs(const PortalIdentity& who, const MatchRow& row) {
  // The stored number or address is brought to its normal form here, while the session's text is
  // compared as it stands.
  if (who.kind == PortalIdentityKind::Phone) return api::rules::wa_phone_digits(row.phone) == who.text;
  return row.email && normalised_email(*row.email) == who.text;
}

// The fallback serves three cases: no clinic row, no name, and a name that is blank once trimmed.
std::string clinic_name(const std::vector<row::PortalClinic>& clinics) {
  if (!clinics.empty() && clinics.front().name) {
    auto name = api::unicode::trim(*clinics.front().name);
    if (!name.empty()) return std::string(name);
  }
  return "The clinic";
}

}  // namespace

// A search that finds any visit, someone else's too, is no failure: only
// searches that find nothing count towards the hourly limit.
std::expected<PortalReply, ApiError> find(PortalCommandFrame& frame, const command::Find& request) {
  auto who = portal_session_identity(frame.state.signing_secret, request.token);
  if (!who) return std::unexpected(refused(ErrorCode::PortalSessionOver));
  // Trimming comes before the cut, so leading blanks do not use up the 40 characters. Longer input
  // is shortened, not refused.
  auto slip = api::unicode::first_chars(api::unicode::trim(request.slip), kSlipChars);
  auto surname = api::unicode::first_chars(api::unicode::trim(request.surname), kSurnameChars);
  if (slip.empty() || surname.empty()) return std::unexpected(refused(ErrorCode::PortalFindEmpty));

  auto& tx = frame.tx;
  // The key holds the searcher's identity, so different people's searches do not wait for each
  // other here.
  if (auto held = hold_limits(tx, {"portal.find:" + who->text}); !held)
    return std::unexpected(desk_internal_error(held.error()));
  auto failures = tx.one<CountRow>(kFindFailures, who->text);
  if (!failures) return std::unexpected(desk_internal_error(failures.error()));
  // With four failures in the hour the search still runs; with five it is refused before the
  // lookup. That refusal adds no row, so asking again does not lengthen the wait.
  if (failures->count >= kFindFailuresPerHour) return std::unexpected(refused(ErrorCode::PortalFindLimit));
  // Across every clinic: a patient may look for a visit wherever it was made.
  auto matches = tx.rows<MatchRow>(kFindVisits, slip, surname);
  if (!matches) return std::unexpected(desk_internal_error(matches.error()));
  // The row's ok is true as soon as there is one match, whoever it belongs to. If it cannot be
  // written, no answer is given.
  if (auto recorded = tx.query(kRecordFind, who->text, !matches->empty()); !recorded)
    return std::unexpected(desk_internal_error(recorded.error()));

  auto answer = [](api::desk::portal::FindResult result) -> PortalReply {
    return api::desk::portal::portal_reply::Found{std::move(result)};
  };
  if (matches->empty()) return answer(found::Nothing{});
  // All matches are tried before settling for another's: if the second of two is the patient's,
  // the answer is still Yours.
  for (const auto& match : *matches)
    if (is_theirs(*who, match)) return answer(found::Yours{});

  const auto& first = matches->front();
  // The span views the one id inside `matches`, which must stay alive and unchanged during the
  // call.
  auto clinics = portal_clinics(tx, std::span<const std::string>(&first.organization_id, 1));
  if (!clinics) return std::unexpected(std::move(clinics.error()));
  const row::PortalClinic* clinic = clinics->empty() ? nullptr : &clinics->front();
  // The contact hinted at is of the kind the patient signed in with: the phone for a phone
  // session, otherwise the email.
  auto on_file = api::rules::masked_phone(who->kind == PortalIdentityKind::Phone ? first.phone : first.email);
  return answer(found::Elsewhere{
      {clinic_name(*clinics), clinic ? clinic->phone : std::nullopt, clinic ? clinic->email : std::nullopt},
      std::move(on_file)});
}

}  // namespace zizo::server::desk::portal
