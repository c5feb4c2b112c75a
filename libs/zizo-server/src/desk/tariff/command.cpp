#include "catalogue.hpp"
#include "tariff.hpp"

#include "../not_served.hpp"

#include <type_traits>

namespace zizo::server::desk {

std::expected<api::desk::tariff::TariffReply, ApiError> run(Context& ctx,
                                                            const api::desk::tariff::TariffCommand& tariff_command) {
  namespace command = api::desk::tariff::tariff_command;
  auto caller = tariff::tariff_caller(ctx.tx, ctx.user_id);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return std::visit(
      [&](const auto& variant) -> tariff::Reply {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, command::SaveTest>) {
          return tariff::save_test(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::RetireTest>) {
          return tariff::retire_test(ctx.tx, *caller, variant.id);
        } else if constexpr (std::is_same_v<V, command::SavePrices>) {
          return tariff::save_prices(ctx.tx, *caller, variant.rows);
        } else {
          // Referrers, settlement, reversal and payouts come with their own handlers.
          return std::unexpected(not_served(V::tag));
        }
      },
      static_cast<const api::desk::tariff::TariffCommand::variant&>(tariff_command));
}

}  // namespace zizo::server::desk
