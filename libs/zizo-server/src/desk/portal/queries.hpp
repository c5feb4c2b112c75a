#pragma once
// The four portal queries, each run in the portal transaction that
// handle_portal_query opens and commits. `secret` is the server's signing
// secret, which the portal's tokens are checked and signed with.

#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/api/desk/portal/portal_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <string_view>

namespace zizo::server::desk::portal {

namespace query = api::desk::portal::portal_query;
using api::desk::portal::PortalAnswer;

std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t now_ms,
                                             const query::History& history);
std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t now_ms,
                                             const query::WaNumber& number);
std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t now_ms,
                                             const query::WaStatus& status);
std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t now_ms,
                                             const query::Visit& visit);

}  // namespace zizo::server::desk::portal
