#pragma once
// The wallet reads, one file each, on the request's transaction under the
// caller's role; find_account is also the money commands' read of a wallet.

#include "zizo/api/desk/wallet/account.hpp"
#include "zizo/api/desk/wallet/wallet_answer.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::wallet {

namespace wire = api::desk::wallet;

// One wallet of the caller's clinic by id; none for an unknown id, another
// clinic's or text that is not a UUID.
std::expected<std::optional<wire::Account>, ApiError> find_account(db::Tx& tx, std::string_view account_id);

// Every wallet, their owners, the visits since `since` (an RFC 3339 time,
// else Internal "since is not a timestamp"), the visits on wallets, the
// caller and the clinic.
std::expected<wire::Desk, ApiError> read_desk(Context& ctx, const std::string& since);

// Newest first; an unknown wallet, another clinic's or a malformed id: none.
std::expected<std::vector<wire::Entry>, ApiError> read_ledger(Context& ctx, const std::string& account_id);

// The clinic's WhatsApp account is connected and the statement template approved.
std::expected<bool, ApiError> statement_offered(Context& ctx);

std::expected<wire::wallet_answer::Request, ApiError> read_request(Context& ctx, const std::string& id);

}  // namespace zizo::server::desk::wallet
