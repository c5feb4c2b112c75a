/*
 * Answers the signed-in operator's calls on their own account: who they are, a new password,
 * signing out. A password change has two steps. new_password checks the old password and makes the
 * new hash, then hands on both the hash it saw and the new one; the run for SetMyPassword stores
 * the new one only while the seen one is still in place. Sessions are found by the SHA-256 of
 * their token.
 */
#include "own_account.hpp"

#include "audit.hpp"
#include "read_alone.hpp"
#include "session_shared.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/control/password.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control {
namespace {

constexpr std::string_view kStoredHash = "select password_hash from public.zizo_cc_staff where id = $1::uuid";

// The comparison with $3 makes this a check and a write in one step; no returned row means the
// hash has changed or the operator's row is gone.
constexpr std::string_view kStoreHash = R"(
update public.zizo_cc_staff set password_hash = $2
where id = $1::uuid and password_hash = $3
returning id::text as id)";

// Spares the session whose token hash is $2, and the null test keeps the end times of sessions
// already over.
constexpr std::string_view kEndOthers = R"(
update public.zizo_cc_sessions set ended_at = now()
where staff_id = $1::uuid and token_sha256 <> $2 and ended_at is null)";

constexpr std::string_view kEndOwn = "update public.zizo_cc_sessions set ended_at = now() where token_sha256 = $1";

struct StoredHash {
  std::string password_hash;
};
BOOST_DESCRIBE_STRUCT(StoredHash, (), (password_hash))

}  // namespace

std::expected<NewPassword, ApiError> new_password(const AppState& state, const ControlCaller& caller,
                                                  const api::control::call::SetMyPassword& form) {
  // Tested first because it costs neither a read nor a bcrypt run.
  if (!password_long_enough(form.new_))
    return std::unexpected(ApiError{ErrorCode::ControlRefused, "The new password needs at least 12 characters."});
  auto stored = read_alone<StoredHash>(state, kStoredHash, caller.staff_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The operator's row went after the session check: as if signed out a moment later.
  if (!*stored) return std::unexpected(plain(ErrorCode::SignedOut));
  if (!password_matches(form.old, (*stored)->password_hash)) return std::unexpected(plain(ErrorCode::WrongPassword));
  auto hash = hash_password(form.new_);
  if (!hash) {
    log::warn("zizo_server::control", "control: a new password could not be hashed: {}", hash.error());
    return std::unexpected(plain(ErrorCode::Internal));
  }
  // The old hash goes along so that the later update can tell whether it was replaced in between.
  return NewPassword{std::move((*stored)->password_hash), std::move(*hash)};
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Me&) {
  // Answered from the caller in the context, without a query.
  const ControlCaller& caller = ctx.caller;
  return reply::Me{
      StaffMe{caller.staff_id, caller.email, caller.name, std::string(api::control::role_word(caller.role))}};
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SetMyPassword&) {
  // The hash cannot be made here instead, as bcrypt would then run while the transaction is open.
  if (!ctx.prepared.new_password) {
    log::warn("zizo_server::control", "control: set_my_password reached its transaction unprepared");
    return std::unexpected(plain(ErrorCode::Internal));
  }
  const NewPassword& password = *ctx.prepared.new_password;
  const ControlCaller& caller = ctx.caller;
  // Changed since `old` was checked against it: `old` is no longer the password.
  auto stored = ctx.tx.one_or_none<IdRow>(kStoreHash, caller.staff_id, password.new_hash, password.seen_hash);
  if (!stored) return std::unexpected(Context::refused(stored.error()));
  // If two changes both saw hash A and the first has stored B, the second finds no row with A and
  // ends here instead of overwriting B.
  if (!*stored) return std::unexpected(plain(ErrorCode::WrongPassword));
  // Comes after the hash is stored, so a refused change ends no session.
  if (auto ended = ctx.tx.query(kEndOthers, caller.staff_id, tokens::sha256_hex(caller.session_token)); !ended)
    return std::unexpected(Context::refused(ended.error()));
  // The entry tells that other sessions ended and carries no hash.
  if (auto audited = audit(ctx.tx, caller, {.after = R"({"ended":"other_sessions"})", .action = "staff.password"});
      !audited)
    return std::unexpected(std::move(audited.error()));
  return reply::Done{};
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SignOut&) {
  if (auto ended = ctx.tx.query(kEndOwn, tokens::sha256_hex(ctx.caller.session_token)); !ended)
    return std::unexpected(Context::refused(ended.error()));
  if (auto audited = audit(ctx.tx, ctx.caller, {.action = "sign_out"}); !audited)
    return std::unexpected(std::move(audited.error()));
  return reply::Done{};
}

}  // namespace zizo::server::control
