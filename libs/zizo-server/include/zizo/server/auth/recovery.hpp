#pragma once
// Password recovery: a reset link (a one-time code of kind "recovery", good
// once within an hour through GET /auth/v1/verify) mailed to an account.

#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <optional>
#include <string_view>

namespace zizo::server::auth {

// Stores a new reset code for the account and gives the mail of its link to
// `address`, leading to `redirect` after sign-in. In the caller's
// transaction: the mail goes only after the caller commits.
std::expected<Mail, HttpError> reset_link_mail(db::Tx& tx, const Service& service, std::string_view user_id,
                                               std::string_view address, std::string_view redirect);

// The reset mail of the account with `address` (any letter case) for callers
// without a request of the account's own (the cloud's relay of a
// workstation's recovery job): its code stored in the caller's transaction,
// its link leading to the public address's /update-password page, to the
// address the account keeps. None when no account has the address. The
// caller sends it, with no mail hold, once it has committed.
std::expected<std::optional<Mail>, HttpError> account_reset_mail(db::Tx& tx, const Service& service,
                                                                 std::string_view address);

// The same in a transaction of its own, sent once committed (the control
// centre, after its own commit). True when a mail was made, false when no
// account has the address. Blocks on the database: run it on the blocking
// pool, holding no connection.
std::expected<bool, HttpError> recovery_mail(const AppState& state, std::string_view address);

}  // namespace zizo::server::auth
