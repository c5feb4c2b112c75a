/*
 * Copies a registration request field by field into the form the rules work on, and tells whether
 * a wallet takes part in its payment. Both functions only read the request, so the caller can go
 * on using it afterwards.
 */
#include "zizo/api/desk/register/registration.hpp"

#include <algorithm>

namespace zizo::api::desk::registration {

rules::Registration check_input(const Registration& r) {
  std::optional<rules::DiscountAsk> discount;
  // An absent discount stays absent, rather than becoming an ask with empty fields.
  if (r.discount) {
    discount = rules::DiscountAsk{.basis = r.discount->basis,
                                  .value = r.discount->value,
                                  .reason_code = r.discount->reason_code,
                                  .note = r.discount->note,
                                  .approver_id = r.discount->approver_id};
  }
  return rules::Registration{.first_name = r.first_name,
                             .surname = r.surname,
                             .age = r.age,
                             .sex = r.sex,
                             .phone = r.phone,
                             .email = r.email,
                             .doctor_id = r.doctor_id,
                             .facility_id = r.facility_id,
                             .referred_by = r.referred_by,
                             .referring_facility = r.referring_facility,
                             .tests = r.tests,
                             .discount = std::move(discount),
                             .intent = r.intent,
                             .tenders = r.tenders,
                             .wallet_id = r.wallet_id};
}

// A credit registration gives false whatever tenders it lists. Otherwise one wallet tender among
// several is enough, and an empty list gives false.
bool paid_by_wallet(const Registration& r) {
  return r.intent != PaymentIntent::Credit && std::any_of(r.tenders.begin(), r.tenders.end(), [](const Tender& t) {
           return t.method == rules::PaymentMethod::Wallet;
         });
}

}  // namespace zizo::api::desk::registration
