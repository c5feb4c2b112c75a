#pragma once
// The workstation's account relay (server::AccountRelay): a change of an
// account made here goes to the cloud's /sync/v1/account, which keeps the
// accounts, and the rows the cloud answers with are written here as a pull's
// are, before the change is answered. Nothing is kept to be sent later: while
// the cloud cannot be reached, the change is refused.

#include "zizo/server/account_relay.hpp"
#include "zizo/server/db/pool.hpp"

#include <memory>

namespace zizo::workstation::serve {

// Reads cloud_url (sync state) and cloud_token (keychain) afresh for each
// change; `admin` is the pool the sync writes with.
std::shared_ptr<const server::AccountRelay> account_relay(std::shared_ptr<server::db::Pool> admin);

}  // namespace zizo::workstation::serve
