// GET and POST /auth/v1/verify: a one-time code becomes a sign-in session. GET
// is where mail links lead and answers with a redirect; POST is the
// interface's, with a link's token or an address and its typed six digits.
#include "handlers.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/percent.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/codes.hpp"
#include "zizo/server/auth/redirect.hpp"
#include "zizo/server/auth/users.hpp"

#include <fmt/format.h>

namespace zizo::server::auth {
namespace {

constexpr std::int32_t kLinkMinutes = 60;
constexpr std::int32_t kTypedMinutes = 10;

std::string_view method_of(std::string_view type) { return type == "recovery" ? "recovery" : "otp"; }

// What a URL may carry as it is; every other byte is percent-encoded, so
// that nothing a query brought ends the Location header or adds one.
constexpr std::string_view kUrlPunctuation = ":/?#[]@!$&'()*+,;=-._~%";

// The fragment of a successful sign-in: the reply's members as their text
// (tokens and numbers, which need no encoding) and the requested type,
// percent-encoded.
std::string session_fragment(const Json& reply, std::string_view type) {
  auto text = [&](std::string_view name) -> std::string {
    const auto* found = member(reply, name);
    const auto* value = found ? found->get_if<std::string>() : nullptr;
    return value ? *value : std::string();
  };
  auto number = [&](std::string_view name) -> std::string {
    const auto* found = member(reply, name);
    return found ? api::json::to_json(*found) : std::string("null");
  };
  return fmt::format("access_token={}&expires_at={}&expires_in={}&refresh_token={}&token_type=bearer&type={}",
                     text("access_token"), number("expires_at"), number("expires_in"), text("refresh_token"),
                     api::percent_encode(type, "-._~"));
}

constexpr std::string_view kLinkRefused =
    "error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";

http::Response redirect_to(const Service& service, const http::QueryMap& query, std::string_view fragment) {
  std::string redirect = pick_redirect(service, query_member(query, "redirect_to"));
  http::Response answer = http::empty_response(303);
  answer.headers.set("location", api::percent_encode(redirect, kUrlPunctuation) + "#" + std::string(fragment));
  return answer;
}

}  // namespace

Reply<http::Response> verify_redirect(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                                      const http::Request&) {
  std::string_view type = query_member(request.query, "type").value_or("magiclink");
  auto reply = consume_code(tx, service, query_member(request.query, "token").value_or(""), method_of(type),
                            kLinkMinutes, CodeForm::Link);
  return redirect_to(service, request.query, reply ? session_fragment(*reply, type) : std::string(kLinkRefused));
}

http::Handler verify_redirect_route(std::shared_ptr<const Service> service, http::Handler endpoint) {
  return [service = std::move(service), endpoint = std::move(endpoint)](http::Request& request) {
    http::Response answer = endpoint(request);
    if (answer.status == 303) return answer;
    auto query = http::query_map(request.query());
    if (!query) return answer;  // the query's own refusal, before this route looked at anything
    return redirect_to(*service, *query, kLinkRefused);
  };
}

Reply<Json> verify_code(const Service& service, db::Tx& tx, const Json& body, const http::Request&) {
  std::string_view method = method_of(text_member(body, "type").value_or("email"));
  if (auto token_hash = text_member(body, "token_hash"))
    return consume_code(tx, service, *token_hash, method, kLinkMinutes, CodeForm::Link);

  // Six digits are few: failed guesses at one address are counted, and a held
  // address tries no code at all. An address the database takes for an
  // account ("İ" for "i") is that account's own, for the code and the count.
  std::string_view typed = text_member(body, "email").value_or("");
  auto user = find_user(tx, UserKey::Email, typed);
  if (!user) return std::unexpected(std::move(user.error()));
  const std::string email = *user ? (*user)->email : std::string(typed);
  std::string attempts_key = "verify:" + api::unicode::to_lower(email);
  AttemptLimiter& attempts = *service.attempts;
  if (attempts.rate_limited(attempts_key))
    return std::unexpected(HttpError(429, "over_request_rate_limit", "Too many sign-in attempts. Try again later."));
  auto digits = api::unicode::trim(text_member(body, "token").value_or(""));
  auto reply = consume_code(tx, service, sign_in_code_text(email, digits), method, kTypedMinutes, CodeForm::SixDigits);
  if (reply)
    attempts.rate_clear(attempts_key);
  else if (reply.error().code == "otp_expired")
    attempts.rate_record(attempts_key);
  return reply;
}

}  // namespace zizo::server::auth
