#pragma once
// The tariff of the desk: referrers and their consent, referral commissions,
// the clinic's own tests and its price list.
//
// Files: `reads.hpp` the reads (arms in `query.cpp`); `frame.hpp` the audit
// trail, `tariff_row_gone` and the catalogue reads the commands borrow;
// `catalogue.hpp` the test and price commands; `referrer_commands.hpp` the
// referrer form with its consent and the active switch;
// `commission_commands.hpp` settlement, reversal and payouts
// (`bench/tariff_settle_bench.cpp` runs the settlement's statement); one file
// each, their arms in `command.cpp`.

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/desk/tariff/tariff_command.hpp"
#include "zizo/api/desk/tariff/tariff_query.hpp"
#include "zizo/api/desk/tariff/tariff_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace tariff_query = api::desk::tariff::tariff_query;
namespace tariff_answer = api::desk::tariff::tariff_answer;
namespace tariff_command = api::desk::tariff::tariff_command;
using TariffReplied = std::expected<api::desk::tariff::TariffReply, ApiError>;

// The four reads, under the caller's row policies. Only the commission
// statement needs a clinic (NotAllowed without); the others read empty lists.
std::expected<tariff_answer::Referrers, ApiError> run(Context& ctx, const tariff_query::Referrers& query);
std::expected<tariff_answer::Consent, ApiError> run(Context& ctx, const tariff_query::ReferrerConsent& query);
std::expected<tariff_answer::Commissions, ApiError> run(Context& ctx, const tariff_query::Commissions& query);
std::expected<tariff_answer::Catalogue, ApiError> run(Context& ctx, const tariff_query::Catalogue& query);

// A change by a member of a clinic: a caller without a clinic is NotAllowed
// whatever the command.
TariffReplied run(Context& ctx, const tariff_command::SaveReferrer& command);
TariffReplied run(Context& ctx, const tariff_command::SetReferrerActive& command);
TariffReplied run(Context& ctx, const tariff_command::SettleCommissions& command);
TariffReplied run(Context& ctx, const tariff_command::ReverseCommissions& command);
TariffReplied run(Context& ctx, const tariff_command::RecordPayout& command);
TariffReplied run(Context& ctx, const tariff_command::SaveTest& command);
TariffReplied run(Context& ctx, const tariff_command::RetireTest& command);
TariffReplied run(Context& ctx, const tariff_command::SavePrices& command);

}  // namespace zizo::server::desk
