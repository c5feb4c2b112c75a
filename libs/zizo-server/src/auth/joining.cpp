// Joining a clinic by invitation: a new account, or an existing one moved
// there, with its profile in the clinic and the invitation accepted.
#include "zizo/api/unicode.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/invitations.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::auth {
namespace {

using Json = api::json::Value;

struct Names {
  std::optional<std::string> title, first_name, last_name, surname;

  // The present names in this order, joined by single blanks; none when none is present.
  std::optional<std::string> full_name() const {
    std::string full;
    for (const auto* name : {&title, &first_name, &last_name, &surname}) {
      if (!*name) continue;
      if (!full.empty()) full += ' ';
      full += **name;
    }
    if (full.empty()) return std::nullopt;
    return full;
  }
};

std::optional<std::string> name_of(const Json& body, std::string_view member) {
  auto text = api::unicode::trim(text_member(body, member).value_or(""));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Names names_of(const Json& body) {
  return Names{name_of(body, "title"), name_of(body, "first_name"), name_of(body, "last_name"),
               name_of(body, "surname")};
}

HttpError not_the_password() {
  return HttpError(400, "invalid_credentials",
                   "That is not the password of this account. Type the password you already use for Ostrel, or reset "
                   "it from the sign-in page.");
}

// The password of an existing account, checked under the limiter as a
// sign-in is: the invitation link must not become a way to guess it.
std::expected<void, HttpError> existing_password(const Service& service, const UserRecord& user,
                                                 std::string_view address, std::string_view password) {
  AttemptLimiter& attempts = *service.attempts;
  if (attempts.rate_limited(address))
    return std::unexpected(HttpError(429, "over_request_rate_limit", "Too many sign-in attempts. Try again later."));
  if (!user.encrypted_password || !tokens::bcrypt_verify(password, *user.encrypted_password)) {
    attempts.rate_record(address);
    return std::unexpected(not_the_password());
  }
  attempts.rate_clear(address);
  return {};
}

// The refusals of a new account, in this order: a short password, then a
// missing first name or surname.
std::expected<void, HttpError> new_account_refusal(std::string_view password, const Names& names) {
  if (api::unicode::char_count(password) < kShortestClinicPassword)
    return std::unexpected(HttpError(422, "weak_password", "Choose a password of at least 8 characters."));
  if (!names.first_name || !names.surname)
    return std::unexpected(HttpError(400, "validation_failed", "Type your first name and surname."));
  return {};
}

// The open invitation of the body's token; of `clinic` only, when one is given.
std::expected<Invitation, HttpError> invitation_of(db::Tx& tx, const Json& body,
                                                   std::optional<std::string_view> clinic) {
  auto invitation = find_invitation(tx, text_member(body, "token").value_or(""));
  if (!invitation) return invitation;
  // As a token that names none: a workstation learns nothing of other clinics.
  if (clinic && invitation->organization_id != *clinic) return std::unexpected(invitation_not_found());
  return invitation;
}

}  // namespace

std::expected<InviteReady, HttpError> prepare_joining(const Service& service, db::Pool& pool, const Json& body,
                                                      std::optional<std::string_view> clinic) {
  std::optional<UserRecord> user;
  std::string address;
  {
    auto tx = begin_service(pool, db::Start::WithFirstStatement);
    if (!tx) return std::unexpected(internal_error(tx.error()));
    auto invitation = invitation_of(*tx, body, clinic);
    if (!invitation) return std::unexpected(std::move(invitation.error()));
    auto existing = find_user(*tx, UserKey::Email, invitation->email);
    if (!existing) return std::unexpected(std::move(existing.error()));
    user = std::move(*existing);
    address = std::move(invitation->email);
  }  // it only read: rolled back, the invitation's lock and the connection let go
  std::string_view password = text_member(body, "password").value_or("");
  InviteReady ready;
  if (!user) {
    if (auto refused = new_account_refusal(password, names_of(body)); !refused)
      return std::unexpected(std::move(refused.error()));
    auto hash = hash_password_or_internal(password);
    if (!hash) return std::unexpected(std::move(hash.error()));
    ready.new_hash = std::move(*hash);
    return ready;
  }
  if (auto checked = existing_password(service, *user, address, password); !checked)
    return std::unexpected(std::move(checked.error()));
  ready.existing = PasswordSignIn{std::move(user->id), *user->encrypted_password};
  return ready;
}

std::expected<Joined, HttpError> join_by_invitation(db::Tx& tx, const Json& body, const InviteReady& ready,
                                                    std::optional<std::string_view> clinic) {
  std::string_view password = text_member(body, "password").value_or("");
  auto invitation = invitation_of(tx, body, clinic);
  if (!invitation) return std::unexpected(std::move(invitation.error()));
  auto existing = find_user(tx, UserKey::Email, invitation->email);
  if (!existing) return std::unexpected(std::move(existing.error()));

  Names names = names_of(body);
  std::optional<UserRecord> user = std::move(*existing);
  if (user) {
    // The password was checked before this transaction against the hash then
    // stored: an account made or given another password since was not.
    const auto& checked = ready.existing;
    if (!checked || checked->user_id != user->id || user->encrypted_password != checked->hash)
      return std::unexpected(not_the_password());
  } else {
    if (auto refused = new_account_refusal(password, names); !refused)
      return std::unexpected(std::move(refused.error()));
    // Hashed before this transaction while the address had no account; one
    // that had an account then and has none now was not.
    if (!ready.new_hash)
      return std::unexpected(internal_error_from_text("the invited address lost its account during the accept"));
    Json metadata = api::json::Object{{"role", invitation->role}, {"organization_id", invitation->organization_id}};
    auto created =
        create_user_with_hash(tx, invitation->email, ready.new_hash, true, api::json::Object{}, std::move(metadata));
    if (!created) return std::unexpected(std::move(created.error()));
    user = std::move(*created);
  }

  // Names not sent keep what an existing profile has.
  auto profile = tx.query(
      "insert into public.profiles (id, email, role, organization_id, full_name, title, first_name, last_name, "
      "surname) values ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
      "on conflict (id) do update set role = excluded.role, organization_id = excluded.organization_id, "
      "email = excluded.email, full_name = coalesce(excluded.full_name, profiles.full_name), "
      "title = coalesce(excluded.title, profiles.title), "
      "first_name = coalesce(excluded.first_name, profiles.first_name), "
      "last_name = coalesce(excluded.last_name, profiles.last_name), "
      "surname = coalesce(excluded.surname, profiles.surname)",
      db::uuid(user->id), invitation->email, invitation->role, db::uuid(invitation->organization_id), names.full_name(),
      names.title, names.first_name, names.last_name, names.surname);
  if (!profile) return std::unexpected(internal_error(profile.error()));
  if (auto accepted =
          tx.query("update public.invitations set accepted_at = now() where id = $1", db::uuid(invitation->id));
      !accepted)
    return std::unexpected(internal_error(accepted.error()));
  return Joined{std::move(*user), std::move(*invitation)};
}

}  // namespace zizo::server::auth
