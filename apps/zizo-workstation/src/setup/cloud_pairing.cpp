/*
 * Pairs this PC with the cloud in two requests: an administrator's password sign-in, then a
 * pairing call that carries the session token from the first. Each answer is checked for its
 * status before its body is read, and a failure becomes a sentence for the person at the setup
 * form. Nothing is stored here: the caller hands the returned Paired to store_pairing.
 */
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/mappings.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/workstation/setup.hpp"
#include "zizo/workstation/sync/cloud.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace zizo::workstation::setup {
namespace {

namespace json = api::json;
using api::rules::CloudErrorCode;

constexpr std::string_view kUnreadable = "The cloud's answer could not be read. Try again in a minute.";
constexpr std::string_view kServiceDown = "Ostrel is having trouble right now. Wait a minute and try again.";

// The first of `names` that is a text member of the object `value`.
std::optional<std::string> text_member(const std::optional<json::Value>& value,
                                       std::initializer_list<std::string_view> names) {
  if (!value) return std::nullopt;
  // The order of names is their priority, and a member that is not text is passed over:
  // {"error_code": 400, "error": "denied"} gives "denied".
  for (auto name : names)
    if (const auto* member = value->find(name))
      if (const auto* text = member->get_if<std::string>()) return *text;
  return std::nullopt;
}

// The parse error is dropped, so callers see only that there is no value.
std::optional<json::Value> parsed(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// "https://ostrel.app:443/x" gives "ostrel.app".
std::string_view host_of(std::string_view url) {
  // Without "://" the text is taken to start at the host, so "ostrel.app/x" also gives
  // "ostrel.app".
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of(":/?#"));
}

// What the person at the form reads for a refused sign-in.
std::string sign_in_refusal(int status, std::string_view body, std::string_view cloud_url) {
  // A body that is not JSON, such as a proxy's HTML page, leaves code and message empty, and the
  // status alone is left to classify the refusal.
  auto answer = parsed(body);
  auto code = text_member(answer, {"error_code", "error"});
  auto message = text_member(answer, {"error_description", "msg", "message"});
  switch (api::rules::cloud_error_code(static_cast<std::uint16_t>(status), code, message).code) {
    case CloudErrorCode::AccountOff:
      return "This account has been switched off. Ask your clinic's administrator.";
    case CloudErrorCode::NotThisClinic:
      return fmt::format(
          "This PC is set up for another clinic, and that email is not one of its accounts. If you work at another "
          "clinic, sign in at {} instead.",
          host_of(cloud_url));
    case CloudErrorCode::TooManyTries:
      return "Too many tries. Wait ten minutes and try again, or reset your password.";
    case CloudErrorCode::EmailMissing:
      return "Type your email address.";
    case CloudErrorCode::WrongPassword:
      return "That email and password do not match. Check both and try again.";
    case CloudErrorCode::ServiceDown:
      return std::string(kServiceDown);
    // Leaves the switch for the general sentence below, which names the status so that it can be
    // reported.
    case CloudErrorCode::Internal:
      break;
  }
  return fmt::format("The cloud answered with an error ({}). Try again in a minute.", status);
}

// What the person at the form reads for a refused pairing: the cloud's own
// sentence for 401, 403 and 422, ending in one full stop.
std::string pairing_refusal(int status, std::string_view body) {
  // Tested before the body is looked at, so the text of a 5xx answer never reaches the form.
  if (status >= 500 && status <= 599) return std::string(kServiceDown);
  if (status == 401 || status == 403 || status == 422) {
    // "Not allowed..." becomes "Not allowed."; a message that is missing, blank or only full stops
    // falls through to the general sentence.
    auto message = text_member(parsed(body), {"message", "error_description"});
    std::string_view text = message ? api::unicode::trim(*message) : std::string_view{};
    while (text.ends_with('.')) text.remove_suffix(1);
    if (!text.empty()) return std::string(text) + ".";
  }
  return fmt::format("The cloud would not connect this PC ({}). Try again, or ask Ostrel for help.", status);
}

bool succeeded(int status) { return status >= 200 && status <= 299; }

cloud::CloudRequest json_post(std::string url, const json::Value& body) {
  return cloud::CloudRequest{.method = "POST",
                             .url = std::move(url),
                             .headers = {{"content-type", "application/json"}},
                             .body = json::to_json(body)};
}

}  // namespace

std::expected<Paired, std::string> pair_with_cloud(std::string_view cloud_url, std::string_view email,
                                                   std::string_view password, std::string_view name) {
  // The sign-in is the cloud's ordinary one: no token and no protocol headers.
  auto client = cloud::cloud_client(cloud_url, "");
  if (!client) return std::unexpected(client.error());

  // The email is trimmed, but the password goes exactly as typed, since spaces may be part of it.
  auto sign_in =
      json_post(client->url + "/auth/v1/token?grant_type=password",
                json::Object{{"email", std::string(api::unicode::trim(email))}, {"password", std::string(password)}});
  auto signed_in = cloud::send(*client, sign_in);
  // This is a request that got no usable answer; a refusal by the cloud arrives as an answer and
  // is judged by its status next.
  if (!signed_in) return std::unexpected(cloud::cloud_error_text(signed_in.error()));
  if (!succeeded(signed_in->status))
    return std::unexpected(sign_in_refusal(signed_in->status, signed_in->body, cloud_url));
  auto session = parsed(signed_in->body);
  if (!session) return std::unexpected(std::string(kUnreadable));
  // A 2xx answer is not enough: without a text access_token there is nothing to authorize the
  // pairing with.
  auto access_token = text_member(session, {"access_token"});
  if (!access_token) return std::unexpected(std::string("The cloud did not sign you in. Try again."));

  json::Object asked{{"name", std::string(api::unicode::trim(name))}};
  // With no machine known, the member is left out rather than sent empty.
  if (!client->machine.empty()) asked.push_back({"machine", client->machine});
  auto pair = json_post(client->url + "/sync/v1/pair", asked);
  // The client was made with an empty token, so the session token is added by hand to this one
  // request. It is not kept; the token that store_pairing saves is the one in the pairing answer.
  pair.headers.emplace_back("authorization", "Bearer " + *access_token);
  auto paired = cloud::send(*client, pair);
  if (!paired) return std::unexpected(cloud::cloud_error_text(paired.error()));
  if (!succeeded(paired->status)) return std::unexpected(pairing_refusal(paired->status, paired->body));
  auto answer = json::read<Paired>(paired->body);
  // A success status with a body that does not read as Paired is still a failure, so the caller
  // never stores a half-filled pairing.
  if (!answer) return std::unexpected(std::string(kUnreadable));
  return std::move(*answer);
}

}  // namespace zizo::workstation::setup
