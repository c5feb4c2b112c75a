/*
 * Finds accounts and creates them, with both paths giving the same UserRecord. The lookup has
 * Postgres build the account's public JSON in the select, then parses it here. Creation writes a
 * row in auth.users and one in auth.identities, then reads the account back through that same
 * lookup. All of it runs in the caller's transaction, so a failure between the two inserts leaves
 * no half-made account once the caller rolls back.
 */
#include "zizo/server/auth/users.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <fmt/format.h>

#include <cstdint>

namespace zizo::server::auth {

// An expression and not a whole statement: the query around it has to name auth.users as u. An
// empty role counts as missing, and the outer coalesce on identities is needed because jsonb_agg
// over no rows gives null and not an empty array.
const std::string_view kUserJson = R"sql(jsonb_build_object(
  'id', u.id,
  'aud', coalesce(u.aud, 'authenticated'),
  'role', coalesce(nullif(u.role, ''), 'authenticated'),
  'email', u.email,
  'email_confirmed_at', u.email_confirmed_at,
  'phone', coalesce(u.phone, ''),
  'confirmed_at', u.confirmed_at,
  'last_sign_in_at', u.last_sign_in_at,
  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb),
  'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb),
  'identities', coalesce((select jsonb_agg(jsonb_build_object(
      'identity_id', i.id,
      'id', i.provider_id,
      'user_id', i.user_id,
      'identity_data', i.identity_data,
      'provider', i.provider,
      'last_sign_in_at', i.last_sign_in_at,
      'created_at', i.created_at,
      'updated_at', i.updated_at,
      'email', i.email))
    from auth.identities i where i.user_id = u.id), '[]'::jsonb),
  'created_at', u.created_at,
  'updated_at', u.updated_at,
  'is_anonymous', u.is_anonymous,
  'banned_until', u.banned_until))sql";

namespace {

// Member names match the column aliases in find_statement, so a rename has to be made in both.
struct UserRow {
  std::string id;
  std::string email;
  std::string user_json;
  // Kept out of the JSON, so the hash does not travel with the object that replies are built from.
  std::optional<std::string> encrypted_password;
  bool banned = false;
};
BOOST_DESCRIBE_STRUCT(UserRow, (), (id, email, user_json, encrypted_password, banned))

std::string find_statement(std::string_view condition) {
  // A ban is judged by the database's clock: a null or past banned_until gives false. Rows with
  // deleted_at set are not found by either key.
  return fmt::format(
      "select u.id::text as id, coalesce(u.email, '') as email, {}::text as user_json, u.encrypted_password, "
      "coalesce(u.banned_until > now(), false) as banned "
      "from auth.users u where {} and u.deleted_at is null limit 1",
      kUserJson, condition);
}

const std::string kFindById = find_statement("u.id = $1::uuid");
// Both sides are lowered by the database, so its own case rules decide which spellings name one
// account.
const std::string kFindByEmail = find_statement("lower(u.email) = lower($1)");

// Without confirmation the case has no else branch and email_confirmed_at stays null.
constexpr std::string_view kInsertUser =
    "insert into auth.users (instance_id, id, aud, role, email, encrypted_password, email_confirmed_at, "
    "raw_app_meta_data, raw_user_meta_data, created_at, updated_at) "
    "values ('00000000-0000-0000-0000-000000000000', $1, 'authenticated', 'authenticated', lower($2), $3, "
    "case when $4 then now() end, $5, $6, now(), now())";

// The account's id fills three places: provider_id, user_id and the sub in identity_data.
constexpr std::string_view kInsertIdentity =
    "insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at, "
    "last_sign_in_at) values ($1, $1::uuid, jsonb_build_object('sub', $1, 'email', lower($2), 'email_verified', $3, "
    "'phone_verified', false), 'email', now(), now(), now())";

constexpr std::string_view kUniqueViolation = "23505";

}  // namespace

// Three outcomes to tell apart: an error when the query or the parsing fails, an empty optional
// when no row matches, and a record otherwise.
std::expected<std::optional<UserRecord>, HttpError> find_user(db::Tx& tx, UserKey kind, std::string_view key) {
  auto row = tx.one_or_none<UserRow>(kind == UserKey::Id ? kFindById : kFindByEmail, key);
  if (!row) return std::unexpected(internal_error(row.error()));
  if (!*row) return std::optional<UserRecord>{};
  auto user = api::json::parse((*row)->user_json);
  if (!user) return std::unexpected(internal_error_from_text("the user object is not JSON: " + user.error().what()));
  return UserRecord{std::move((*row)->id), std::move((*row)->email), std::move(*user),
                    std::move((*row)->encrypted_password), (*row)->banned};
}

// No password gives no hash, and the account is then stored with a null encrypted_password; an
// empty password that is given does get hashed.
std::expected<std::optional<std::string>, HttpError> hash_if_given(std::optional<std::string_view> password) {
  if (!password) return std::optional<std::string>{};
  auto hashed = hash_password_or_internal(*password);
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  return std::move(*hashed);
}

// Hashes while the transaction is open; a caller that already has a hash uses
// create_user_with_hash and skips that wait.
std::expected<UserRecord, HttpError> create_user(db::Tx& tx, std::string_view email,
                                                 std::optional<std::string_view> password, bool confirmed,
                                                 const api::json::Value& app_metadata, api::json::Value user_metadata) {
  auto hash = hash_if_given(password);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return create_user_with_hash(tx, email, *hash, confirmed, app_metadata, std::move(user_metadata));
}

std::expected<UserRecord, HttpError> create_user_with_hash(db::Tx& tx, std::string_view email,
                                                           const std::optional<std::string>& hash, bool confirmed,
                                                           const api::json::Value& app_metadata,
                                                           api::json::Value user_metadata) {
  std::string id = random_uuid();
  // Set after the caller's metadata, so a "sub" or "email_verified" given there gives way to the
  // real values.
  set_json_member(user_metadata, "sub", id);
  set_json_member(user_metadata, "email", email);
  set_json_member(user_metadata, "email_verified", confirmed);
  set_json_member(user_metadata, "phone_verified", false);
  api::json::Value app = api::json::Object{{"provider", "email"}, {"providers", api::json::Array{"email"}}};
  // Here the order is the reverse: defaults first, then the given members, so a given "provider"
  // replaces "email". A value that is not an object adds nothing.
  if (const auto* given = app_metadata.get_if<api::json::Object>())
    for (const auto& m : *given) set_json_member(app, m.key, m.value);

  auto inserted = tx.query(kInsertUser, db::uuid(id), email, hash, confirmed, db::jsonb(api::json::to_json(app)),
                           db::jsonb(api::json::to_json(user_metadata)));
  if (!inserted) {
    // Catches the address taken between a caller's own lookup and this insert. Postgres has by
    // then aborted the transaction, so the caller cannot go on writing in it.
    if (inserted.error().sqlstate == kUniqueViolation)
      return std::unexpected(
          HttpError(422, "email_exists", "A user with this email address has already been registered"));
    return std::unexpected(internal_error(inserted.error()));
  }
  if (auto identity = tx.query(kInsertIdentity, id, email, confirmed); !identity)
    return std::unexpected(internal_error(identity.error()));
  // Reading the row back gives the caller what was stored, such as the lowered address and the new
  // identity, and not what was passed in.
  auto created = find_user(tx, UserKey::Id, id);
  if (!created) return std::unexpected(std::move(created.error()));
  if (!*created) return std::unexpected(internal_error_from_text("user vanished after insert"));
  return std::move(**created);
}

// Sixteen random bytes make the 32 hex digits of a UUID, marked as version 4.
std::string random_uuid() { return api::uuid_with_version(tokens::random_hex(16), 4); }

}  // namespace zizo::server::auth
