// POST /auth/v1/token?grant_type=password | refresh_token
#include "handlers.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <fmt/format.h>

namespace zizo::server::auth {
namespace {

// Checked when the e-mail names no account, so that an unknown address takes
// as long to refuse as a wrong password. Nobody knows its password.
constexpr std::string_view kDummyHash = "$2b$10$YVlh8Sqj6Y.tiDnCJR772O6Uq/wL4nN.ms.y9NvmEA5fA8VWk8g0O";

HttpError invalid_credentials() { return HttpError(400, "invalid_credentials", "Invalid login credentials"); }

HttpError too_many_attempts() {
  return HttpError(429, "over_request_rate_limit", "Too many sign-in attempts. Try again later.");
}

HttpError refresh_token_not_found() {
  return HttpError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}

struct ClinicName {
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(ClinicName, (), (name))

// The name of the clinic this workstation serves: its oldest, trimmed; "one
// clinic" when there is none or it cannot be read.
std::string clinic_name(db::Tx& tx) {
  auto row = tx.one_or_none<ClinicName>("select name from public.organizations order by created_at limit 1");
  if (row && *row && (*row)->name) {
    auto trimmed = api::unicode::trim(*(*row)->name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "one clinic";
}

HttpError not_this_clinic(const Service& service, std::string_view clinic) {
  constexpr std::string_view kBetween = "          ";  // ten spaces
  auto message = fmt::format(
      "This PC is set up for {0}, and that email is not one of its accounts.{1}"
      "If you work at {0}, check the email, or wait a minute if your account is new "
      "(this PC copies new accounts every few seconds).{1}"
      "If you work at another clinic, sign in at {2} instead.{1}"
      "To use this PC for another clinic, an administrator of {0} can choose \"Disconnect this PC\" below the "
      "sign-in form.",
      clinic, kBetween, service.paired_cloud.value_or(""));
  return HttpError::with_message(400, "not_this_clinic", std::move(message));
}

// The account a sign-in names, and its place among the checks of that account
// running now.
struct SignIn {
  std::optional<UserRecord> user;
  AttemptLimiter::Check check;
};

// The sign-in's read, in a service-role transaction of its own that ends
// before any bcrypt: the account of the address, or the refusals that need no
// password check (too many attempts, or too many checks of the account at
// once; on a workstation, an address that is none of its accounts).
std::expected<SignIn, HttpError> read_sign_in(const Service& service, db::Pool& pool, std::string_view email) {
  auto tx = begin_service(pool, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(internal_error(tx.error()));
  auto user = find_user(*tx, UserKey::Email, email);
  if (!user) return std::unexpected(std::move(user.error()));
  // Every spelling the database takes for one account ("İ" for "i") counts
  // against that account's own address.
  std::string key = *user ? (*user)->email : std::string(email);
  AttemptLimiter& attempts = *service.attempts;
  if (attempts.rate_limited(key)) return std::unexpected(too_many_attempts());
  if (!*user) {
    attempts.rate_record(key);
    if (service.paired_cloud) return std::unexpected(not_this_clinic(service, clinic_name(*tx)));
  }
  // An unknown address is held to the same bound, so the bound does not tell
  // which addresses have accounts.
  auto check = attempts.begin_check(key);
  if (!check) return std::unexpected(too_many_attempts());
  return SignIn{std::move(*user), std::move(*check)};
}  // it only read: rolled back, its connection back in the pool

std::expected<void, HttpError> check_password(const Service& service, db::Pool& pool, const Json& body,
                                              std::optional<PasswordSignIn>& checked) {
  auto email = text_member(body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  std::string_view password = text_member(body, "password").value_or("");
  auto read = read_sign_in(service, pool, *email);
  if (!read) return std::unexpected(std::move(read.error()));
  auto& user = read->user;
  if (!user) {
    (void)tokens::bcrypt_verify(password, kDummyHash);
    return std::unexpected(invalid_credentials());
  }
  const auto& hash = user->encrypted_password;
  // An account without a password still pays for a check.
  bool matches = tokens::bcrypt_verify(password, hash.value_or(std::string(kDummyHash))) && hash.has_value();
  AttemptLimiter& attempts = *service.attempts;
  if (!matches) {
    attempts.rate_record(user->email);
    return std::unexpected(invalid_credentials());
  }
  attempts.rate_clear(user->email);
  checked = PasswordSignIn{std::move(user->id), *hash};
  return {};
}

Reply<Json> password_grant(const Service& service, db::Tx& tx, const std::optional<PasswordSignIn>& checked) {
  if (!checked) return std::unexpected(internal_error_from_text("password sign-in reached without its check"));
  auto user = find_user(tx, UserKey::Id, checked->user_id);
  if (!user) return std::unexpected(std::move(user.error()));
  // The password was checked against the hash read before the bcrypt: an
  // account gone or given another password since is not the one checked.
  if (!*user || (*user)->encrypted_password != checked->hash) return std::unexpected(invalid_credentials());
  return open_session(tx, service, **user, "password");
}

struct Refreshed {
  std::string id;
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(Refreshed, (), (id, user_id))

Reply<Json> refresh_grant(const Service& service, db::Tx& tx, const Json& body) {
  std::string_view refresh_token = text_member(body, "refresh_token").value_or("");
  auto session = tx.one_or_none<Refreshed>(
      "update auth.zizo_sessions set refreshed_at = now() where refresh_hash = $1 and revoked_at is null "
      "returning id::text as id, user_id::text as user_id",
      tokens::sha256_hex(refresh_token));
  if (!session) return std::unexpected(internal_error(session.error()));
  if (!*session) return std::unexpected(refresh_token_not_found());
  auto user = find_user(tx, UserKey::Id, (*session)->user_id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(refresh_token_not_found());
  if ((*user)->banned) return std::unexpected(HttpError(400, "user_banned", "User is banned"));
  return token_reply(service, (*user)->user, (*session)->id, refresh_token, "password");
}

bool is_password_grant(const http::QueryMap& query) {
  auto grant = query.find("grant_type");
  return grant != query.end() && grant->second == "password";
}

}  // namespace

std::expected<void, HttpError> prepare_token(const Service& service, db::Pool& pool, TokenRequest& request,
                                             const http::Request&) {
  if (!is_password_grant(request.body.query)) return {};
  return check_password(service, pool, request.body.body, request.ready);
}

Reply<Json> issue_token(const Service& service, db::Tx& tx, const TokenRequest& request, const http::Request&) {
  const auto& query = request.body.query;
  if (is_password_grant(query)) return password_grant(service, tx, request.ready);
  auto grant = query.find("grant_type");
  if (grant != query.end() && grant->second == "refresh_token") return refresh_grant(service, tx, request.body.body);
  return std::unexpected(HttpError(400, "unsupported_grant_type", "Unsupported grant type"));
}

}  // namespace zizo::server::auth
