#include "reads.hpp"
#include "tariff.hpp"

#include <type_traits>
#include <utility>

namespace zizo::server::desk {
namespace {

namespace wire = api::desk::tariff;
namespace answer = api::desk::tariff::tariff_answer;
using Answer = std::expected<wire::TariffAnswer, ApiError>;

template <class Variant, class Read>
Answer answered(Read&& read) {
  auto value = std::forward<Read>(read);
  if (!value) return std::unexpected(std::move(value.error()));
  return Variant{std::move(*value)};
}

std::expected<wire::CatalogueData, ApiError> read_catalogue(db::Tx& tx) {
  auto custom = tariff::read_custom_tests(tx);
  if (!custom) return std::unexpected(std::move(custom.error()));
  auto prices = tariff::read_test_prices(tx);
  if (!prices) return std::unexpected(std::move(prices.error()));
  return wire::CatalogueData{std::move(*custom), std::move(*prices)};
}

}  // namespace

Answer run(Context& ctx, const wire::TariffQuery& query) {
  return std::visit(
      [&](const auto& variant) -> Answer {
        using V = std::remove_cvref_t<decltype(variant)>;
        namespace q = wire::tariff_query;
        if constexpr (std::is_same_v<V, q::Referrers>) {
          return answered<answer::Referrers>(tariff::read_referrers(ctx.tx, variant.since));
        } else if constexpr (std::is_same_v<V, q::ReferrerConsent>) {
          return answered<answer::Consent>(tariff::read_referrer_consent(ctx.tx, variant.phone));
        } else if constexpr (std::is_same_v<V, q::Commissions>) {
          return answered<answer::Commissions>(tariff::read_commissions(ctx.tx, variant.from, variant.to));
        } else {
          static_assert(std::is_same_v<V, q::Catalogue>);
          return answered<answer::Catalogue>(read_catalogue(ctx.tx));
        }
      },
      static_cast<const wire::TariffQuery::variant&>(query));
}

}  // namespace zizo::server::desk
