#include "zizo/server/auth/codes.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace zizo::server::auth {
namespace {

constexpr std::string_view kSavepoint = "consume_code";

struct UsedCode {
  std::string user_id;
  std::string kind;
};
BOOST_DESCRIBE_STRUCT(UsedCode, (), (user_id, kind))

std::expected<api::json::Value, HttpError> use_code(db::Tx& tx, const Service& service, std::string_view code,
                                                    std::string_view method, std::int32_t minutes, CodeForm form) {
  auto used = tx.one_or_none<UsedCode>(
      "update auth.zizo_codes set used_at = now() where code_hash = $1 and used_at is null "
      "and created_at > now() - make_interval(mins => $2) and (kind = 'email') = $3 "
      "returning user_id::text as user_id, kind",
      tokens::sha256_hex(code), minutes, form == CodeForm::SixDigits);
  if (!used) return std::unexpected(internal_error(used.error()));
  if (!*used) return std::unexpected(otp_expired());
  auto user = find_user(tx, UserKey::Id, (*used)->user_id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(otp_expired());
  // A code proves the address; where the cloud keeps the accounts, only the
  // cloud records that (its own codes), as a change here would stay here.
  if (!service.accounts) {
    if (auto confirmed = tx.query("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) "
                                  "where id = $1",
                                  db::uuid((*user)->id));
        !confirmed)
      return std::unexpected(internal_error(confirmed.error()));
  }
  // Whoever holds a reset link may be the owner locking out someone who
  // learned the password: the other sessions end.
  if (method == "recovery" || (*used)->kind == "recovery") {
    if (auto ended = tx.query("update auth.zizo_sessions set revoked_at = now() where user_id = $1 "
                              "and revoked_at is null",
                              db::uuid((*user)->id));
        !ended)
      return std::unexpected(internal_error(ended.error()));
  }
  return open_session(tx, service, **user, method);
}

}  // namespace

HttpError otp_expired() { return HttpError(403, "otp_expired", "Token has expired or is invalid"); }

std::string new_sign_in_code() {
  std::array<unsigned char, 4> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  std::uint32_t number = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  return fmt::format("{:06}", number % 1'000'000);
}

std::string sign_in_code_text(std::string_view address, std::string_view digits) {
  return api::unicode::to_lower(address) + ":" + std::string(digits);
}

std::expected<void, HttpError> store_code(db::Tx& tx, std::string_view code, std::string_view user_id,
                                          std::string_view kind) {
  auto stored = tx.query(
      "insert into auth.zizo_codes (code_hash, user_id, kind) values ($1, $2, $3) "
      "on conflict (code_hash) do update set user_id = excluded.user_id, kind = excluded.kind, "
      "created_at = now(), used_at = null",
      tokens::sha256_hex(code), db::uuid(std::string(user_id)), kind);
  if (!stored) return std::unexpected(internal_error(stored.error()));
  return {};
}

std::expected<void, HttpError> withdraw_sign_in_codes(db::Tx& tx, std::string_view user_id) {
  // Two asks at once would each withdraw only the codes they can see and
  // leave both new ones live: the second waits here for the first to commit,
  // and its withdrawal (a statement of its own, so it sees that commit)
  // then takes the first one's code too.
  if (auto locked =
          tx.query("select 1 from auth.users where id = $1 for no key update", db::uuid(std::string(user_id)));
      !locked)
    return std::unexpected(internal_error(locked.error()));
  auto withdrawn =
      tx.query("update auth.zizo_codes set used_at = now() where user_id = $1 and kind = 'email' and used_at is null",
               db::uuid(std::string(user_id)));
  if (!withdrawn) return std::unexpected(internal_error(withdrawn.error()));
  return {};
}

std::expected<api::json::Value, HttpError> consume_code(db::Tx& tx, const Service& service, std::string_view code,
                                                        std::string_view method, std::int32_t minutes, CodeForm form) {
  if (auto begun = tx.savepoint(kSavepoint); !begun) return std::unexpected(internal_error(begun.error()));
  auto reply = use_code(tx, service, code, method, minutes, form);
  auto closed = reply ? tx.release(kSavepoint) : tx.rollback_to(kSavepoint);
  if (!closed) return std::unexpected(internal_error(closed.error()));
  return reply;
}

}  // namespace zizo::server::auth
