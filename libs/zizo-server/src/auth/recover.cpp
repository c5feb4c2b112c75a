// POST /auth/v1/recover: a password-reset mail. Every address gets the same
// answer, so the route tells no one which addresses have accounts.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/recovery.hpp"
#include "zizo/server/auth/redirect.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

Reply<edge::AfterCommit<Json>> recover_password(const Service& service, db::Tx& tx,
                                                const edge::WithQuery<Json>& request, const http::Request&) {
  auto email = text_member(request.body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  edge::AfterCommit<Json> answer{api::json::Object{}, {}};
  auto user = find_user(tx, UserKey::Email, *email);
  if (!user) return std::unexpected(std::move(user.error()));
  // Once the database finds the account (in any letter case, "İ" for "i"),
  // the hold and the mail go by the address it keeps. A workstation may not
  // know an account the cloud knows: the cloud looks again.
  std::string address = *user ? (*user)->email : std::string(*email);
  if (!mail_hold(*service.attempts, address)) return answer;
  if (service.mailer->relays()) {
    answer.then = [mailer = service.mailer, job = api::sync::MailJob(api::sync::mail::Recovery{std::move(address)})] {
      mailer->relay(job);
    };
    return answer;
  }

  if (!*user) return answer;
  auto requested = query_member(request.query, "redirect_to");
  if (!requested) requested = query_member(request.query, "redirectTo");
  auto mail = reset_link_mail(tx, service, (*user)->id, address, pick_redirect(service, requested));
  if (!mail) return std::unexpected(std::move(mail.error()));
  answer.then = [mailer = service.mailer, mail = std::move(*mail)] { mailer->send(mail); };
  return answer;
}

}  // namespace zizo::server::auth
