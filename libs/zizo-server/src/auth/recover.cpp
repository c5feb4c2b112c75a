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
  if (!mail_hold(*service.attempts, *email)) return answer;
  if (service.workstation) {
    answer.then = [job = api::sync::MailJob(api::sync::mail::Recovery{std::string(*email)})] { relay_mail(job); };
    return answer;
  }

  auto user = find_user(tx, UserKey::Email, *email);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return answer;
  auto requested = query_member(request.query, "redirect_to");
  if (!requested) requested = query_member(request.query, "redirectTo");
  auto mail = reset_link_mail(tx, service, (*user)->id, *email, pick_redirect(service, requested));
  if (!mail) return std::unexpected(std::move(mail.error()));
  answer.then = [&service, mail = std::move(*mail)] { send_mail(*service.outbox, service.mail, mail); };
  return answer;
}

}  // namespace zizo::server::auth
