#pragma once
// The tariff of the desk: referrers and their consent, referral commissions,
// the clinic's own tests and its price list.

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/desk/tariff/tariff_command.hpp"
#include "zizo/api/desk/tariff/tariff_query.hpp"
#include "zizo/api/desk/tariff/tariff_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The four reads, under the caller's row policies. Only the commission
// statement needs a clinic (NotAllowed without); the others read empty lists.
std::expected<api::desk::tariff::TariffAnswer, ApiError> run(Context& ctx, const api::desk::tariff::TariffQuery& query);

// A change by a member of a clinic: a caller without a clinic is NotAllowed
// whatever the command.
std::expected<api::desk::tariff::TariffReply, ApiError> run(Context& ctx,
                                                            const api::desk::tariff::TariffCommand& command);

}  // namespace zizo::server::desk
