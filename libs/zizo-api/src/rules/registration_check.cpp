/*
 * Checks a registration for tests against its bill and the clinic's settings, and gathers the
 * problems as field errors instead of stopping at the first. The person is checked first, then the
 * tests, the discount asked for and the payment, then the discount policy, and last the wallet.
 * The checks share one error list, and later ones read it to avoid piling a second message on a
 * problem already reported, so their order matters. A separate function sums up the tenders as a
 * single word.
 */
#include "zizo/api/rules/registration_check.hpp"

#include <algorithm>
#include <limits>

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

using Wide = __int128;

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

// Does not trim, so unlike blank it takes a text of spaces as given.
bool absent_or_empty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool has_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto cp = unicode::decode_at(text, at);
    if (unicode::is_white_space(cp.value)) return true;
    at += cp.bytes;
  }
  return false;
}

bool email_part_ok(std::string_view part) {
  return !part.empty() && !has_white_space(part) && part.find('@') == std::string_view::npos;
}

bool valid_email(std::string_view typed) {
  auto text = unicode::trim(typed);
  auto at = text.find('@');
  if (at == std::string_view::npos) return false;
  auto rest = text.substr(at + 1);
  auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  return email_part_ok(text.substr(0, at)) && email_part_ok(rest.substr(0, dot)) && email_part_ok(rest.substr(dot + 1));
}

// Rows count from zero, so the first tender's amount is "tender.0.amount". any_tender_field looks
// for the same "tender." prefix, so the two must change together.
std::string tender_field(std::size_t row, std::string_view member) {
  return "tender." + std::to_string(row) + "." + std::string(member);
}

bool any_tender_field(const FieldErrors& errors) {
  return std::any_of(errors.begin(), errors.end(), [](const FieldError& e) { return e.field.starts_with("tender."); });
}

void check_person(const Registration& r, FieldErrors& errors) {
  if (blank(r.first_name)) report(errors, "firstName", "First name is required");
  if (blank(r.surname)) report(errors, "surname", "Surname is required");
  if (blank(r.age)) report(errors, "age", "Age is required");
  if (r.sex.empty()) report(errors, "sex", "Sex is required");
  // Only ASCII digits are counted, so spaces, dashes and a plus sign neither help nor hurt. Seven
  // digits is the least that passes.
  if (blank(r.phone)) {
    report(errors, "phone", "Phone number is required");
  } else if (std::count_if(r.phone.begin(), r.phone.end(), [](char c) { return c >= '0' && c <= '9'; }) <= 6) {
    report(errors, "phone", "Enter a valid phone number");
  }
  if (!blank(r.email) && !valid_email(r.email)) report(errors, "email", "Enter a valid email address");
  // One of the four is enough: a doctor or a facility, each either picked by id or typed as text.
  // When none is given both fields are marked, since filling either one settles it.
  if (!r.doctor_id && blank(r.referred_by) && !r.facility_id && blank(r.referring_facility)) {
    report(errors, "referredBy", "Either Referring doctor or facility is required");
    report(errors, "referringFacility", "Either Referring doctor or facility is required");
  }
}

// Percentages are in hundredths of a percent, so 10000 stands for 100%. A flat value is compared
// directly with the subtotal, and a value equal to the limit passes in both cases.
void check_discount_value(const DiscountAsk& ask, const BillTotals& bill, FieldErrors& errors) {
  if (!ask.value || *ask.value <= 0) {
    report(errors, "discountValue", "Enter the discount value");
  } else if (ask.basis == DiscountBasis::Percentage && *ask.value > 10000) {
    report(errors, "discountValue", "A percentage discount cannot exceed 100%");
  } else if (ask.basis == DiscountBasis::Flat && *ask.value > bill.subtotal) {
    report(errors, "discountValue", "The discount cannot exceed the subtotal");
  }
}

// Adds up the tenders while checking each row, then compares the sum with the net bill in the
// light of the stated intent. Credit returns early, so its tenders are not looked at.
void check_payment(const Registration& r, const BillTotals& bill, const PaymentSettings& payments,
                   FieldErrors& errors) {
  if (r.intent == PaymentIntent::Credit) {
    if (!payments.allow_unpaid) {
      report(errors, "intent", "This clinic does not register a visit before it is paid for.");
    }
    return;
  }
  // Summed in 128 bits so that several very large amounts do not overflow before the sum is
  // compared with the bill.
  Wide paid = 0;
  for (std::size_t i = 0; i < r.tenders.size(); ++i) {
    const auto& tender = r.tenders[i];
    // A row counts towards the sum even when its method is missing or refused, so the total is
    // judged on the amounts typed.
    if (tender.amount > 0) paid += tender.amount;
    // A row with neither a method nor a positive amount is taken as left blank and passes without
    // a message.
    if (!tender.method) {
      if (tender.amount > 0) report(errors, tender_field(i, "method"), "Choose how this part was paid");
      continue;
    }
    if (std::find(payments.methods.begin(), payments.methods.end(), *tender.method) == payments.methods.end()) {
      report(errors, tender_field(i, "method"),
             "This clinic does not take payment by " + unicode::to_lower(method_label(*tender.method)));
    }
    if (tender.amount <= 0) report(errors, tender_field(i, "amount"), "Enter an amount greater than zero");
  }
  const Kobo total = bill.net;
  // Testing paid > 0 keeps an empty payment from being called too large when the total is below
  // zero.
  if (paid > 0 && paid > total) {
    report(errors, "tenders", "The total paid cannot exceed the bill of " + money_text(total));
  } else if (paid == 0 && !any_tender_field(errors) && total > 0) {
    // Reached only while no tender row has a message of its own, which would already explain the
    // missing amount. A total of zero asks for no payment.
    report(errors, "tenders", "Enter the amount paid, or record it as unpaid");
  }
  if (r.intent == PaymentIntent::Part && !payments.allow_part) {
    report(errors, "intent", "This clinic does not take part payments. Take the whole bill, or record it as unpaid.");
  }
  // Skipped once the sum itself has been refused. For a bill of 5000 with 3000 paid, a full
  // payment is 2000 short and is refused, while a part payment passes; with 5000 paid it is the
  // part payment that is refused.
  if (!has_field(errors, "tenders") && total > 0 && paid > 0) {
    // Here paid is at most the total, so the shortfall fits in kobo.
    auto short_by = static_cast<Kobo>(total - paid);
    if (r.intent == PaymentIntent::Full && short_by > 0) {
      report(errors, "tenders",
             "That is " + money_text(short_by) + " short of the bill. Record it as a part payment, or enter the full " +
                 money_text(total) + ".");
    } else if (r.intent == PaymentIntent::Part && short_by <= 0) {
      report(errors, "tenders", "That settles the whole bill. Record it as paying in full.");
    }
  }
}

// subtotal x percent / 10000, halves away from zero; 0 when it does not fit.
Kobo discount_cap(Kobo subtotal, std::int64_t max_percent) {
  Wide product = static_cast<Wide>(subtotal) * max_percent;
  // Adding half the divisor before a division that cuts towards zero gives the rounding. A
  // subtotal of 150 at 100 (1%) makes 15000, then 20000, so the cap is 2; a negative product is
  // pushed the other way.
  product += product >= 0 ? 5000 : -5000;
  Wide cap = product / 10000;
  // A cap of 0 is below every positive discount, so a result out of range leads to refusal and not
  // to an unlimited discount.
  if (cap > std::numeric_limits<Kobo>::max() || cap < std::numeric_limits<Kobo>::min()) return 0;
  return static_cast<Kobo>(cap);
}

// Judges the discount as it stands in the bill, not the value typed, so percentage and flat
// discounts meet the same rules. The caller runs this only when that discount is above zero.
void check_discount_rules(const DiscountAsk& ask, const BillTotals& bill, const DiscountPolicy& policy,
                          FieldErrors& errors) {
  if (!policy.enabled) {
    report(errors, "discountValue", "This clinic does not allow discounts.");
    return;
  }
  if (bill.discount > bill.subtotal) report(errors, "discountValue", "The discount cannot exceed the subtotal");
  if (policy.max_percent) {
    auto cap = discount_cap(bill.subtotal, *policy.max_percent);
    if (bill.discount > cap) {
      report(errors, "discountValue",
             *policy.max_percent <= 0 ? std::string("This clinic does not allow discounts.")
                                      : "This clinic allows at most " + money_text_kobo(*policy.max_percent) +
                                            "% off a bill, which is " + money_text(cap) + " here.");
    }
  }
  if (absent_or_empty(ask.reason_code)) report(errors, "discountReason", "Choose why this reduction is being given");
  // A waiver is a discount that takes the whole subtotal. It needs approval whatever the threshold
  // and share are, and has its own message.
  bool waiver = bill.subtotal > 0 && bill.discount >= bill.subtotal;
  // Both sides are multiplied out so that no division rounds the share. With a limit of 1000 (10%)
  // and a subtotal of 5000, a discount of 500 gives 5000000 on each side and so already needs
  // approval.
  bool over_share = bill.subtotal > 0 &&
                    static_cast<Wide>(bill.discount) * 10000 >= static_cast<Wide>(policy.percent) * bill.subtotal;
  // Reaching the threshold exactly is enough to need approval.
  bool needs_approval = waiver || bill.discount >= policy.threshold || over_share;
  if (needs_approval && absent_or_empty(ask.approver_id)) {
    report(errors, "discountApprover",
           waiver ? "A waiver needs a second person to approve it"
                  : "This is above the clinic approval limit. Choose who approved it.");
  }
}

void check_wallet(const Registration& r, const BillTotals& bill, const std::vector<Wallet>& wallets,
                  FieldErrors& errors) {
  // A tender without a method does not match here, because an empty optional is unequal to any
  // value.
  auto by_wallet = std::find_if(r.tenders.begin(), r.tenders.end(),
                                [](const Tender& t) { return t.method == PaymentMethod::Wallet; });
  if (by_wallet == r.tenders.end()) return;
  if (!r.wallet_id) {
    report(errors, "notice", "Please select a wallet account for payment.");
    return;
  }
  auto wallet = std::find_if(wallets.begin(), wallets.end(), [&](const Wallet& w) { return w.id == *r.wallet_id; });
  if (wallet == wallets.end()) {
    report(errors, "notice", "Selected wallet account not found.");
    return;
  }
  // The credit limit counts as money to spend on top of the balance.
  Kobo available = saturating_add(wallet->balance, wallet->credit_limit);
  if (available < bill.net) {
    report(errors, "notice",
           "Insufficient wallet balance on \"" + wallet->name + "\". Available: " + naira_text(available));
  }
}

}  // namespace

FieldErrors registration_check(const Registration& registration, const BillTotals& bill, const DiscountPolicy& policy,
                               const PaymentSettings& payments, const std::vector<Wallet>& wallets) {
  FieldErrors errors;
  check_person(registration, errors);
  if (registration.tests.empty()) {
    report(errors, "tests", "Select at least one test");
  } else {
    // Discount and payment values are judged only once there are tests, so an empty order gets the
    // one message about tests and not a string of messages about its bill.
    if (registration.discount) check_discount_value(*registration.discount, bill, errors);
    check_payment(registration, bill, payments, errors);
  }
  if (registration.discount && bill.discount > 0) check_discount_rules(*registration.discount, bill, policy, errors);
  // The wallet is looked at only when the rest of the form has passed, so its notice does not
  // appear beside other errors. Credit takes no payment and needs no wallet.
  if (errors.empty() && registration.intent != PaymentIntent::Credit) check_wallet(registration, bill, wallets, errors);
  return errors;
}

// Counts distinct methods among tenders with a positive amount. Two rows with the same method give
// that method's own word, two different methods give "split", and credit or no usable tender gives
// "cash".
std::string tender_kind(const Registration& registration) {
  std::vector<PaymentMethod> used;
  if (registration.intent != PaymentIntent::Credit) {
    for (const auto& tender : registration.tenders) {
      if (!tender.method || tender.amount <= 0) continue;
      if (std::find(used.begin(), used.end(), *tender.method) == used.end()) used.push_back(*tender.method);
    }
  }
  if (used.empty()) return "cash";
  if (used.size() > 1) return "split";
  return std::string(method_word(used.front()));
}

}  // namespace zizo::api::rules
