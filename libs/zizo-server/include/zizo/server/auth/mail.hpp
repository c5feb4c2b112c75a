#pragma once
// The server's outgoing mail: the sign-in and reset mails in their one frame,
// the verify link they carry, the hold on an address that has had too many,
// and the posting to the transactional e-mail service (send_mail). Which way
// a mail leaves is the program's Mailer's to say (zizo/server/mailer.hpp).
//
// Mail is best effort: no caller learns whether a mail arrived, and a failure
// is only logged (target zizo_server::auth::mail).

#include "zizo/server/auth/attempt_limiter.hpp"
#include "zizo/server/auth/mail_outbox.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {
struct ServerConfig;
}

namespace zizo::server::auth {

struct Mail {
  std::string to;
  std::string subject;
  std::string html;  // the whole body
};

// What sending reads of the configuration.
struct MailSettings {
  std::string api_url;                 // the e-mail service's base address
  std::optional<std::string> api_key;  // none: every mail is dropped with a warning
  std::string from;                    // the sender's address
  std::string from_name;

  static MailSettings of(const ServerConfig& config);
};

// The frame of every mail: a heading, the body HTML as it is, and the footer
// line. Nothing inserted is escaped.
std::string mail_frame(std::string_view heading, std::string_view body);

// "Your Ostrel sign-in code": the six digits and a link that signs in at once.
Mail sign_in_link_mail(std::string_view to, std::string_view code, std::string_view link);
// The same with the digits alone.
Mail sign_in_code_mail(std::string_view to, std::string_view code);
// "Reset your Ostrel password": the link, good once within an hour.
Mail password_reset_mail(std::string_view to, std::string_view link);

// {public_url}/auth/v1/verify?token={token}&type={type}&redirect_to={redirect},
// the redirect percent-encoded byte by byte (all but ASCII letters, digits and
// "-_.~"). Trailing "/" of the public address are dropped, so the path is
// never doubled.
std::string verify_link(std::string_view public_url, std::string_view token, std::string_view type,
                        std::string_view redirect);

// Whether a mail to the address may go now: counted under "mail:" and the
// address trimmed and lower-cased when it may, logged and not counted when it
// is held. Ask only when about to send.
bool mail_hold(AttemptLimiter& attempts, std::string_view address);

// Posts the mail to {api_url}/v3/smtp/email on the outbox's threads (20
// seconds at most) and returns at once. Without a key the mail is dropped.
void send_mail(MailOutbox& outbox, const MailSettings& settings, Mail mail);

}  // namespace zizo::server::auth
