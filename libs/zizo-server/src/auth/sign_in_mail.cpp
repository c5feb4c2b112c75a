// POST /auth/v1/otp and POST /auth/v1/magiclink: a sign-in mail with a
// six-digit code and a link, for an existing account only.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/codes.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/redirect.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::auth {

Reply<edge::AfterCommit<Json>> send_sign_in(const Service& service, db::Tx& tx, const edge::WithQuery<Json>& request,
                                            const http::Request&) {
  auto email = text_member(request.body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  auto user = find_user(tx, UserKey::Email, *email);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(HttpError(422, "otp_disabled", "Signups not allowed for otp"));

  // The database finds the account in any letter case ("İ" finds "i"): the
  // code, the hold and the mail go by the address the account keeps.
  const std::string& address = (*user)->email;
  std::string code = new_sign_in_code();
  std::string link_token = tokens::random_hex(kLinkTokenBytes);
  const std::string& user_id = (*user)->id;
  // Only the newest code sent works; a mail that never arrives leaves it too.
  if (auto withdrawn = withdraw_sign_in_codes(tx, user_id); !withdrawn)
    return std::unexpected(std::move(withdrawn.error()));
  if (auto stored = store_code(tx, sign_in_code_text(address, code), user_id, "email"); !stored)
    return std::unexpected(std::move(stored.error()));
  if (auto stored = store_code(tx, link_token, user_id, "magiclink"); !stored)
    return std::unexpected(std::move(stored.error()));
  // A held address rolls the new codes back: the codes of its earlier mails
  // keep working.
  if (!mail_hold(*service.attempts, address))
    return std::unexpected(
        HttpError(429, "over_email_send_rate_limit", "Too many emails were sent to this address. Wait a few minutes."));

  Json answer = api::json::Object{};
  if (service.mailer->relays()) {
    api::sync::MailJob job = api::sync::mail::Code{address, code};
    return edge::AfterCommit<Json>{std::move(answer),
                                   [mailer = service.mailer, job = std::move(job)] { mailer->relay(job); }};
  }
  auto redirect = pick_redirect(service, query_member(request.query, "redirect_to"));
  auto link = verify_link(service.public_url, link_token, "magiclink", redirect);
  return edge::AfterCommit<Json>{
      std::move(answer),
      [mailer = service.mailer, mail = sign_in_link_mail(address, code, link)] { mailer->send(mail); }};
}

}  // namespace zizo::server::auth
