#include "catalogue.hpp"
#include "commission_commands.hpp"
#include "referrer_commands.hpp"
#include "tariff.hpp"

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
        if constexpr (std::is_same_v<V, command::SaveReferrer>) {
          return tariff::save_referrer(ctx.tx, *caller, variant.referrer);
        } else if constexpr (std::is_same_v<V, command::SetReferrerActive>) {
          return tariff::set_referrer_active(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::SettleCommissions>) {
          return tariff::settle_commissions(ctx.tx, *caller, variant.visits, variant.reference, variant.label);
        } else if constexpr (std::is_same_v<V, command::ReverseCommissions>) {
          return tariff::reverse_commissions(ctx.tx, *caller, variant.visits, variant.reason, variant.reverses_id);
        } else if constexpr (std::is_same_v<V, command::RecordPayout>) {
          return tariff::record_payout(ctx.tx, *caller, variant.payout);
        } else if constexpr (std::is_same_v<V, command::SaveTest>) {
          return tariff::save_test(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::RetireTest>) {
          return tariff::retire_test(ctx.tx, *caller, variant.id);
        } else {
          static_assert(std::is_same_v<V, command::SavePrices>);
          return tariff::save_prices(ctx.tx, *caller, variant.rows);
        }
      },
      static_cast<const api::desk::tariff::TariffCommand::variant&>(tariff_command));
}

}  // namespace zizo::server::desk
