#pragma once
// The clinic's wallets at the desk: the wallet desk, ledgers and WhatsApp
// states, and the money that moves through a wallet.

#include "zizo/api/desk/wallet/wallet_answer.hpp"
#include "zizo/api/desk/wallet/wallet_command.hpp"
#include "zizo/api/desk/wallet/wallet_query.hpp"
#include "zizo/api/desk/wallet/wallet_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The four reads, under the caller's row policies; nothing is written.
std::expected<api::desk::wallet::WalletAnswer, ApiError> run(Context& ctx, const api::desk::wallet::WalletQuery& query);

// A change by a member of a clinic: a caller without a clinic is NotAllowed
// whatever the command. Balances change only inside the clinic schema's wallet
// functions, under the wallet row's lock.
std::expected<api::desk::wallet::WalletReply, ApiError> run(Context& ctx,
                                                            const api::desk::wallet::WalletCommand& command);

}  // namespace zizo::server::desk
