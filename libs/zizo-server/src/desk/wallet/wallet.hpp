#pragma once
// The clinic's wallets at the desk: the wallet desk, ledgers and WhatsApp
// states, and the money that moves through a wallet.
//
// Files: `read.hpp` the four reads and `find_account` (one file each, their
// arms in `query.cpp`); `rows.hpp` the wallet rows' strict column reading;
// `frame.hpp` the audit entry, the money refusals and the money arms
// (`deposit`, `charge`, `reverse`); `accounts.hpp` the arms that open,
// change, link, close and delete wallets and queue statements, with what they
// share (`add_wallet_person`, `update_account`, `wallet_named`), one file
// each. Balances change only inside the schema's wallet functions, the
// opening deposit too; `bench/wallet_money_bench.cpp` measures them.

#include "accounts.hpp"
#include "frame.hpp"

#include "zizo/api/desk/wallet/wallet_answer.hpp"
#include "zizo/api/desk/wallet/wallet_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace wallet_query = api::desk::wallet::wallet_query;
namespace wallet_answer = api::desk::wallet::wallet_answer;

// The four reads, under the caller's row policies; nothing is written.
std::expected<api::desk::wallet::Desk, ApiError> run(Context& ctx, const wallet_query::Desk& query);
std::expected<std::vector<api::desk::wallet::Entry>, ApiError> run(Context& ctx, const wallet_query::Ledger& query);
std::expected<wallet_answer::WhatsApp, ApiError> run(Context& ctx, const wallet_query::WhatsApp& query);
std::expected<wallet_answer::Request, ApiError> run(Context& ctx, const wallet_query::Request& query);

// A change by a member of a clinic: a caller without a clinic is NotAllowed
// whatever the command. Each command is its own arm, wallet::run.
using wallet::run;

}  // namespace zizo::server::desk
