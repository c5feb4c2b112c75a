#include "write.hpp"

#include "../roads.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::people {
namespace {

constexpr std::string_view kStoredHash = "select encrypted_password from auth.users where id = $1";
constexpr std::string_view kNewHash = R"(
update auth.users set encrypted_password = $2, updated_at = now()
where id = $1 and encrypted_password = $3
returning id::text as id)";

struct StoredHash {
  std::optional<std::string> encrypted_password;
};
BOOST_DESCRIBE_STRUCT(StoredHash, (), (encrypted_password))

struct IdRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IdRow, (), (id))

ApiError not_right() { return ApiError{ErrorCode::PeopleRefused, "The current password is not right."}; }

// A refusal leaves the service role first, so nothing after it runs as it.
ApiError refused_as_caller(db::Tx& tx, ApiError refusal) {
  if (auto back = as_caller(tx); !back) return std::move(back.error());
  return refusal;
}

// Both were logged where they were made.
ApiError internal(const HttpError&) { return ApiError{ErrorCode::Internal, std::nullopt}; }

// The caller's stored hash, read after the checks the command's road makes
// before any arm, in a transaction that only reads and ends here.
std::expected<std::optional<std::string>, ApiError> stored_hash(const AppState& state, const Caller& caller,
                                                                const api::desk::Command& command) {
  auto tx = begin_as(*state.pool, caller, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(desk_internal_error(tx.error()));
  if (auto gate = support_may_command(*tx, caller, command); !gate) return std::unexpected(std::move(gate.error()));
  auto actor = find_actor(*tx, claim_sub(caller).value_or(""), state.config.clock);
  if (!actor) return std::unexpected(std::move(actor.error()));
  auto id = api::canonical_uuid(actor->user_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});
  if (auto switched = as_service_role(*tx); !switched) return std::unexpected(std::move(switched.error()));
  auto stored = tx->one_or_none<StoredHash>(kStoredHash, db::uuid(*id));
  if (!stored) return std::unexpected(desk_internal_error(stored.error()));
  if (!*stored) return std::optional<std::string>();
  return std::move((*stored)->encrypted_password);
}

// The change made by the cloud, which keeps the accounts, on the same terms
// as here: only while the account still has the hash the old password
// matched. Its rows are written here once it answers.
std::expected<void, ApiError> made_at_cloud(const AccountRelay& relay, const Caller& caller, CheckedPassword& checked) {
  api::sync::account::Update change{.user_id = std::string(claim_sub(caller).value_or("")),
                                    .password_hash = checked.new_hash,
                                    .previous_hash = checked.seen_hash};
  // The caller's own session stays open, as where the change is made here.
  auto made = relay.send(change, api::canonical_uuid(claim_text(caller, "session_id")));
  if (!made) {
    const auto& refusal = made.error();
    if (!refusal.status && refusal.maybe_made)
      return std::unexpected(ApiError{ErrorCode::Unreachable,
                                      "This PC did not hear back from the Ostrel cloud, so the password may have been "
                                      "changed. Sign in with the new password, or try again."});
    if (!refusal.status)
      return std::unexpected(ApiError{ErrorCode::Unreachable,
                                      "This PC cannot reach the Ostrel cloud, which keeps every account, so the "
                                      "password was not changed. Try again once the PC is online."});
    return std::unexpected(ApiError{ErrorCode::PeopleRefused, refusal.message});
  }
  checked.relayed = true;
  return {};
}

}  // namespace

std::expected<CheckedPassword, ApiError> check_password_change(const AppState& state, const Caller& caller,
                                                               const api::desk::Command& command,
                                                               const people_command::ChangePassword& request) {
  auto stored = stored_hash(state, caller, command);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !tokens::bcrypt_verify(request.current, **stored)) return std::unexpected(not_right());
  // The authentication service's own rule: 6 bytes of UTF-8.
  if (!auth::password_long_enough(request.new_))
    return std::unexpected(ApiError{ErrorCode::PeopleRefused, "Password should be at least 6 characters."});
  auto hash = hash_password_or_internal(request.new_);
  if (!hash) return std::unexpected(internal(hash.error()));
  CheckedPassword checked{std::move(**stored), std::move(*hash)};
  if (state.accounts) {
    auto made = made_at_cloud(*state.accounts, caller, checked);
    if (!made) return std::unexpected(std::move(made.error()));
  }
  return checked;
}

std::expected<PeopleReply, ApiError> change_password(Context& ctx, const CheckedPassword& password,
                                                     const std::optional<std::string>& own_session) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  auto id = api::canonical_uuid(actor.user_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});
  if (auto switched = as_service_role(tx); !switched) return std::unexpected(std::move(switched.error()));
  if (auto kept = auth::keep_session(tx, own_session); !kept) return std::unexpected(desk_internal_error(kept.error()));
  if (!password.relayed) {
    // Changed since `current` was checked against it: `current` is no longer known to be right.
    auto changed = tx.one_or_none<IdRow>(kNewHash, db::uuid(*id), password.new_hash, password.seen_hash);
    if (!changed) return std::unexpected(desk_internal_error(changed.error()));
    if (!*changed) return std::unexpected(refused_as_caller(tx, not_right()));
  }
  if (auto back = as_caller(tx); !back) return std::unexpected(std::move(back.error()));
  return api::desk::people::people_reply::Done{};
}

}  // namespace zizo::server::desk::people
