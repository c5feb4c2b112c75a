#include "handlers.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/invitations.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace zizo::server::sync::cloud {
namespace {

namespace json = api::json;
using Changed = Reply<api::sync::AccountChanged>;

// The clinic's support member is Ostrel's, not the clinic's: a help sign-in is
// its only way in, so no PC changes it.
constexpr std::string_view kMember = R"sql(
select exists (select 1 from public.profiles p
                where p.id = $1::uuid and p.organization_id = $2::uuid
                  and not exists (select 1 from public.zizo_help_people h where h.user_id = p.id)) as found)sql";
constexpr std::string_view kStoredHash = "select encrypted_password from auth.users where id = $1::uuid for update";

// The user metadata members the profile mirrors (account_follows_profile):
// written by the profile alone, so the token's claims match the clinic's row.
constexpr std::array<std::string_view, 2> kMirrored = {"role", "organization_id"};

struct StoredHash {
  std::optional<std::string> encrypted_password;
};
BOOST_DESCRIBE_STRUCT(StoredHash, (), (encrypted_password))

struct RowText {
  std::string data;
};
BOOST_DESCRIBE_STRUCT(RowText, (), (data))

// The authentication service's refusal as a sync route answers it, its own
// code kept in `details` for the workstation to answer with; an internal
// failure as it is.
HttpError refused(const HttpError& auth) {
  if (auth.status >= 500) return auth;
  auto error = sync_refusal(auth.status, auth.message);
  error.details = auth.code;
  return error;
}

HttpError not_of_clinic() { return sync_refusal(422, "That account is not one of this clinic's."); }

// A row as the cloud now holds it, keyed by its "id", as a pull would carry it.
std::expected<api::sync::Change, HttpError> row_of(db::Tx& tx, std::string_view table, const std::string& id) {
  auto found =
      tx.one<RowText>("select to_jsonb(t)::text as data from " + std::string(table) + " t where t.id = $1::uuid", id);
  if (!found) return std::unexpected(internal_error(found.error()));
  auto row = json::parse(found->data);
  if (!row) return std::unexpected(internal_error_from_text("account: a row that cannot be read"));
  return api::sync::Change{std::string(table), json::Object{{"id", id}}, std::move(*row)};
}

// The accept's body as the authentication service reads it.
json::Value accept_body(const api::sync::account::Accept& accept) {
  json::Object body{{"token", accept.token}, {"password", accept.password}};
  for (const auto& [name, value] : {std::pair{"title", &accept.title},
                                    {"first_name", &accept.first_name},
                                    {"last_name", &accept.last_name},
                                    {"surname", &accept.surname}})
    if (*value) body.push_back({name, **value});
  return body;
}

Changed update(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::account::Update& change) {
  auto id = api::canonical_uuid(change.user_id);
  if (!id) return std::unexpected(not_of_clinic());
  auto member = tx.one<Found>(kMember, *id, workstation.organization_id);
  if (!member) return std::unexpected(internal_error(member.error()));
  if (!member->found) return std::unexpected(not_of_clinic());
  auto stored = tx.one_or_none<StoredHash>(kStoredHash, *id);
  if (!stored) return std::unexpected(internal_error(stored.error()));
  if (!*stored) return std::unexpected(not_of_clinic());
  const auto& held = (*stored)->encrypted_password;
  // The same change sent again after its answer was lost: the hash it
  // writes is there already, so it is done, not refused as stale.
  bool written = change.password_hash && held == *change.password_hash;
  if ((change.password_hash || change.email) && !change.previous_hash)
    return std::unexpected(
        sync_refusal(422, "A password or e-mail is changed only over the hash it was checked against."));
  // Without a password there was nothing for the PC to check its holder against.
  if ((change.password_hash || change.email) && !held)
    return std::unexpected(
        sync_refusal(422, "A password or e-mail is changed through a PC only for an account that has a password."));
  if (change.previous_hash && held.value_or("") != *change.previous_hash && !written)
    return std::unexpected(sync_refusal(409, "The password was changed since the current one was checked."));
  // Only a hash this server would write: another text locks the account out,
  // and a higher cost holds a thread at each sign-in.
  if (change.password_hash && !tokens::bcrypt_storable(*change.password_hash))
    return std::unexpected(sync_refusal(422, "That is not a password's hash."));
  if (change.data && !change.data->get_if<json::Object>())
    return std::unexpected(sync_refusal(422, "The user data is not an object."));
  if (change.data && std::ranges::any_of(kMirrored, [&](auto name) { return change.data->find(name) != nullptr; }))
    return std::unexpected(sync_refusal(422, "A member's role and clinic are changed on their profile."));
  json::Object body;
  if (change.email) {
    auto holder = auth::find_user(tx, auth::UserKey::Email, *change.email);
    if (!holder) return std::unexpected(holder.error());
    if (*holder && (*holder)->id != *id) {
      auto taken = sync_refusal(422, "A user with this email address has already been registered");
      taken.details = "email_exists";
      return std::unexpected(std::move(taken));
    }
    body.push_back({"email", *change.email});
  }
  if (change.data) body.push_back({"data", *change.data});
  // No session of the workstation's caller is the cloud's: a new password
  // ends every session of the account here.
  auth::UserUpdate update{"data", std::nullopt, false, written ? std::nullopt : change.password_hash};
  if (auto applied = auth::apply_user_update(tx, *id, json::Value(std::move(body)), update); !applied)
    return std::unexpected(refused(applied.error()));
  auto user = row_of(tx, "auth.users", *id);
  if (!user) return std::unexpected(std::move(user.error()));
  return api::sync::AccountChanged{*id, {std::move(*user)}};
}

Changed accept(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::account::Accept& change,
               const auth::InviteReady& ready) {
  auto joined = auth::join_by_invitation(tx, accept_body(change), ready, workstation.organization_id);
  if (!joined) return std::unexpected(refused(joined.error()));
  api::sync::AccountChanged changed{joined->user.id, {}};
  for (const auto& [table, id] : {std::pair<std::string_view, const std::string*>{"auth.users", &joined->user.id},
                                  {"public.profiles", &joined->user.id},
                                  {"public.invitations", &joined->invitation.id}}) {
    auto row = row_of(tx, table, *id);
    if (!row) return std::unexpected(std::move(row.error()));
    changed.rows.push_back(std::move(*row));
  }
  return changed;
}

}  // namespace

std::expected<void, HttpError> prepare_account(const AppState& state, const PairedWorkstation& workstation,
                                               AccountRequest& request) {
  const auto* accepting = std::get_if<api::sync::account::Accept>(&request.body);
  if (!accepting) return {};
  auto ready = auth::prepare_joining(auth::Service::of(state), *state.pool, accept_body(*accepting),
                                     workstation.organization_id);
  if (!ready) return std::unexpected(refused(ready.error()));
  request.ready = std::move(*ready);
  return {};
}

Reply<api::sync::AccountChanged> account(db::Tx& tx, const PairedWorkstation& workstation,
                                         const AccountRequest& request) {
  if (const auto* accepting = std::get_if<api::sync::account::Accept>(&request.body))
    return accept(tx, workstation, *accepting, request.ready);
  return update(tx, workstation, std::get<api::sync::account::Update>(request.body));
}

SyncJob account_job(std::shared_ptr<const AppState> state) {
  return sync_job(account, [state = std::move(state)](const PairedWorkstation& workstation, AccountRequest& request,
                                                      const http::Request&) {
    return prepare_account(*state, workstation, request);
  });
}

}  // namespace zizo::server::sync::cloud
