#pragma once
// How the program's mail leaves, put into AppState by its main. The cloud
// composes each mail and posts it to the e-mail service itself; a workstation
// hands the cloud a MailJob, and the cloud composes that mail from its own
// copy of the rows. A handler asks the mailer which it does, prepares what it
// needs inside its transaction, and calls relay or send after the commit only.
// Best effort: nobody learns whether a mail arrived; a failure is logged
// under zizo_server::auth::mail.

#include "zizo/api/sync/mail.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/mail_outbox.hpp"

#include <functional>
#include <memory>

namespace zizo::server {

class Mailer {
 public:
  // Called from any thread at the same time; returns at once.
  using Relay = std::function<void(api::sync::MailJob)>;

  // A workstation's: every mail goes to its cloud as a job. Without a relay
  // (nothing to reach the cloud with) each job is dropped with a warning.
  static std::shared_ptr<const Mailer> relaying(Relay relay);
  // A state's before its program provides one: every mail dropped with a warning.
  static std::shared_ptr<const Mailer> none();
  // The cloud's: mails posted on the outbox's threads with these settings
  // (without a key each is dropped with a warning).
  static std::shared_ptr<const Mailer> sending(std::shared_ptr<auth::MailOutbox> outbox, auth::MailSettings settings);

  // True: jobs go to the cloud, nothing is composed here.
  bool relays() const { return relaying_; }
  // What sending reads (the key, the sender); empty on a relaying mailer.
  const auth::MailSettings& settings() const { return settings_; }

  void relay(api::sync::MailJob job) const;
  void send(auth::Mail mail) const;

 private:
  Mailer() = default;
  bool relaying_ = false;
  Relay relay_;
  std::shared_ptr<auth::MailOutbox> outbox_;
  auth::MailSettings settings_;
};

}  // namespace zizo::server
