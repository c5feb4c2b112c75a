#include "catalogue.hpp"
#include "commission_commands.hpp"
#include "referrer_commands.hpp"
#include "tariff.hpp"

#include <type_traits>

namespace zizo::server::desk {

TariffReplied run(Context& ctx, const tariff_command::SaveReferrer& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::save_referrer(ctx.tx, *caller, command.referrer, ctx.now());
}

TariffReplied run(Context& ctx, const tariff_command::SetReferrerActive& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::set_referrer_active(ctx.tx, *caller, command);
}

TariffReplied run(Context& ctx, const tariff_command::SettleCommissions& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::settle_commissions(ctx.tx, *caller, command.visits, command.reference, command.label);
}

TariffReplied run(Context& ctx, const tariff_command::ReverseCommissions& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::reverse_commissions(ctx.tx, *caller, command.visits, command.reason, command.reverses_id);
}

TariffReplied run(Context& ctx, const tariff_command::RecordPayout& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::record_payout(ctx.tx, *caller, command.payout, ctx.now());
}

TariffReplied run(Context& ctx, const tariff_command::SaveTest& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::save_test(ctx.tx, *caller, command, ctx.now());
}

TariffReplied run(Context& ctx, const tariff_command::RetireTest& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::retire_test(ctx.tx, *caller, command.id);
}

TariffReplied run(Context& ctx, const tariff_command::SavePrices& command) {
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  return tariff::save_prices(ctx.tx, *caller, command.rows);
}

}  // namespace zizo::server::desk
