#pragma once
// Whether a visit's registration may be saved: the person, the referral, the
// tests, the discount against the clinic's discount rules, and the payment
// against the bill, the clinic's payment rules and the chosen wallet. The
// server runs it before it writes anything; the browser interface shows each
// message beside its field.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zizo/api/rules/field_errors.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/api/rules/payment_settings.hpp"

namespace zizo::api::rules {

enum class DiscountBasis { Percentage, Flat };
BOOST_DESCRIBE_ENUM(DiscountBasis, Percentage, Flat)
enum class PaymentIntent { Full, Part, Credit };
BOOST_DESCRIBE_ENUM(PaymentIntent, Full, Part, Credit)

struct DiscountAsk {
  DiscountBasis basis = DiscountBasis::Flat;
  std::optional<std::int64_t> value;  // hundredths of a percent, or kobo
  std::optional<std::string> reason_code;
  std::optional<std::string> note;
  std::optional<std::string> approver_id;
};

// Also the desk's wire form of one payment taken at registration.
struct Tender {
  std::optional<PaymentMethod> method;  // absent while the row has none yet
  Kobo amount = 0;

  static constexpr std::string_view json_name = "Tender";
  bool operator==(const Tender&) const = default;
};
BOOST_DESCRIBE_STRUCT(Tender, (), (method, amount))

// The members of the desk's register request that the check reads.
struct Registration {
  std::string first_name;
  std::string surname;
  std::string age;
  std::string sex;
  std::string phone;
  std::string email;
  std::optional<std::string> doctor_id;
  std::optional<std::string> facility_id;
  std::string referred_by;
  std::string referring_facility;
  std::vector<std::string> tests;
  std::optional<DiscountAsk> discount;
  PaymentIntent intent = PaymentIntent::Full;
  std::vector<Tender> tenders;
  std::optional<std::string> wallet_id;
};

// The amounts of the registration's bill; the total is `net`.
struct BillTotals {
  Kobo subtotal = 0;
  Kobo discount = 0;
  Kobo net = 0;
};

// The clinic's discount rules; the defaults are those of a clinic that set none.
struct DiscountPolicy {
  bool enabled = true;
  Kobo threshold = 500000;                  // approval limit
  std::int64_t percent = 2000;              // approval share, hundredths of a percent
  std::optional<std::int64_t> max_percent;  // ceiling, hundredths of a percent
};

struct PaymentSettings {
  std::vector<PaymentMethod> methods{PaymentMethod::Cash, PaymentMethod::Pos, PaymentMethod::Transfer,
                                     PaymentMethod::Wallet};
  bool allow_part = true;
  bool allow_unpaid = true;
};

// A wallet account the desk may charge.
struct Wallet {
  std::string id;
  std::string name;
  Kobo balance = 0;
  Kobo credit_limit = 0;
};

FieldErrors registration_check(const Registration& registration, const BillTotals& bill, const DiscountPolicy& policy,
                               const PaymentSettings& payments, const std::vector<Wallet>& wallets);

// Any bill record with the three amounts.
template <class Bill>
requires requires(const Bill& b) {
  { b.subtotal } -> std::convertible_to<Kobo>;
  { b.discount } -> std::convertible_to<Kobo>;
  { b.net } -> std::convertible_to<Kobo>;
} &&(!std::same_as<Bill, BillTotals>)FieldErrors
    registration_check(const Registration& registration, const Bill& bill, const DiscountPolicy& policy,
                       const PaymentSettings& payments, const std::vector<Wallet>& wallets) {
  return registration_check(registration, BillTotals{bill.subtotal, bill.discount, bill.net}, policy, payments,
                            wallets);
}

// How the visit was paid: the one method word of its paying tenders, "split"
// for several, "cash" for none.
std::string tender_kind(const Registration& registration);

}  // namespace zizo::api::rules
