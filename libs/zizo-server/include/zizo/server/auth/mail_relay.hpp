#pragma once
// The process-wide mail relay of the authentication service. A workstation
// never sends mail itself: its serve process installs a hook once at start,
// and every mail the server wants sent (codes, recovery, invitations, visit
// reports) goes to it as a MailJob. Best effort: the caller learns nothing of
// the delivery.

#include "zizo/api/sync/mail.hpp"

#include <functional>

namespace zizo::server::auth {

using MailRelayHook = std::function<void(api::sync::MailJob)>;

// Stores the hook the first time; a later call drops the hook it is given.
void set_mail_relay(MailRelayHook hook);

// Hands the job to the stored hook, or logs "mail relay not set: one email
// not sent" and drops it while none is stored.
void relay_mail(api::sync::MailJob job);

}  // namespace zizo::server::auth
