/*
 * Registers a visit from the desk's form to the reply, inside the caller's transaction. It reads
 * the clinic's settings, catalogue, prices and open wallets, prices the bill and checks the form
 * before any id is allocated. VisitIds is then filled step by step, the rows are built from it,
 * and write_visit numbers and stores them; consents follow, because they name the stored visit.
 * The first error ends the run, except that refused consents are only reported in the reply.
 */
#include "register.hpp"

#include "steps.hpp"

#include "zizo/api/billing/bill.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/names.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zizo::server::desk {
namespace {

using api::desk::registration::Registered;
using api::desk::setup::CatalogueTest;
using registration::Registration;

constexpr std::string_view kOrganisation = "select get_my_org_id()::text";
// Limited to the caller's clinic, as the facility lookup is, so another clinic's id finds no row
// and is answered like a removed one.
constexpr std::string_view kDoctor =
    "select name from referring_doctors where id = zizo_uuid($1) and organization_id = get_my_org_id()";
constexpr std::string_view kFacility =
    "select name from referring_facilities where id = zizo_uuid($1) and organization_id = get_my_org_id()";
constexpr std::string_view kVisitId = "select allocate_numeric_id($1::uuid, 'patients', 1)";
constexpr std::string_view kPersonId = "select allocate_numeric_id($1::uuid, 'patient_profiles', 1)";
constexpr std::string_view kMrn = "select allocate_mrn($1::uuid)";
// The person a desk names must be of the caller's clinic; the stored MRN is
// the one the visit carries.
constexpr std::string_view kKnownPerson =
    "select mrn from patient_profiles where id = $1 and organization_id = get_my_org_id()";
// Read back from the stored row, so the reply gives the database's own time, in UTC with
// milliseconds.
constexpr std::string_view kRegisteredAt =
    R"sql(select to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') from patients where id = $1)sql";

// Postgres names an unaliased function column after the function, and the ::text cast keeps that
// name. The row types here that read a function's result are therefore spelled like the function.
struct OrganisationRow {
  std::string get_my_org_id;
};
BOOST_DESCRIBE_STRUCT(OrganisationRow, (), (get_my_org_id))

struct NameRow {
  // The column can be null; referral then works with an empty name.
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(NameRow, (), (name))

struct IdRow {
  std::int64_t allocate_numeric_id = 0;
};
BOOST_DESCRIBE_STRUCT(IdRow, (), (allocate_numeric_id))

struct MrnRow {
  std::optional<std::string> allocate_mrn;
};
BOOST_DESCRIBE_STRUCT(MrnRow, (), (allocate_mrn))

struct PersonRow {
  std::optional<std::string> mrn;
};
BOOST_DESCRIBE_STRUCT(PersonRow, (), (mrn))

struct RegisteredAtRow {
  std::string to_char;
};
BOOST_DESCRIBE_STRUCT(RegisteredAtRow, (), (to_char))

ApiError form_incomplete(std::string message) { return ApiError{ErrorCode::FormIncomplete, std::move(message)}; }

// The catalogue as the bill rule reads it; the bill names its tests back by
// their catalogue entries, so nothing else of them is needed here.
std::vector<api::rules::TestRow> bill_rows(const std::vector<CatalogueTest>& catalogue) {
  // Missing category, specimen and kind become empty text, and every test passed in is marked
  // active, so leaving out inactive ones is up to whoever supplies the catalogue.
  std::vector<api::rules::TestRow> rows;
  rows.reserve(catalogue.size());
  for (const auto& test : catalogue) {
    rows.push_back({.id = test.id,
                    .name = test.name,
                    .department = test.department,
                    .category = test.category.value_or(""),
                    .specimen = test.specimen.value_or(""),
                    .parameters = {},
                    .kind = test.kind.value_or(""),
                    .investigation_ids = test.investigation_ids,
                    .is_active = true});
  }
  return rows;
}

// Prices the tests from the clinic's own catalogue and price rows; the form supplies only the
// tests chosen, the referrer ids and the discount asked for.
std::expected<api::billing::Bill, ApiError> price(const Registration& r, const std::vector<CatalogueTest>& catalogue,
                                                  const std::vector<api::billing::PriceRow>& prices) {
  std::optional<api::billing::Discount> discount;
  // A missing or negative value is passed on as 0, the same rule visit_row uses for the stored
  // discount_value.
  if (r.discount) {
    discount = api::billing::Discount{r.discount->basis == api::desk::registration::DiscountBasis::Percentage
                                          ? api::billing::Discount::Basis::Percentage
                                          : api::billing::Discount::Basis::Flat,
                                      r.discount->value && *r.discount->value > 0 ? *r.discount->value : 0};
  }
  // The fourth argument tells the bill whether there is a referrer. Only a doctor or facility
  // picked by id counts, as in visit_row; a typed name does not.
  auto bill = api::billing::registration_bill(r.tests, bill_rows(catalogue), prices,
                                              r.doctor_id.has_value() || r.facility_id.has_value(), discount);
  if (bill) return std::move(*bill);
  // Only an incomplete package carries its message to the desk. Every other bill error is reported
  // as MoneyOverflow, so a new error code needs its own case here.
  if (bill.error().code == api::billing::BillError::Code::PackageIncomplete)
    return std::unexpected(ApiError{ErrorCode::PackageIncomplete, bill.error().message});
  return std::unexpected(ApiError{ErrorCode::MoneyOverflow, std::nullopt});
}

// An approver counts only when the clinic's list holds them and they are not
// the one asking; any other id counts as none, so the check asks for one.
std::expected<std::optional<registration::Approver>, ApiError> approver_of(db::Tx& tx, const Registration& r,
                                                                           std::string_view user_id) {
  // Without an approver id there is nothing to look up, and the staff list is not read.
  if (!r.discount || !r.discount->approver_id || r.discount->approver_id->empty())
    return std::optional<registration::Approver>{};
  auto staff = setup::staff_names(tx);
  if (!staff) return std::unexpected(std::move(staff.error()));
  // Ids are compared as text, so the caller's id is put into canonical form first; spelled
  // differently, it could look like another member and let staff approve their own discount. An id
  // that does not parse is compared as it stands.
  auto caller = api::canonical_uuid(user_id).value_or(std::string(user_id));
  for (auto& member : *staff) {
    if (member.id == *r.discount->approver_id && member.id != caller)
      return std::optional<registration::Approver>(registration::Approver{member.id, std::move(member.name)});
  }
  // An unknown approver is not an error at this point; refusal lets the shared check decide
  // whether the discount needs one.
  return std::optional<registration::Approver>{};
}

// The shared check first; then what this clinic's wallets and tenders allow.
std::optional<ApiError> refusal(const Registration& r, const api::billing::Bill& bill,
                                const setup::OrganisationSettings& settings,
                                const std::vector<api::desk::setup::Wallet>& wallets,
                                const std::optional<registration::Approver>& approver) {
  // Works on the check's own input, so clearing the approver there leaves the registration as the
  // desk sent it.
  auto input = api::desk::registration::check_input(r);
  // The id on the form may be one approver_of turned down. Clearing it makes the check see a
  // discount without an approver; left in, a made-up id would pass for approval.
  if (input.discount && !approver) input.discount->approver_id.reset();
  std::vector<api::rules::Wallet> open;
  open.reserve(wallets.size());
  for (const auto& w : wallets) open.push_back({w.id, w.name, w.balance, w.credit_limit});
  const auto& p = settings.policy;
  const auto& m = settings.payments;
  auto problems = api::rules::registration_check(input, bill, {p.enabled, p.threshold, p.percent, p.max_percent},
                                                 {m.methods, m.allow_part, m.allow_unpaid}, open);
  // Only the first problem is shown, so the order in which the shared check lists them decides
  // what the desk sees.
  if (!problems.empty()) return form_incomplete(std::move(problems.front().message));

  // A linked wallet need not pay for anything, but visit_row may store it as the visit's billing
  // account, so it must be among the open ones.
  if (r.linked_wallet_id &&
      std::none_of(open.begin(), open.end(), [&](const api::rules::Wallet& w) { return w.id == *r.linked_wallet_id; }))
    return form_incomplete("Selected wallet account not found.");
  // A wallet pays the whole net; money taken beside it would go unrecorded.
  if (api::desk::registration::paid_by_wallet(r) &&
      std::any_of(r.tenders.begin(), r.tenders.end(), [](const api::rules::Tender& t) {
        // A tender without a method is not equal to Wallet and so counts as other money; a tender
        // of 0 is let through.
        return t.method != api::rules::PaymentMethod::Wallet && t.amount > 0;
      }))
    return form_incomplete("A wallet payment covers the whole bill. Remove the other payments.");
  return std::nullopt;
}

struct Referral {
  std::string referred_by;
  std::string referring_facility;
};

// Starts with the names typed on the form and replaces each one whose id was given with the name
// on the clinic's list, so an id wins over typed text.
std::expected<Referral, ApiError> referral(db::Tx& tx, const Registration& r) {
  Referral out{r.referred_by, r.referring_facility};
  if (r.doctor_id) {
    auto doctor = tx.one_or_none<NameRow>(kDoctor, *r.doctor_id);
    // Two different failures: an error here is the database's, while an empty result below means
    // the id is not on this clinic's list and the desk can correct it.
    if (!doctor) return std::unexpected(desk_internal_error(doctor.error()));
    if (!*doctor) return std::unexpected(form_incomplete("That referring doctor is no longer on the list."));
    // The title is added here, to the stored name only; a name typed on the form is kept as
    // written.
    out.referred_by = "Dr. " + api::rules::tidy_name((*doctor)->name.value_or(""));
  }
  if (r.facility_id) {
    auto facility = tx.one_or_none<NameRow>(kFacility, *r.facility_id);
    if (!facility) return std::unexpected(desk_internal_error(facility.error()));
    if (!*facility) return std::unexpected(form_incomplete("That referring facility is no longer on the list."));
    out.referring_facility = api::rules::tidy_name((*facility)->name.value_or(""));
  }
  return out;
}

// Serves visits and persons alike, the statement choosing which. It must return one column called
// allocate_numeric_id to fit IdRow.
std::expected<std::int64_t, ApiError> next_numeric_id(db::Tx& tx, std::string_view statement,
                                                      const std::string& organization_id) {
  auto id = tx.one<IdRow>(statement, organization_id);
  if (!id) return std::unexpected(desk_internal_error(id.error()));
  return id->allocate_numeric_id;
}

// The person's id and MRN: a known person's, checked to be of this clinic,
// or a new person's with the row that makes them.
std::expected<std::optional<registration::ProfileDoc>, ApiError> person(db::Tx& tx, const Registration& r,
                                                                        registration::VisitIds& ids) {
  // A known person returns no row, which write_visit sends as a null profile, so only the visit is
  // new.
  if (r.profile) {
    auto known = tx.one_or_none<PersonRow>(kKnownPerson, r.profile->id);
    if (!known) return std::unexpected(desk_internal_error(known.error()));
    if (!*known) return std::unexpected(form_incomplete("That patient record is no longer on the list."));
    ids.patient_profile_id = r.profile->id;
    // The form decides whether the visit carries an MRN, but the number comes from the stored
    // record, so an outdated or altered one on the form is not copied. If the form had none,
    // ids.mrn stays empty and the visit's mrn is left out.
    if (r.profile->mrn) ids.mrn = std::move((*known)->mrn);
    return std::optional<registration::ProfileDoc>{};
  }
  auto id = next_numeric_id(tx, kPersonId, ids.organization_id);
  if (!id) return std::unexpected(std::move(id.error()));
  ids.patient_profile_id = *id;
  // The id and MRN must both be in ids before profile_row is called, since it copies them into the
  // new row.
  auto mrn = tx.one<MrnRow>(kMrn, ids.organization_id);
  if (!mrn) return std::unexpected(desk_internal_error(mrn.error()));
  ids.mrn = std::move(mrn->allocate_mrn);
  return std::optional<registration::ProfileDoc>(registration::profile_row(r, ids, auth::random_uuid()));
}

}  // namespace

std::expected<Registered, ApiError> run(Context& ctx, const api::desk::command::Register& command) {
  const Registration& r = command.registration;
  auto& tx = ctx.tx;
  auto settings = setup::organisation_settings(tx);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto catalogue = setup::custom_tests(tx);
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  auto prices = setup::test_prices(tx);
  if (!prices) return std::unexpected(std::move(prices.error()));
  auto wallets = setup::open_accounts(tx);
  if (!wallets) return std::unexpected(std::move(wallets.error()));

  // The bill is worked out here and not taken from the form, so what is stored and charged follows
  // the clinic's prices as read in this transaction.
  auto bill = price(r, *catalogue, *prices);
  if (!bill) return std::unexpected(std::move(bill.error()));
  auto approver = approver_of(tx, r, ctx.user_id);
  if (!approver) return std::unexpected(std::move(approver.error()));
  // Comes before the allocations below, so a form turned down here uses up no visit id, person id,
  // MRN or slip number.
  if (auto refused = refusal(r, *bill, *settings, *wallets, *approver)) return std::unexpected(std::move(*refused));

  auto organisation = tx.one<OrganisationRow>(kOrganisation);
  if (!organisation) return std::unexpected(desk_internal_error(organisation.error()));
  auto referred = referral(tx, r);
  if (!referred) return std::unexpected(std::move(referred.error()));

  // Only the organisation is known so far. The visit id, the person's id and MRN, and the uuid are
  // added below, and visit_row copies them all, so it has to wait until the last is set.
  registration::VisitIds ids{.organization_id = std::move(organisation->get_my_org_id)};
  auto visit_id = next_numeric_id(tx, kVisitId, ids.organization_id);
  if (!visit_id) return std::unexpected(std::move(visit_id.error()));
  ids.id = *visit_id;
  // Also writes the person's id and MRN into ids; the returned row is empty for a known person.
  auto profile = person(tx, r, ids);
  if (!profile) return std::unexpected(std::move(profile.error()));
  ids.uuid = auth::random_uuid();

  // Used for the visit, test and discount rows as well as for the reply, so the desk is shown the
  // same figures that were stored.
  auto reply_bill = api::desk::registration::registered_bill(*bill, *catalogue);
  // Copied into the visit row and not moved, because the reply at the end reads it again.
  auto payment = registration::payment_summary(r, bill->net);
  auto now = api::utc_millis_text(ctx.now());
  // The visit is built with an empty slip number, which write_visit fills in. The payments are
  // kept as plain amounts here, since their rows need a slip and serial from each attempt.
  registration::VisitWrite write{
      .profile = std::move(*profile),
      .visit = registration::visit_row(
          r, reply_bill, ids,
          {std::move(referred->referred_by), std::move(referred->referring_facility), ctx.user_id, payment}),
      .tests = {},
      .discounts = {},
      .taken = registration::payments_taken(r, bill->net)};
  // One row for each bill line. They hold no slip number or serial, so they are turned to JSON
  // once and sent unchanged on every attempt.
  std::vector<registration::TestDoc> tests;
  tests.reserve(reply_bill.lines.size());
  for (const auto& line : reply_bill.lines) tests.push_back(registration::test_row(line, ids, now));
  write.tests = api::json::to_json(tests);
  // Sent as a list of one, and left unset when discount_row finds nothing to record. This uses the
  // approver that was checked, not the id on the form.
  if (auto discount = registration::discount_row(r, reply_bill, ids, ctx.user_id, *approver, now, auth::random_uuid()))
    write.discounts = api::json::to_json(std::vector{*discount});

  // Takes the same net that payment_summary and payments_taken were given, so the ledger charge
  // matches the payments.
  auto slip = registration::write_visit(tx, r, bill->net, ids, ctx.user_id, write, ctx.now());
  if (!slip) return std::unexpected(std::move(slip.error()));
  // Must follow write_visit, as the consent rows name the visit's id. Refused inserts only set the
  // flag; an error means the transaction could not be brought back to its savepoint or similar,
  // and ends the run.
  auto consent_failed = registration::record_consents(tx, r, ids.id, ctx.user_id);
  if (!consent_failed) return std::unexpected(std::move(consent_failed.error()));
  auto registered_at = tx.one<RegisteredAtRow>(kRegisteredAt, ids.id);
  if (!registered_at) return std::unexpected(desk_internal_error(registered_at.error()));

  // ids, the slip and the payment are emptied into the reply here, so nothing may read them
  // afterwards.
  return Registered{.visit_id = ids.id,
                    .slip_number = std::move(*slip),
                    .mrn = std::move(ids.mrn),
                    .registered_at = std::move(registered_at->to_char),
                    .bill = std::move(reply_bill),
                    .paid = payment.paid,
                    .status = payment.status,
                    .method = std::move(payment.method),
                    .consent_failed = *consent_failed};
}

}  // namespace zizo::server::desk
