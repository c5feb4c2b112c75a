#pragma once
// TariffCommand: the changes a desk asks of the tariff (the member "tariff" of
// a desk command): referrers and their consent, commission settlement,
// reversal and payouts, the clinic's own tests and its prices. Reading checks
// the shape only: texts are kept as sent and numbers may be any signed 64-bit
// value; the handlers and the database judge the content. Members that a
// variant or record does not know are skipped.

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/api/rules/money.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zizo::api::desk::tariff {

// The referrer form: a new referrer when `id` is absent.
struct SaveReferrer {
  static constexpr std::string_view json_name = "SaveReferrer";
  ReferrerKind kind = ReferrerKind::Doctor;
  std::optional<std::string> id;
  std::string name;
  std::string facility_id;  // a doctor's; empty for none
  std::string address;      // a facility's; empty for none
  std::string phone;
  std::string email;
  bool is_active = true;
  std::optional<bool> statement_consent;  // none records nothing
  bool operator==(const SaveReferrer&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveReferrer, (),
                      (kind, id, name, facility_id, address, phone, email, is_active, statement_consent))

struct PayoutInput {
  static constexpr std::string_view json_name = "PayoutInput";
  ReferrerKind referrer_type = ReferrerKind::Doctor;
  std::string referrer_id;
  std::string referrer_name;
  rules::Kobo amount = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> note;
  std::vector<std::int64_t> patient_ids;  // the visits it pays for
  bool operator==(const PayoutInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(PayoutInput, (),
                      (referrer_type, referrer_id, referrer_name, amount, method, reference, note, patient_ids))

// One row of the price list screen; a bulk save leaves the average cost and
// the staff bonus as they are.
struct PriceInput {
  static constexpr std::string_view json_name = "PriceInput";
  std::string test_id;
  std::string test_name;
  rules::Kobo price = 0;
  std::string commission_type;
  std::int64_t commission_value = 0;  // hundredths: kobo, or hundredths of a per cent
  bool operator==(const PriceInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(PriceInput, (), (test_id, test_name, price, commission_type, commission_value))

// [visit id, commission in kobo]
using SettlePair = std::pair<std::int64_t, rules::Kobo>;
// [visit id, the label its audit entry shows]
using ReversePair = std::pair<std::int64_t, std::string>;

namespace tariff_command {

struct SaveReferrer {
  static constexpr std::string_view tag = "save_referrer";
  static constexpr std::string_view json_name = "SaveReferrer";
  tariff::SaveReferrer referrer;
  bool operator==(const SaveReferrer&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveReferrer, (), (referrer))

struct SetReferrerActive {
  static constexpr std::string_view tag = "set_referrer_active";
  static constexpr std::string_view json_name = "SetReferrerActive";
  ReferrerKind kind = ReferrerKind::Doctor;
  std::string id;
  bool active = false;
  std::optional<std::string> reverses_id;  // the audit entry this change undoes
  bool operator==(const SetReferrerActive&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetReferrerActive, (), (kind, id, active, reverses_id))

struct SettleCommissions {
  static constexpr std::string_view tag = "settle_commissions";
  static constexpr std::string_view json_name = "SettleCommissions";
  std::vector<SettlePair> visits;
  std::string reference;
  std::string label;
  bool operator==(const SettleCommissions&) const = default;
};
BOOST_DESCRIBE_STRUCT(SettleCommissions, (), (visits, reference, label))

struct ReverseCommissions {
  static constexpr std::string_view tag = "reverse_commissions";
  static constexpr std::string_view json_name = "ReverseCommissions";
  std::vector<ReversePair> visits;
  std::string reason;
  std::optional<std::string> reverses_id;
  bool operator==(const ReverseCommissions&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReverseCommissions, (), (visits, reason, reverses_id))

struct RecordPayout {
  static constexpr std::string_view tag = "record_payout";
  static constexpr std::string_view json_name = "RecordPayout";
  PayoutInput payout;
  bool operator==(const RecordPayout&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecordPayout, (), (payout))

struct SaveTest {
  static constexpr std::string_view tag = "save_test";
  static constexpr std::string_view json_name = "SaveTest";
  rules::TestRow test;
  bool is_new = false;
  PriceRow price;
  bool operator==(const SaveTest&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveTest, (), (test, is_new, price))

struct RetireTest {
  static constexpr std::string_view tag = "retire_test";
  static constexpr std::string_view json_name = "RetireTest";
  std::string id;  // a custom test's or a built-in catalogue test's
  bool operator==(const RetireTest&) const = default;
};
BOOST_DESCRIBE_STRUCT(RetireTest, (), (id))

struct SavePrices {
  static constexpr std::string_view tag = "save_prices";
  static constexpr std::string_view json_name = "SavePrices";
  std::vector<PriceInput> rows;
  bool operator==(const SavePrices&) const = default;
};
BOOST_DESCRIBE_STRUCT(SavePrices, (), (rows))

}  // namespace tariff_command

// The tag "tariff_command" names the variant by wire name or by its number in
// this list.
struct TariffCommand
    : std::variant<tariff_command::SaveReferrer, tariff_command::SetReferrerActive, tariff_command::SettleCommissions,
                   tariff_command::ReverseCommissions, tariff_command::RecordPayout, tariff_command::SaveTest,
                   tariff_command::RetireTest, tariff_command::SavePrices> {
  using variant::variant;
  static constexpr std::string_view json_name = "TariffCommand";
  static constexpr std::string_view json_tag = "tariff_command";
};

}  // namespace zizo::api::desk::tariff
