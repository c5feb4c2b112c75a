/*
 * Reads the clinic's own row and splits it into letterhead details, discount policy and payment
 * settings. Most unset settings get a default here, so callers need not tell an unset column from
 * a chosen value.
 */
#include "stored_json.hpp"

#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zizo::server::desk::setup {
namespace {

// The twelve columns map by position to OrganisationRow, so a column added here needs its field
// and its describe entry at the same place. The percentages pass through kobo_of as the money
// does, so they too are in hundredths: 12.5 % is 1250.
constexpr std::string_view kOrganisation = R"sql(
select name, address, phone, email, letterhead_line2,
kobo_of(discount_approval_threshold), kobo_of(discount_approval_percent),
kobo_of(max_discount_percent), discounts_enabled, payment_methods,
allow_part_payment, allow_unpaid_registration
from organizations where id = get_my_org_id()
)sql";

struct OrganisationRow {
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> letterhead_line2;
  std::optional<std::int64_t> threshold;
  std::optional<std::int64_t> percent;
  std::optional<std::int64_t> max_percent;
  std::optional<bool> discounts_enabled;
  std::optional<std::string> payment_methods;
  std::optional<bool> allow_part_payment;
  std::optional<bool> allow_unpaid_registration;
};
BOOST_DESCRIBE_STRUCT(OrganisationRow, (),
                      (name, address, phone, email, letterhead_line2, threshold, percent, max_percent,
                       discounts_enabled, payment_methods, allow_part_payment, allow_unpaid_registration))

constexpr std::int64_t kDefaultThreshold = 500000;  // 5,000.00 naira
constexpr std::int64_t kDefaultPercent = 2000;      // 20.00 %

}  // namespace

std::expected<OrganisationSettings, ApiError> organisation_settings(db::Tx& tx) {
  auto result = tx.query(kOrganisation);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto row = db::one_or_none_by_position<OrganisationRow>(*result);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // The query succeeded but found no organisation for the caller, which is answered as a refusal
  // and not as an internal error.
  if (!*row) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto& found = **row;
  // Null switches count as on: discounts, part payment and unpaid registration are all allowed
  // until the clinic says otherwise. max_percent has no default and stays empty, so a reader of
  // the policy must handle a missing maximum.
  return OrganisationSettings{
      .clinic = {std::move(found.name), std::move(found.address), std::move(found.phone), std::move(found.email),
                 std::move(found.letterhead_line2)},
      .policy = {.enabled = found.discounts_enabled.value_or(true),
                 .threshold = found.threshold.value_or(kDefaultThreshold),
                 .percent = found.percent.value_or(kDefaultPercent),
                 .max_percent = found.max_percent},
      .payments = {.methods = stored_payment_methods(found.payment_methods),
                   .allow_part = found.allow_part_payment.value_or(true),
                   .allow_unpaid = found.allow_unpaid_registration.value_or(true)},
  };
}

}  // namespace zizo::server::desk::setup
