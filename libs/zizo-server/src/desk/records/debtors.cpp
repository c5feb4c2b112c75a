/*
 * Builds the clinic's list of debtors, with the figures shown beside it. Visits not marked paid
 * are read first, and those that still owe are kept. The latest call of each is then fetched in
 * one statement and attached through a map from visit id to its place in the list. Write-offs
 * since the given time and the clinic's settings complete the reply. Any statement that fails ends
 * the whole read.
 */
#include "reads.hpp"
#include "timestamp.hpp"

#include "zizo/api/rules/money.hpp"
#include "zizo/api/rules/names.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/ascii.hpp"
#include "zizo/server/db/param.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include <cstdint>
#include <unordered_map>

namespace zizo::server::desk::records {
namespace {

// Every visit not marked paid; which of them still owe is decided here, since
// a balance written off in full leaves the mark as it was.
constexpr std::string_view kCandidates = R"sql(
  select p.id, p.slip_number, p.first_name, p.middle_name, p.surname, p.phone, p.patient_profile_id,
         coalesce({}, '') as registered_at,
         coalesce(kobo_of(p.net_amount), 0) as net,
         coalesce(kobo_of(p.paid_amount), 0) as paid,
         coalesce(kobo_of(p.written_off_amount), 0) as written_off
    from patients p
   where p.organization_id = get_my_org_id() and p.payment_status in ('unpaid', 'partial')
   order by p.registered_at asc
)sql";

// The latest call of every owing visit at once.
constexpr std::string_view kLatestContacts = R"sql(
  select distinct on (patient_id) patient_id, {} as contacted_at, outcome,
         kobo_of(promised_amount) as promised_amount,
         promised_on::text as promised_on
    from debt_contacts
   where organization_id = get_my_org_id() and patient_id = any($1)
   order by patient_id, contacted_at desc
)sql";

// One row for each write-off; nothing is added up here, although the rows are read as
// WriteOffTotal.
constexpr std::string_view kWriteOffsSince = R"sql(
  select coalesce(kobo_of(amount), 0) as amount, category from write_offs
   where organization_id = get_my_org_id() and written_off_at >= $1::timestamptz
   order by written_off_at desc
)sql";

constexpr std::string_view kSettings = R"sql(
  select debt_quiet_days, kobo_of(write_off_approval_threshold) as threshold
    from organizations where id = get_my_org_id()
)sql";

// Used when the clinic's setting is missing or negative.
constexpr std::uint32_t kDefaultQuietDays = 7;

struct Candidate {
  std::int64_t id = 0;
  std::optional<std::string> slip_number;
  std::optional<std::string> first_name;
  std::optional<std::string> middle_name;
  std::optional<std::string> surname;
  std::optional<std::string> phone;
  std::optional<std::int64_t> patient_profile_id;
  std::string registered_at;
  std::int64_t net = 0;
  std::int64_t paid = 0;
  std::int64_t written_off = 0;
};
BOOST_DESCRIBE_STRUCT(Candidate, (),
                      (id, slip_number, first_name, middle_name, surname, phone, patient_profile_id, registered_at, net,
                       paid, written_off))

struct Contact {
  std::int64_t patient_id = 0;
  std::string contacted_at;
  std::string outcome;
  std::optional<std::int64_t> promised_amount;
  std::optional<std::string> promised_on;
};
BOOST_DESCRIBE_STRUCT(Contact, (), (patient_id, contacted_at, outcome, promised_amount, promised_on))

struct Settings {
  std::optional<std::int32_t> debt_quiet_days;
  std::optional<std::int64_t> threshold;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (debt_quiet_days, threshold))

// A stored part of a name, unless it is blank or the words a browser writes for
// a missing value.
std::string name_part(const std::optional<std::string>& stored) {
  // Trimming comes first, so " Undefined " is dropped as well. The words are matched whole and in
  // any case; a name that merely contains one is kept.
  if (!stored) return {};
  auto trimmed = api::unicode::trim(*stored);
  if (ascii::iequals(trimmed, "undefined") || ascii::iequals(trimmed, "null")) return {};
  return std::string(trimmed);
}

std::string patient_name(const Candidate& visit) {
  // Falls back to "Patient" when no usable part is left, so the list has no nameless row.
  auto name = api::rules::tidy_name(api::rules::join_name_parts(
      name_part(visit.first_name), name_part(visit.middle_name), name_part(visit.surname), ""));
  return name.empty() ? std::string("Patient") : name;
}

// Writes ids 12 and 7 as "{12,7}", and no visits as "{}". The length test is true once something
// follows the opening brace, which keeps a comma from the front. The ids come from integers, so
// they need no quoting.
std::string id_array(const std::vector<wire::DebtVisit>& visits) {
  std::string text = "{";
  for (const auto& visit : visits) {
    if (text.size() > 1) text += ',';
    text += visit.id;
  }
  return text + "}";
}

}  // namespace

std::expected<wire::Debtors, ApiError> debtors(Context& ctx, std::string_view since) {
  db::Tx& tx = ctx.tx;
  // Checked before any statement runs, though only the write-offs are limited by it; debts are
  // listed whatever their age.
  if (auto checked = check_since(since); !checked) return std::unexpected(checked.error());
  static const std::string candidates = fmt::format(fmt::runtime(kCandidates), utc_text("p.registered_at"));
  static const std::string latest_contacts = fmt::format(fmt::runtime(kLatestContacts), utc_text("contacted_at"));

  auto rows = tx.rows<Candidate>(candidates);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  wire::Debtors out;
  // Maps a visit id to its index in out.visits. An index stays valid while the vector grows, where
  // a pointer or reference would not.
  std::unordered_map<std::int64_t, std::size_t> owing;
  for (auto& row : *rows) {
    // Skips a visit whose unpaid part is covered by write-offs. With net 10000 and paid 4000, a
    // write-off of 6000 settles it, while one of 5000 leaves 1000 owing and keeps it in the list.
    if (api::rules::saturating_sub(row.net, row.paid) <= row.written_off) continue;
    // Taken before the push, so the current size is the index the visit is about to get.
    owing.emplace(row.id, out.visits.size());
    // The slip number is already moved when patient_name reads the row, which is harmless because
    // it uses only the three name parts. Moving any of those earlier in this list would lose the
    // name.
    out.visits.push_back(wire::DebtVisit{std::to_string(row.id), std::move(row.slip_number), patient_name(row),
                                         std::move(row.phone), row.patient_profile_id, std::move(row.registered_at),
                                         row.net, row.paid, row.written_off, std::nullopt});
  }

  if (!out.visits.empty()) {
    // The ids travel as one array literal; the statement's "= any($1)" gives it its type.
    auto contacts = tx.rows<Contact>(latest_contacts, db::typed(id_array(out.visits), db::Type::Unknown));
    if (!contacts) return std::unexpected(desk_internal_error(contacts.error()));
    // The statement gives one row per visit, its latest call, so each last_contact is set at most
    // once. A visit that was never called has no row and keeps none.
    for (auto& contact : *contacts) {
      auto found = owing.find(contact.patient_id);
      if (found == owing.end()) continue;
      out.visits[found->second].last_contact =
          wire::DebtContact{std::move(contact.contacted_at), std::move(contact.outcome), contact.promised_amount,
                            std::move(contact.promised_on)};
    }
  }

  auto write_offs = tx.rows<wire::WriteOffTotal>(kWriteOffsSince, since);
  if (!write_offs) return std::unexpected(desk_internal_error(write_offs.error()));
  out.write_offs = std::move(*write_offs);

  auto settings = tx.one_or_none<Settings>(kSettings);
  if (!settings) return std::unexpected(desk_internal_error(settings.error()));
  out.quiet_days = kDefaultQuietDays;
  if (*settings) {
    const auto& found = **settings;
    // 0 is a valid setting and is kept; only a negative or missing one leaves the default in
    // place.
    if (found.debt_quiet_days && *found.debt_quiet_days >= 0)
      out.quiet_days = static_cast<std::uint32_t>(*found.debt_quiet_days);
    // Stays absent when the clinic has set no threshold, which is not the same as a threshold of
    // 0.
    out.write_off_threshold = found.threshold;
  }
  return out;
}

}  // namespace zizo::server::desk::records
