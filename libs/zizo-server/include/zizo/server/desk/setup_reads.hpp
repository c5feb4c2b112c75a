#pragma once
// The clinic's setup as the registration screen reads it, one read each, for
// every area that needs a part of it on its own transaction (the
// registration, settling a visit, the slip, the bench). Each read runs one
// statement under the caller's role, writes nothing, and gives the whole
// result or an ApiError: NotAllowed without a detail when the caller has no
// clinic row, Internal (logged) for any database or decoding failure. The
// clinic's defaults are already applied; money is kobo, plan values and
// percentages are multiplied by 100.

#include "zizo/api/billing/commission.hpp"
#include "zizo/api/desk/setup/catalogue_test.hpp"
#include "zizo/api/desk/setup/clinic.hpp"
#include "zizo/api/desk/setup/setup.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <vector>

namespace zizo::server::desk::setup {

struct OrganisationSettings {
  api::desk::setup::Clinic clinic;
  api::desk::setup::DiscountPolicy policy;     // 500000 kobo and 20 % when unset
  api::desk::setup::PaymentSettings payments;  // never empty, in the order cash, pos, transfer, wallet
};

std::expected<OrganisationSettings, ApiError> organisation_settings(db::Tx& tx);

// The tests a desk can order: the built-in catalogue, each entry replaced by
// the clinic's active test of its id, then the clinic's own active tests.
std::expected<std::vector<api::desk::setup::CatalogueTest>, ApiError> custom_tests(db::Tx& tx);

std::expected<std::vector<api::billing::PriceRow>, ApiError> test_prices(db::Tx& tx);

// Wallets not closed, by name.
std::expected<std::vector<api::desk::setup::Wallet>, ApiError> open_accounts(db::Tx& tx);

// Every profile of the clinic, newest first; a name is never empty.
std::expected<std::vector<api::desk::setup::Staff>, ApiError> staff_names(db::Tx& tx);

}  // namespace zizo::server::desk::setup
