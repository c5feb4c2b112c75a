// The mail hold and sending through the transactional e-mail service's API.
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/http/post.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe.hpp>

#include <chrono>
#include <vector>

namespace zizo::server::auth {
namespace {

constexpr std::string_view kLog = "zizo_server::auth::mail";
constexpr std::chrono::milliseconds kTimeout{20'000};

struct MailAddress {
  std::string email;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(MailAddress, (), (email, name))

struct Recipient {
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Recipient, (), (email))

// The service's request body, in the order its documentation lists it.
struct ApiMail {
  MailAddress sender;
  std::vector<Recipient> to;
  std::string subject;
  std::string htmlContent;
};
BOOST_DESCRIBE_STRUCT(ApiMail, (), (sender, to, subject, htmlContent))

// Blocks up to 20 s, on the outbox's own threads.
void post_mail_api(const std::string& url, const std::string& key, const std::string& body) {
  // No status means no answer came; one outside 200 to 299 means the service answered but did not
  // take the mail. Both are only logged, and the job is not queued again.
  auto status = http::post_outside(
      url, {"api-key: " + key, "content-type: application/json", "accept: application/json"}, body, kTimeout);
  if (!status)
    log::error(kLog, "Brevo could not be reached: {}", status.error());
  else if (*status < 200 || *status > 299)
    log::error(kLog, "Brevo refused an email: {}", *status);
}

}  // namespace

MailSettings MailSettings::of(const ServerConfig& config) {
  return MailSettings{config.mail_api_url, config.brevo_key, config.mail_from, config.mail_from_name};
}

// True lets one mail go out and counts it; false holds it, and a held try is not counted here.
// Callers ask before they hand the mail on.
bool mail_hold(AttemptLimiter& attempts, std::string_view address) {
  std::string key = "mail:" + api::unicode::to_lower(api::unicode::trim(address));
  if (attempts.rate_limited(key)) {
    log::warn(kLog, "mail held: too many emails to one address");
    return false;
  }
  attempts.rate_record(key);
  return true;
}

// Returns once the mail is queued, without waiting for delivery. With no key or a full outbox the
// mail is dropped with a log line, and the caller is not told.
void send_mail(MailOutbox& outbox, const MailSettings& settings, Mail mail) {
  if (!settings.api_key) {
    log::warn(kLog, "mail off (no BREVO_API_KEY): one email not sent");
    return;
  }
  // Without its trailing slashes the base joins the path with exactly one: "host//" gives
  // "host/v3/smtp/email".
  std::string_view base = settings.api_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = std::string(base) + "/v3/smtp/email";
  std::string body = api::json::to_json(ApiMail{{settings.from, settings.from_name},
                                                {Recipient{std::move(mail.to)}},
                                                std::move(mail.subject),
                                                std::move(mail.html)});
  // The job owns its url, key and body, because it runs on another thread when settings and mail
  // may be gone.
  bool queued = outbox.post(
      [url = std::move(url), key = *settings.api_key, body = std::move(body)] { post_mail_api(url, key, body); });
  if (!queued) log::error(kLog, "mail queue full: one email not sent");
}

}  // namespace zizo::server::auth
