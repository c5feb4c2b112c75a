/*
 * Turns a checked registration and its priced bill into the rows the database function stores.
 * payment_summary and payments_taken read the same tenders, one for the visit's totals and one for
 * the single payments. The profile, visit, test and discount rows are built once, while
 * attempt_rows runs again for each numbering attempt because its rows carry the slip number and
 * receipt serials. Nothing here touches the database, so the results depend on the arguments
 * alone, apart from the ids new_id supplies.
 */
#include "documents.hpp"

#include "zizo/api/unicode.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::registration {

namespace {

using api::desk::registration::DiscountBasis;
using api::desk::registration::PaymentIntent;

// Used for the profile row, where an empty middle name or email becomes null; visit_row keeps the
// same fields as empty text.
std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string method_label(const Registration& r) {
  return api::rules::tender_kind(api::rules::Registration{.intent = r.intent, .tenders = r.tenders});
}

// The visit's wallet: the one a tender draws on, else the one it is linked to.
std::optional<std::string> visit_wallet(const Registration& r) {
  return api::desk::registration::paid_by_wallet(r) ? r.wallet_id : r.linked_wallet_id;
}

}  // namespace

api::json::RawJson naira_json(Kobo hundredths) {
  return api::json::RawJson::from_stored(api::rules::money_text_kobo(hundredths));
}

// The order of the cases matters: credit counts nothing as paid even if tenders are present, and a
// wallet counts as the whole net whatever its tender says. Otherwise the tenders are added up:
// with a net of 5000 kobo, tenders of 2000 and 1000 give 3000 paid and Partial.
PaymentSummary payment_summary(const Registration& r, Kobo net) {
  if (r.intent == PaymentIntent::Credit)
    return {0, net > 0 ? VisitPaymentStatus::Unpaid : VisitPaymentStatus::Paid, method_label(r)};
  if (api::desk::registration::paid_by_wallet(r)) return {net, VisitPaymentStatus::Paid, "wallet"};
  Kobo paid = 0;
  // Amounts below 1 are skipped so that a zero or negative tender cannot lower the sum, and the
  // addition saturates instead of overflowing.
  for (const auto& tender : r.tenders)
    if (tender.amount >= 1) paid = api::rules::saturating_add(paid, tender.amount);
  // Comparing with the net first makes a bill of 0 Paid without any tender, since 0 >= 0; the test
  // for a part payment must come after it.
  auto status = paid >= net ? VisitPaymentStatus::Paid
                : paid >= 1 ? VisitPaymentStatus::Partial
                            : VisitPaymentStatus::Unpaid;
  return {paid, status, method_label(r)};
}

// Takes credit and wallet in the same order as payment_summary, so the payment rows agree with the
// paid amount on the visit. Change the two together.
std::vector<Taken> payments_taken(const Registration& r, Kobo net) {
  std::vector<Taken> taken;
  if (r.intent == PaymentIntent::Credit) return taken;
  if (api::desk::registration::paid_by_wallet(r)) {
    if (net > 0) taken.push_back({PaymentMethod::Wallet, net});
    return taken;
  }
  // The order of the tenders is kept, and attempt_rows numbers the receipts by it.
  for (const auto& tender : r.tenders)
    if (tender.amount > 0) taken.push_back({tender.method.value_or(PaymentMethod::Cash), tender.amount});
  return taken;
}

ProfileDoc profile_row(const Registration& r, const VisitIds& ids, std::string person_uuid) {
  return {.id = ids.patient_profile_id,
          .uuid = std::move(person_uuid),
          .organization_id = ids.organization_id,
          .first_name = r.first_name,
          .surname = r.surname,
          .middle_name = unless_empty(r.middle_name),
          .phone = r.phone,
          .email = unless_empty(r.email),
          .address = r.address,
          .sex = r.sex,
          .mrn = ids.mrn};
}

VisitDoc visit_row(const Registration& r, const api::desk::registration::Bill& bill, const VisitIds& ids,
                   VisitFacts facts) {
  // Commission is assigned only when a doctor or facility was picked by id and the bill yields
  // some; a referrer typed as text alone does not count. The type and status below become null
  // without it, while the amount is written either way.
  bool commission = (r.doctor_id || r.facility_id) && bill.commission > 0;
  std::string discount_type = "none";
  Kobo discount_value = 0;
  // The visit keeps what was asked for beside what was taken off: discount_value is the rate or
  // sum entered, discount_amount the bill's result. A percentage of 750 hundredths is written as
  // 7.5. A missing or negative value is written as 0, with the type still naming the basis.
  if (r.discount) {
    discount_type = r.discount->basis == DiscountBasis::Percentage ? "percentage" : "flat";
    if (r.discount->value && *r.discount->value > 0) discount_value = *r.discount->value;
  }
  return {.id = ids.id,
          .uuid = ids.uuid,
          .patient_profile_id = ids.patient_profile_id,
          .organization_id = ids.organization_id,
          .first_name = r.first_name,
          .surname = r.surname,
          .middle_name = r.middle_name,
          .age = r.age,
          .sex = r.sex,
          .phone = r.phone,
          .email = r.email,
          .address = r.address,
          .referring_doctor_id = r.doctor_id,
          .referring_facility_id = r.facility_id,
          .referred_by = std::move(facts.referred_by),
          .referring_facility = std::move(facts.referring_facility),
          .billing_account_id = visit_wallet(r),
          .commission_assigned = commission,
          .commission_type = commission ? std::optional<std::string>("varies") : std::nullopt,
          .commission_value = 0,
          .commission_amount = naira_json(bill.commission),
          .commission_status = commission ? std::optional<std::string>("pending") : std::nullopt,
          .total_amount = naira_json(bill.subtotal),
          .discount_type = std::move(discount_type),
          .discount_value = naira_json(discount_value),
          .discount_amount = naira_json(bill.discount),
          .net_amount = naira_json(bill.net),
          .paid_amount = naira_json(facts.payment.paid),
          .payment_status = facts.payment.status,
          .payment_method = std::move(facts.payment.method),
          .received_by_profile_id = std::move(facts.received_by),
          .mrn = ids.mrn,
          .slip_number = {}};
}

// patient_id is the visit's id here, not the person's patient_profile_id; the payment, ledger and
// discount rows use it the same way. The definition is copied into the row, so the row does not
// depend on a later reading of the catalogue.
TestDoc test_row(const api::desk::registration::BillLine& line, const VisitIds& ids, std::string_view now) {
  const auto& test = line.test;
  return {.patient_id = ids.id,
          .test_id = test.id,
          .test_name = test.name,
          .department = test.department,
          .specimen = test.specimen,
          .organization_id = ids.organization_id,
          .price = naira_json(line.price),
          .commission_type = line.commission_type,
          .commission_value = naira_json(line.commission_value),
          .commission_amount = naira_json(line.commission_amount),
          .average_cost = naira_json(line.average_cost),
          .staff_bonus_type = line.staff_bonus_type,
          .staff_bonus_value = naira_json(line.staff_bonus_value),
          .staff_bonus_amount = naira_json(line.staff_bonus_amount),
          .package_id = line.package_id,
          .package_name = line.package_name,
          .definition_snapshot = {.id = test.id,
                                  .name = test.name,
                                  .department = test.department,
                                  .category = test.category,
                                  .specimen = test.specimen,
                                  .parameters = test.parameters,
                                  .kind = test.kind,
                                  .snapshot_at = std::string(now)}};
}

// Expects taken to come from payments_taken for the same registration and net, and first_serial to
// begin a run with a serial for each payment.
AttemptDocs attempt_rows(const Registration& r, Kobo net, std::span<const Taken> taken, const VisitIds& ids,
                         std::string_view received_by, const Attempt& attempt, const NewId& new_id) {
  AttemptDocs docs;
  // The ledger row is built before the payments because a wallet payment stores its id. The net is
  // negated to make a charge: 5000 kobo is written as -50. A net of 0 still gives a ledger row,
  // though payments_taken then returns no payment to link to it.
  if (api::desk::registration::paid_by_wallet(r)) {
    docs.ledger = LedgerDoc{.id = new_id(),
                            .organization_id = ids.organization_id,
                            .billing_account_id = r.wallet_id,
                            .patient_id = ids.id,
                            .amount = naira_json(-net),
                            .description = "Diagnostics Charge - Slip: " + attempt.slip_number,
                            .reference_id = attempt.slip_number,
                            .created_at = attempt.now};
  }
  docs.payments.reserve(taken.size());
  // Receipt numbers count from 1 and serials from first_serial: two payments with a first serial
  // of 40 get the slip number followed by /1 and /2, and the serials 40 and 41.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    bool wallet = taken[i].method == PaymentMethod::Wallet;
    docs.payments.push_back(
        {.id = new_id(),
         .organization_id = ids.organization_id,
         .patient_id = ids.id,
         .patient_uuid = ids.uuid,
         .amount = naira_json(taken[i].amount),
         .method = taken[i].method,
         .receipt_number = fmt::format("{}/{}", attempt.slip_number, i + 1),
         .receipt_serial = attempt.first_serial + static_cast<std::int64_t>(i),
         .billing_account_id = wallet ? r.wallet_id : std::nullopt,
         .ledger_transaction_id = wallet && docs.ledger ? std::optional<std::string>(docs.ledger->id) : std::nullopt,
         .received_by_profile_id = std::string(received_by),
         .received_at = attempt.now,
         .created_at = attempt.now});
  }
  return docs;
}

// amount is what the bill really took off, while basis_value is what was asked, with 0 standing in
// for a missing value.
std::optional<DiscountDoc> discount_row(const Registration& r, const api::desk::registration::Bill& bill,
                                        const VisitIds& ids, std::string_view applied_by,
                                        const std::optional<Approver>& approver, std::string_view now, std::string id) {
  if (!r.discount || !r.discount->reason_code || r.discount->reason_code->empty() || bill.discount <= 0)
    return std::nullopt;
  const auto& ask = *r.discount;
  // Taking off the whole subtotal or more is a waiver: on a subtotal of 5000 kobo, a discount of
  // 5000 is a waiver and 4999 a plain discount.
  bool waiver = bill.subtotal >= 1 && bill.discount >= bill.subtotal;
  // Trimmed first, so that a note of only spaces is stored as null. Without an approver, the row
  // below names the person who applied the discount as approver too, and leaves the approver's
  // name null.
  auto note = api::unicode::trim(ask.note);
  return DiscountDoc{.id = std::move(id),
                     .organization_id = ids.organization_id,
                     .patient_id = ids.id,
                     .patient_uuid = ids.uuid,
                     .kind = waiver ? "waiver" : "discount",
                     .amount = naira_json(bill.discount),
                     .basis = ask.basis,
                     .basis_value = naira_json(ask.value.value_or(0)),
                     .reason_code = *ask.reason_code,
                     .reason = note.empty() ? std::nullopt : std::optional<std::string>(note),
                     .applied_by_profile_id = std::string(applied_by),
                     .approved_by_profile_id = approver ? approver->id : std::string(applied_by),
                     .approved_by_name = approver ? std::optional<std::string>(approver->name) : std::nullopt,
                     .applied_at = std::string(now),
                     .created_at = std::string(now)};
}

}  // namespace zizo::server::desk::registration
