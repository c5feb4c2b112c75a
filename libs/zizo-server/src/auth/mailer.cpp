/*
 * Hands mails on in one of two ways: as a job to a relay callback, or as a finished mail to an
 * outbox. Each factory sets up one way only, so a call for the other logs a warning and drops the
 * mail.
 */
#include "zizo/server/mailer.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server {

std::shared_ptr<const Mailer> Mailer::relaying(Relay relay) {
  auto mailer = std::shared_ptr<Mailer>(new Mailer());
  mailer->relaying_ = true;
  mailer->relay_ = std::move(relay);
  return mailer;
}

// A relaying mailer with an empty callback, so relay and send both only log. The single instance
// is made on the first call and shared.
std::shared_ptr<const Mailer> Mailer::none() {
  static const std::shared_ptr<const Mailer> dropping = relaying({});
  return dropping;
}

std::shared_ptr<const Mailer> Mailer::sending(std::shared_ptr<auth::MailOutbox> outbox, auth::MailSettings settings) {
  auto mailer = std::shared_ptr<Mailer>(new Mailer());
  mailer->outbox_ = std::move(outbox);
  mailer->settings_ = std::move(settings);
  return mailer;
}

void Mailer::relay(api::sync::MailJob job) const {
  if (!relay_) {
    log::warn("zizo_server::auth::mail", "mail relay not set: one email not sent");
    return;
  }
  relay_(std::move(job));
}

void Mailer::send(auth::Mail mail) const {
  if (!outbox_) {
    log::warn("zizo_server::auth::mail", "no mail service here: one email not sent");
    return;
  }
  auth::send_mail(*outbox_, settings_, std::move(mail));
}

}  // namespace zizo::server
