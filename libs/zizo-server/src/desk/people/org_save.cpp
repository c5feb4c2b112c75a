/*
 * Saves the clinic's organisation settings for an administrator and records what changed. The
 * request passes the size, prefix and payment checks first, then the stored row is read, updated
 * and compared with the request. Old and new settings go through the same JSON builder, so the
 * comparison can work key by key and the audit row holds just the differences. An audit row that
 * cannot be written does not turn the save into an error; its message travels back in the reply.
 */
#include "audit.hpp"
#include "read.hpp"
#include "write.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/mappings.hpp"
#include "zizo/api/rules/words.hpp"
#include "zizo/api/unicode.hpp"

#include <algorithm>
#include <string>

namespace zizo::server::desk::people {
namespace {

namespace json = api::json;
namespace people_reply = api::desk::people::people_reply;
using api::desk::people::OrgSave;

// Parameters are positional, so a column added here needs its argument at the same place in
// save_organisation's query call. The number settings arrive as float8 and are cast in the
// database; the cast to int rounds, so 29.6 quiet days are stored as 30.
constexpr std::string_view kUpdate =
    "update organizations set name = $2, letterhead_line2 = $3, email = $4, phone = $5, address = $6, "
    "letterhead_html = $7, slip_prefix = $8, mrn_prefix = $9, payment_methods = $10, allow_part_payment = $11, "
    "allow_unpaid_registration = $12, discounts_enabled = $13, max_discount_percent = $14::float8::numeric, "
    "discount_approval_threshold = $15::float8::numeric, discount_approval_percent = $16::float8::numeric, "
    "write_off_approval_threshold = $17::float8::numeric, debt_quiet_days = $18::float8::int where id = $1::uuid";

// The largest letterhead kept: it rides on every report the clinic prints
// and e-mails.
constexpr std::size_t kLargestLetterhead = 4'000'000;

// Empty passes, meaning no prefix. Otherwise 2 to 6 ASCII capitals or digits: "OST" passes, "A" is
// too short and "OST-1" fails on the dash. Lower case fails too, so callers convert to upper case
// first.
bool prefix_shape(std::string_view prefix) {
  return prefix.empty() || (prefix.size() >= 2 && prefix.size() <= 6 && std::ranges::all_of(prefix, [](char c) {
                              return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                            }));
}

// Turns an empty text into SQL NULL, for the columns where "not set" is stored as NULL rather than
// as an empty string.
std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The list is stored as one jsonb array in its given order: methods "a" and "b" become ["a","b"],
// and an empty list becomes [].
db::Param methods_param(const std::vector<std::string>& methods) {
  json::Array words(methods.begin(), methods.end());
  return db::jsonb(json::to_json(json::Value(std::move(words))));
}

// The pointer leads into the object passed in, so it holds only while that object lives unchanged.
// Null means the key is absent, which differs from a key holding a JSON null.
const json::Value* member_of(const json::Object& object, std::string_view key) {
  auto found = std::ranges::find(object, key, &json::Member::key);
  return found == object.end() ? nullptr : &found->value;
}

// The keys whose values differ, each with its value before and after.
std::pair<json::Object, json::Object> changes(const json::Object& before, const json::Object& after) {
  json::Object was;
  json::Object now;
  // Only the keys of `after` are walked, so a key found in `before` alone would go unreported.
  // With phone "1" before and "2" after, the results are {phone: "1"} and {phone: "2"}; equal
  // values appear in neither.
  for (const auto& [key, value] : after) {
    const auto* old = member_of(before, key);
    if (old && *old == value) continue;
    // Both objects grow together, so one being empty means the other is too.
    was.push_back({key, old ? *old : json::Value()});
    now.push_back({key, value});
  }
  return {std::move(was), std::move(now)};
}

}  // namespace

// The audited form of the settings. The letterhead's HTML is left out, so a change to it never
// shows in a comparison of two of these objects and has to be recorded separately.
json::Object organisation_settings_json(const OrgTexts& texts, const api::rules::PaymentForm& payments) {
  return json::Object{
      {"name", texts.name},
      {"letterheadLine2", texts.letterhead_line2},
      {"email", texts.email},
      {"phone", texts.phone},
      {"address", texts.address},
      {"slipPrefix", texts.slip_prefix},
      {"mrnPrefix", texts.mrn_prefix},
      {"methods", json::Array(payments.methods.begin(), payments.methods.end())},
      {"allowPartPayment", payments.allow_part_payment},
      {"allowUnpaidRegistration", payments.allow_unpaid_registration},
      {"discountsEnabled", payments.discounts_enabled},
      {"maxDiscountPercent", payments.max_discount_percent},
      {"discountThreshold", payments.discount_threshold},
      {"discountPercent", payments.discount_percent},
      {"writeOffApprovalThreshold", payments.write_off_approval_threshold},
      {"quietDays", payments.quiet_days},
  };
}

std::expected<PeopleReply, ApiError> save_organisation(Context& ctx, const OrgSave& org) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  if (!actor.is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  // Measured in bytes, not characters; exactly 4,000,000 is still accepted.
  if (org.letterhead_html.size() > kLargestLetterhead)
    return std::unexpected(ApiError{
        ErrorCode::PeopleRefused,
        "This letterhead is " + api::rules::megabytes_text(org.letterhead_html.size()) +
            ", which is too large to store and would be attached to every report the clinic prints and emails. "
            "Re-import the design as a smaller picture, or remove the full-page background."});
  // Cleaned before the shape check, so " ost " is accepted as "OST". From here on these local
  // values are checked, stored and audited, not the request's own.
  auto slip_prefix = api::unicode::to_upper(api::unicode::trim(org.slip_prefix));
  auto mrn_prefix = api::unicode::to_upper(api::unicode::trim(org.mrn_prefix));
  // The slip prefix is checked first, so it is the one named when both are wrong.
  for (const auto& [prefix, label] : {std::pair{&slip_prefix, "Slip prefix"}, std::pair{&mrn_prefix, "MRN prefix"}})
    if (!prefix_shape(*prefix))
      return std::unexpected(ApiError{ErrorCode::PeopleRefused,
                                      std::string(label) + " must be 2 to 6 letters or digits, like OST or ZELO1."});
  // The screen shows each rule's own message; the save only says where to look.
  if (!api::rules::payment_settings_check(org.payments).empty())
    return std::unexpected(
        ApiError{ErrorCode::PeopleRefused, "The payment rules cannot be saved yet. See the Payments tab."});

  // Has to run before the update: read afterwards, the row would already hold the new values and
  // the comparison would find nothing.
  auto before = read_organisation_settings(ctx);
  if (!before) return std::unexpected(std::move(before.error()));
  const auto& pay = org.payments;
  using api::rules::finite_number;
  // The row is chosen by the acting member's own clinic, never by an id from the request.
  auto updated = tx.query(kUpdate, actor.org_id, org.name, unless_empty(org.letterhead_line2), org.email, org.phone,
                          org.address, unless_empty(org.letterhead_html), unless_empty(slip_prefix),
                          unless_empty(mrn_prefix), methods_param(pay.methods), pay.allow_part_payment,
                          pay.allow_unpaid_registration, pay.discounts_enabled, finite_number(pay.max_discount_percent),
                          finite_number(pay.discount_threshold), finite_number(pay.discount_percent),
                          finite_number(pay.write_off_approval_threshold), finite_number(pay.quiet_days));
  if (!updated) return std::unexpected(db_refusal(ErrorCode::PeopleRefused, updated.error()));

  // Unset texts are read back as empty strings, so an empty second letterhead line in the request
  // equals a stored NULL and is not reported as a change.
  auto [was, now] =
      changes(organisation_settings_json({before->name, before->letterhead_line2, before->email, before->phone,
                                          before->address, before->slip_prefix, before->mrn_prefix},
                                         before->payments),
              organisation_settings_json(
                  {org.name, org.letterhead_line2, org.email, org.phone, org.address, slip_prefix, mrn_prefix}, pay));
  std::optional<std::string> audit_error;
  // Saving the form with nothing altered still runs the update but writes no "settings.saved" row.
  if (!now.empty()) {
    auto written = people_audit(tx, actor,
                                AuditEntry{.action = "settings.saved",
                                           .entity_type = "organization",
                                           .entity_id = actor.org_id,
                                           .entity_label = org.name,
                                           .before = std::move(was),
                                           .after = std::move(now)});
    if (!written) audit_error = std::move(written.error());
  }
  // Rests on the request's own flag, because the comparison above does not cover the letterhead.
  // Only its size is recorded, which keeps megabytes of HTML out of the audit row.
  if (org.letterhead_changed) {
    auto written = people_audit(
        tx, actor,
        AuditEntry{.action = "letterhead.saved",
                   .entity_type = "organization",
                   .entity_id = actor.org_id,
                   .entity_label = org.name,
                   .after = json::Object{{"bytes", static_cast<std::uint64_t>(org.letterhead_html.size())}}});
    // The first failure is the one reported; a second does not replace it.
    if (!written && !audit_error) audit_error = std::move(written.error());
  }
  return people_reply::OrganisationSaved{std::move(audit_error)};
}

}  // namespace zizo::server::desk::people
