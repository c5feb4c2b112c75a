#include "write.hpp"

#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::people {
namespace {

constexpr std::string_view kStoredHash = "select encrypted_password from auth.users where id = $1";
constexpr std::string_view kNewHash = "update auth.users set encrypted_password = $2, updated_at = now() where id = $1";

struct StoredHash {
  std::optional<std::string> encrypted_password;
};
BOOST_DESCRIBE_STRUCT(StoredHash, (), (encrypted_password))

// A refusal leaves the service role first, so nothing after it runs as it.
ApiError refused_as_caller(db::Tx& tx, std::string detail) {
  if (auto back = as_caller(tx); !back) return std::move(back.error());
  return ApiError{ErrorCode::PeopleRefused, std::move(detail)};
}

// Both were logged where they were made.
ApiError internal(const HttpError&) { return ApiError{ErrorCode::Internal, std::nullopt}; }

}  // namespace

std::expected<PeopleReply, ApiError> change_password(Context& ctx, const people_command::ChangePassword& request,
                                                     const std::optional<std::string>& own_session) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  auto id = api::canonical_uuid(actor.user_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});
  if (auto switched = as_service_role(tx); !switched) return std::unexpected(std::move(switched.error()));
  auto stored = tx.one_or_none<StoredHash>(kStoredHash, db::uuid(*id));
  if (!stored) return std::unexpected(desk_internal_error(stored.error()));
  bool current_right = *stored && (*stored)->encrypted_password &&
                       tokens::bcrypt_verify(request.current, *(*stored)->encrypted_password);
  if (!current_right) return std::unexpected(refused_as_caller(tx, "The current password is not right."));
  // The authentication service's own rule: 6 bytes of UTF-8.
  if (!auth::password_long_enough(request.new_))
    return std::unexpected(refused_as_caller(tx, "Password should be at least 6 characters."));
  auto hash = hash_password_or_internal(request.new_);
  if (!hash) return std::unexpected(internal(hash.error()));
  if (auto changed = tx.query(kNewHash, db::uuid(*id), *hash); !changed)
    return std::unexpected(desk_internal_error(changed.error()));
  if (auto ended = auth::end_other_sign_ins(tx, *id, own_session); !ended)
    return std::unexpected(internal(ended.error()));
  if (auto back = as_caller(tx); !back) return std::unexpected(std::move(back.error()));
  return api::desk::people::people_reply::Done{};
}

}  // namespace zizo::server::desk::people
