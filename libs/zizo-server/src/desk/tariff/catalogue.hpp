#pragma once
// The catalogue commands: the clinic's own tests and its prices, each in its
// own file on the request's transaction, auditing what they change.

#include "frame.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zizo::server::desk::tariff {

// The part of a price row that the audit trail watches.
struct PriceSetting {
  std::string commission_type;
  api::rules::Kobo price = 0;
  std::int64_t commission_value = 0;
};

// Why a price row cannot be saved (a price below zero, a commission below
// zero or a percentage over 100%), as the desk is told; none when it can.
std::optional<ApiError> price_refusal(api::rules::Kobo price, std::string_view commission_type,
                                      std::int64_t commission_value);

// Adds or edits one test with its price row.
Reply save_test(Context& ctx, const wire::tariff_command::SaveTest& request);
// Takes a built-in or custom test out of use; its price row stays.
Reply retire_test(Context& ctx, std::string_view id);
// The price list's rows in one statement; the rest of the list is untouched.
Reply save_prices(Context& ctx, std::span<const wire::PriceInput> rows);

// One custom test of the caller's clinic, written whole.
std::expected<void, ApiError> upsert_custom_test(db::Tx& tx, const Actor& caller, const api::rules::TestRow& test);
// One price row of the caller's clinic, written whole.
std::expected<void, ApiError> upsert_test_price(db::Tx& tx, const Actor& caller, const wire::PriceRow& row);

// The members that differ, before and after (price, commission_type,
// commission_value); none when nothing does.
std::optional<std::pair<api::json::Value, api::json::Value>> price_changes(const PriceSetting& before,
                                                                           const PriceSetting& after);

}  // namespace zizo::server::desk::tariff
