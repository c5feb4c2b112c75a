#pragma once
// Account changes on a program whose accounts its cloud keeps (a workstation:
// Service::accounts). Each change the authentication service or the desk
// makes of an account is made at the cloud first, through the relay, before
// the route's own transaction opens; the changes a workstation cannot relay
// bounded to its clinic (making accounts, the administration routes) are
// refused there with the place to make them.

#include "zizo/api/sync/account.hpp"
#include "zizo/server/account_relay.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>

namespace zizo::server::auth {

// The cloud's answer to `change`; refused, 503 "cloud_unreachable" with a
// sentence when the cloud did not answer, 503 "cloud_no_answer" when it did
// not answer a request that had reached it (the change may have been made),
// else the cloud's status, code ("cloud_refused" when it gave none) and
// sentence. Blocking: with no connection held and no transaction open.
// `own_session`, the session the change is made in, stays open when the
// password changes.
std::expected<api::sync::AccountChanged, HttpError> relay_account_change(
    const AccountRelay& relay, const api::sync::AccountChange& change,
    const std::optional<std::string>& own_session = std::nullopt);

// 403 "not_allowed": accounts are made and changed at the cloud, named by its address.
HttpError accounts_kept_at_cloud(const Service& service);

}  // namespace zizo::server::auth
