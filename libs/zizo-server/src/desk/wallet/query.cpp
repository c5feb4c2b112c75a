/*
 * Answers the wallet queries: each overload passes the fields its query carries to one read
 * function and hands back the result or its error.
 */
#include "read.hpp"
#include "wallet.hpp"

#include <utility>

namespace zizo::server::desk {

std::expected<api::desk::wallet::Desk, ApiError> run(Context& ctx, const wallet_query::Desk& query) {
  return wallet::read_desk(ctx, query.since);
}

std::expected<std::vector<api::desk::wallet::Entry>, ApiError> run(Context& ctx, const wallet_query::Ledger& query) {
  return wallet::read_ledger(ctx, query.account_id);
}

std::expected<wallet_answer::WhatsApp, ApiError> run(Context& ctx, const wallet_query::WhatsApp&) {
  auto offered = wallet::statement_offered(ctx);
  if (!offered) return std::unexpected(std::move(offered.error()));
  // The read gives a plain yes or no, which is wrapped here in the answer type; a failed read
  // stays an error and is not reported as no.
  return wallet_answer::WhatsApp{*offered};
}

std::expected<wallet_answer::Request, ApiError> run(Context& ctx, const wallet_query::Request& query) {
  return wallet::read_request(ctx, query.id);
}

}  // namespace zizo::server::desk
