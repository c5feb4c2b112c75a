/*
 * Routes each tariff command to the function that carries it out. The overloads of run are told
 * apart by the command's type alone, so the compiler picks the handler; each hands over the
 * request context and returns the handler's reply or error unchanged. No checks or database work
 * happen here, so those belong in the handlers.
 */
#include "catalogue.hpp"
#include "commission_commands.hpp"
#include "referrer_commands.hpp"
#include "tariff.hpp"

#include <type_traits>

namespace zizo::server::desk {

TariffReplied run(Context& ctx, const tariff_command::SaveReferrer& command) {
  return tariff::save_referrer(ctx, command.referrer);
}

TariffReplied run(Context& ctx, const tariff_command::SetReferrerActive& command) {
  return tariff::set_referrer_active(ctx, command);
}

// Most handlers take the command's members rather than the command, so a member added to a command
// must also be passed on here.
TariffReplied run(Context& ctx, const tariff_command::SettleCommissions& command) {
  return tariff::settle_commissions(ctx, command.visits, command.reference, command.label);
}

TariffReplied run(Context& ctx, const tariff_command::ReverseCommissions& command) {
  return tariff::reverse_commissions(ctx, command.visits, command.reason, command.reverses_id);
}

TariffReplied run(Context& ctx, const tariff_command::RecordPayout& command) {
  return tariff::record_payout(ctx, command.payout);
}

TariffReplied run(Context& ctx, const tariff_command::SaveTest& command) { return tariff::save_test(ctx, command); }

TariffReplied run(Context& ctx, const tariff_command::RetireTest& command) {
  return tariff::retire_test(ctx, command.id);
}

TariffReplied run(Context& ctx, const tariff_command::SavePrices& command) {
  return tariff::save_prices(ctx, command.rows);
}

}  // namespace zizo::server::desk
