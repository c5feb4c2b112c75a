#pragma once
// The process-wide mail relay of the authentication service. A workstation
// never sends mail itself: its serve process installs a hook once at start,
// and every mail the server wants sent (codes, recovery, invitations, visit
// reports) goes to it as a MailJob. Best effort: the caller learns nothing of
// the delivery; a job dropped is logged under zizo_server::auth::mail.

#include "zizo/api/sync/mail.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <functional>
#include <string_view>

namespace zizo::server::auth {

// May be called from any thread at the same time.
using MailRelayHook = std::function<void(api::sync::MailJob)>;

// Stores the hook the first time; a later call drops the hook it is given.
void set_mail_relay(MailRelayHook hook);

// Hands the job to the stored hook, which returns at once, or logs "mail
// relay not set: one email not sent" and drops it while none is stored.
void relay_mail(api::sync::MailJob job);

// Whether the address (trimmed, any letter case) is an account of a staff
// member of the clinic: the cloud asks before it mails for a workstation.
std::expected<bool, db::DbError> account_in_clinic(db::Tx& tx, std::string_view address, std::string_view clinic_id);

}  // namespace zizo::server::auth
