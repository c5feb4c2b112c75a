/*
 * Changes an account in two phases: a slow one before the caller's transaction, which checks the
 * caller and hashes a new password, and a writing one inside it, which applies the hash and the
 * body's other members. The hash travels between them in the request's ready part. Each column
 * group has its own update statement, and the first failure ends the sequence, so the caller has
 * to roll back for the account to stay as it was.
 */
#include "zizo/server/auth/user_update.hpp"

#include "executed.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/caller.hpp"

namespace zizo::server::auth {
namespace {

constexpr std::size_t kShortestUpdatedPassword = 6;  // bytes of UTF-8

// The database keeps a clinic's support member without a password and at the
// address it was made with, whatever road asks (the trigger
// zizo_help_person_closed on auth.users), and says so in a sentence meant for
// whoever asked. Only that refusal is passed on: any other, another refusal
// of privilege included, is an internal failure.
constexpr std::string_view kInsufficientPrivilege = "42501";
// Compared in full with the server's message, so this text and the one the trigger raises have to
// change together.
constexpr std::string_view kSupportMemberClosed =
    "a clinic's support member has no password and keeps its address: a help sign-in is its only way in";

std::expected<void, HttpError> account_written(const std::expected<db::Result, db::DbError>& statement) {
  if (statement) return {};
  const auto& error = statement.error();
  // The SQLSTATE alone would also match an ordinary missing grant, which is why the sentence has
  // to match too.
  if (error.from_server && error.sqlstate == kInsufficientPrivilege && error.message == kSupportMemberClosed)
    return std::unexpected(HttpError(403, "support_member_closed", error.message));
  return std::unexpected(internal_error(error));
}

std::expected<void, HttpError> change_password(db::Tx& tx, const db::Param& id, const std::string& hash,
                                               const std::optional<std::string>& own_session) {
  // Has to come before the update: the database's rule acts on that statement, and by then the
  // session to spare must be named.
  if (auto kept = keep_session(tx, own_session); !kept) return std::unexpected(internal_error(kept.error()));
  // The database's rule ends the account's other sessions and forgets its desks.
  return account_written(
      tx.query("update auth.users set encrypted_password = $2, updated_at = now() where id = $1", id, hash));
}

// Members given replace the stored ones of the same names; a column that is
// SQL null counts as {}.
constexpr std::string_view kMergeUserMetadata =
    "update auth.users set raw_user_meta_data = coalesce(raw_user_meta_data, '{}'::jsonb) || $2, "
    "updated_at = now() where id = $1";
// The jsonb || merges top-level members only: stored {"a":1,"b":{"x":1}} with given {"b":{"y":2}}
// becomes {"a":1,"b":{"y":2}}.
constexpr std::string_view kMergeAppMetadata =
    "update auth.users set raw_app_meta_data = coalesce(raw_app_meta_data, '{}'::jsonb) || $2, "
    "updated_at = now() where id = $1";

std::expected<void, HttpError> merge_metadata(db::Tx& tx, const db::Param& id, const api::json::Value* given,
                                              std::string_view statement) {
  // An absent member leaves the column and updated_at untouched.
  if (!given) return {};
  return executed(tx.query(statement, id, db::jsonb(api::json::to_json(*given))));
}

}  // namespace

std::expected<void, db::DbError> keep_session(db::Tx& tx, const std::optional<std::string>& session) {
  // The last argument, true, ties the setting to this transaction, so it does not leak to the next
  // user of a pooled connection. No session gives '', and the cast through uuid makes the
  // statement fail on text that is not a UUID.
  auto named = tx.query("select pg_catalog.set_config('zizo.kept_session', coalesce($1::uuid::text, ''), true)",
                        db::to_param(session));
  if (!named) return std::unexpected(std::move(named.error()));
  return {};
}

std::expected<void, HttpError> password_long_enough(std::string_view password) {
  if (password.size() < kShortestUpdatedPassword)
    return std::unexpected(HttpError(422, "weak_password", "Password should be at least 6 characters."));
  return {};
}

// Does nothing for a body without a password: neither the check nor a transaction is run, so the
// caller cannot rely on this step alone for authorization.
std::expected<void, HttpError> prepare_user_update(
    db::Pool& pool, UserUpdateBody& request, const std::function<std::expected<void, HttpError>(db::Tx&)>& check) {
  auto password = text_member(request.body, "password");
  if (!password) return {};
  {
    // The block ends the transaction before hashing starts, so no pooled connection is held during
    // the slow part.
    auto tx = begin_service(pool, db::Start::WithFirstStatement);
    if (!tx) return std::unexpected(internal_error(tx.error()));
    if (auto checked = check(*tx); !checked) return checked;
  }  // it only read: rolled back, its connection back in the pool
  // Comes after the check, so a caller the check refuses gets that refusal and not a remark on the
  // password.
  if (auto strong = password_long_enough(*password); !strong) return strong;
  auto hash = hash_password_or_internal(*password);
  if (!hash) return std::unexpected(std::move(hash.error()));
  request.ready.password_hash = std::move(*hash);
  return {};
}

std::expected<void, HttpError> apply_user_update(db::Tx& tx, std::string_view user_id, const api::json::Value& body,
                                                 const UserUpdate& update) {
  auto id = db::uuid(std::string(user_id));
  // Uses the hash made beforehand; the plain password in the body is not read here.
  if (update.password_hash) {
    if (auto changed = change_password(tx, id, *update.password_hash, update.own_session); !changed) return changed;
  }
  if (auto email = text_member(body, "email")) {
    if (auto changed = account_written(
            tx.query("update auth.users set email = lower($2), updated_at = now() where id = $1", id, *email));
        !changed)
      return changed;
  }
  if (auto merged = merge_metadata(tx, id, object_member(body, update.metadata_member), kMergeUserMetadata); !merged)
    return merged;
  // What follows, app metadata, confirmation and bans, is applied for an admin update only; for
  // others those members are ignored without an error.
  if (!update.admin) return {};
  if (auto merged = merge_metadata(tx, id, object_member(body, "app_metadata"), kMergeAppMetadata); !merged)
    return merged;
  // Only the JSON value true confirms: false does not take a confirmation back, and the string
  // "true" has no effect. An address already confirmed keeps its first time.
  if (const auto* confirm = member(body, "email_confirm"); confirm && *confirm == api::json::Value(true)) {
    if (auto confirmed = executed(tx.query(
            "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1", id));
        !confirmed)
      return confirmed;
  }
  if (auto ban = text_member(body, "ban_duration")) {
    // "none" lifts the ban at once; another text is counted from now, so a new ban replaces the
    // running one and is not added to it.
    if (*ban == "none") return executed(tx.query("update auth.users set banned_until = null where id = $1", id));
    return executed(tx.query("update auth.users set banned_until = now() + $2::interval where id = $1", id,
                             spell_ban_duration(*ban)));
  }
  return {};
}

// Spells unit letters out for the cast to interval: "24h" becomes "24 hours" and "90m" becomes "90
// minutes". Other characters pass through unchecked, so text Postgres cannot read as an interval
// fails in the update.
std::string spell_ban_duration(std::string_view duration) {
  std::string spelled;
  for (char c : duration) {
    if (c == 'h')
      spelled += " hours";
    else if (c == 'm')
      spelled += " minutes";
    else if (c == 's')
      spelled += " seconds";
    else
      spelled += c;
  }
  return spelled;
}

}  // namespace zizo::server::auth
