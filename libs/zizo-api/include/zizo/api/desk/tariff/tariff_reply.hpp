/*
 * Carries the outcome of a tariff command back to the desk. The alternatives of TariffReply stand
 * in the same order as the commands of TariffCommand, from saving a referrer to saving prices, and
 * each is told apart by its `tag`. Some return only that tag, others an id, a count or a whole
 * voucher.
 */
#pragma once
// TariffReply: what a referrer, commission, test or price command answers.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::tariff {

// A commission payout as its voucher prints it.
struct Payout {
  std::string voucher_number;
  std::string referrer_name;
  rules::Kobo amount = 0;
  std::int64_t entry_count = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> note;
  std::string paid_at;
  std::optional<std::string> authorised_by_name;
};
BOOST_DESCRIBE_STRUCT(Payout, (),
                      (voucher_number, referrer_name, amount, entry_count, method, reference, note, paid_at,
                       authorised_by_name))

// A visit whose commission could not be settled, and why.
struct SettleFailure {
  std::int64_t id = 0;
  std::string error;
};
BOOST_DESCRIBE_STRUCT(SettleFailure, (), (id, error))

namespace tariff_reply {

struct ReferrerSaved {
  static constexpr std::string_view tag = "referrer_saved";
  // Reported within the "referrer_saved" reply, so a true value does not turn the answer into a
  // failure.
  bool consent_unreachable = false;
};
BOOST_DESCRIBE_STRUCT(ReferrerSaved, (), (consent_unreachable))

struct ReferrerActive {
  static constexpr std::string_view tag = "referrer_active";
  // Identifies an audit entry; SetReferrerActive takes such an id as `reverses_id` when a change
  // undoes an earlier one.
  std::optional<std::string> audit_id;
};
BOOST_DESCRIBE_STRUCT(ReferrerActive, (), (audit_id))

struct Settled {
  // Settlement can succeed in part, so both lists need reading: if visits 7 and 8 are sent and 8
  // fails, `paid` holds 7 and `failed` holds 8 with its error.
  static constexpr std::string_view tag = "settled";
  std::vector<std::int64_t> paid;  // the visits settled
  std::vector<SettleFailure> failed;
  std::optional<std::string> audit_id;
};
BOOST_DESCRIBE_STRUCT(Settled, (), (paid, failed, audit_id))

struct Reversed {
  static constexpr std::string_view tag = "reversed";
};
// The empty member list is still needed, as it lets reflective code handle this type like the
// others.
BOOST_DESCRIBE_STRUCT(Reversed, (), ())

struct PayoutRecorded {
  static constexpr std::string_view tag = "payout_recorded";
  tariff::Payout payout;
  std::int64_t linked = 0;
};
BOOST_DESCRIBE_STRUCT(PayoutRecorded, (), (payout, linked))

struct TestSaved {
  static constexpr std::string_view tag = "test_saved";
  std::string id;
};
BOOST_DESCRIBE_STRUCT(TestSaved, (), (id))

struct TestRetired {
  static constexpr std::string_view tag = "test_retired";
};
BOOST_DESCRIBE_STRUCT(TestRetired, (), ())

struct PricesSaved {
  static constexpr std::string_view tag = "prices_saved";
  std::int64_t changed = 0;
};
BOOST_DESCRIBE_STRUCT(PricesSaved, (), (changed))

}  // namespace tariff_reply

struct TariffReply : std::variant<tariff_reply::ReferrerSaved, tariff_reply::ReferrerActive, tariff_reply::Settled,
                                  tariff_reply::Reversed, tariff_reply::PayoutRecorded, tariff_reply::TestSaved,
                                  tariff_reply::TestRetired, tariff_reply::PricesSaved> {
  using variant::variant;
  static constexpr std::string_view json_tag = "tariff_reply";
};

}  // namespace zizo::api::desk::tariff
