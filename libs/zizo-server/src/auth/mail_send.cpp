// The mail hold and sending through the transactional e-mail service's API.
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe.hpp>

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zizo::server::auth {
namespace {

constexpr std::string_view kLog = "zizo_server::auth::mail";
constexpr long kTimeoutMs = 20'000;

struct Address {
  std::string email;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Address, (), (email, name))

struct Recipient {
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Recipient, (), (email))

// The service's request body, in the order its documentation lists it.
struct ApiMail {
  Address sender;
  std::vector<Recipient> to;
  std::string subject;
  std::string htmlContent;
};
BOOST_DESCRIBE_STRUCT(ApiMail, (), (sender, to, subject, htmlContent))

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown) list = grown;
    return grown != nullptr;
  }
};

// One POST; the status, or the transport's error text. Blocks up to 20 s.
std::expected<long, std::string> post_json(const std::string& url, const std::string& key, const std::string& body) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client could not be made"));
  HeaderList headers;
  // "Expect:" stops libcurl from waiting for a 100 Continue before the body.
  for (const auto& line : {"api-key: " + key, std::string("content-type: application/json"),
                           std::string("accept: application/json"), std::string("Expect:")})
    if (!headers.add(line)) return std::unexpected(std::string("out of memory"));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

void post_mail_api(const std::string& url, const std::string& key, const std::string& body) {
  auto status = post_json(url, key, body);
  if (!status)
    log::error(kLog, "Brevo could not be reached: {}", status.error());
  else if (*status < 200 || *status > 299)
    log::error(kLog, "Brevo refused an email: {}", *status);
}

}  // namespace

MailSettings MailSettings::of(const ServerConfig& config) {
  return MailSettings{config.mail_api_url, config.brevo_key, config.mail_from, config.mail_from_name};
}

bool mail_hold(AttemptLimiter& attempts, std::string_view address) {
  std::string key = "mail:" + api::unicode::to_lower(api::unicode::trim(address));
  if (attempts.rate_limited(key)) {
    log::warn(kLog, "mail held: too many emails to one address");
    return false;
  }
  attempts.rate_record(key);
  return true;
}

void send_mail(MailOutbox& outbox, const MailSettings& settings, Mail mail) {
  if (!settings.api_key) {
    log::warn(kLog, "mail off (no BREVO_API_KEY): one email not sent");
    return;
  }
  std::string_view base = settings.api_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = std::string(base) + "/v3/smtp/email";
  std::string body = api::json::to_json(ApiMail{{settings.from, settings.from_name},
                                                {Recipient{std::move(mail.to)}},
                                                std::move(mail.subject),
                                                std::move(mail.html)});
  bool queued = outbox.post(
      [url = std::move(url), key = *settings.api_key, body = std::move(body)] { post_mail_api(url, key, body); });
  if (!queued) log::error(kLog, "mail queue full: one email not sent");
}

}  // namespace zizo::server::auth
