/*
 * Answers the four tariff queries. Each run overload is chosen by the query's type, passes the
 * query's members to one read, and lets answered wrap the data, or the error, in the answer type.
 * Three reads live elsewhere, while the catalogue is put together here from two.
 */
#include "reads.hpp"
#include "tariff.hpp"

#include "../answered.hpp"

#include <utility>

namespace zizo::server::desk {
namespace {

namespace tariff_wire = api::desk::tariff;

// Both lists are needed: if either read fails the whole catalogue fails, and prices are not
// queried once the custom tests have failed.
std::expected<tariff_wire::CatalogueData, ApiError> read_catalogue(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto custom = tariff::read_custom_tests(tx);
  if (!custom) return std::unexpected(std::move(custom.error()));
  auto prices = tariff::read_test_prices(tx);
  if (!prices) return std::unexpected(std::move(prices.error()));
  return tariff_wire::CatalogueData{std::move(*custom), std::move(*prices)};
}

}  // namespace

std::expected<tariff_answer::Referrers, ApiError> run(Context& ctx, const tariff_query::Referrers& query) {
  return answered<tariff_answer::Referrers>(tariff::read_referrers(ctx, query.since));
}

std::expected<tariff_answer::Consent, ApiError> run(Context& ctx, const tariff_query::ReferrerConsent& query) {
  return answered<tariff_answer::Consent>(tariff::read_referrer_consent(ctx, query.phone));
}

std::expected<tariff_answer::Commissions, ApiError> run(Context& ctx, const tariff_query::Commissions& query) {
  return answered<tariff_answer::Commissions>(tariff::read_commissions(ctx, query.from, query.to));
}

// The query is unnamed because the catalogue takes no filter.
std::expected<tariff_answer::Catalogue, ApiError> run(Context& ctx, const tariff_query::Catalogue&) {
  return answered<tariff_answer::Catalogue>(read_catalogue(ctx));
}

}  // namespace zizo::server::desk
