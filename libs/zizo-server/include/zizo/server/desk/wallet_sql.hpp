#pragma once
// Whole statements over the clinic's wallets and wallet visits around a WHERE
// condition of the calling code (never of a request: values go in as bound
// parameters, `$1` inside the condition). Their columns are named as the
// wallet rows (api::desk::wallet::Account, Visit) are read: ids as text,
// money as kobo in bigint, times as UTC text ending "+00:00".

#include <string>
#include <string_view>

namespace zizo::server::desk {

// A timestamp expression as UTC text ("2025-01-31T08:05:09.12+00:00", as many
// fraction digits as stored); null stays null.
std::string utc_time_text(std::string_view column);

// "select ... from billing_accounts where {condition}", nothing after the
// condition, so a caller may append an ordering.
std::string account_select_list(std::string_view condition);

// The visits of the caller's clinic meeting the condition (bracketed),
// newest registration first, ties by the higher visit id.
std::string wallet_visit_select(std::string_view condition);

}  // namespace zizo::server::desk
