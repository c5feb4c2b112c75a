#include "commands.hpp"
#include "limits.hpp"
#include "statements.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::desk::portal {
namespace {

constexpr std::int64_t kMaxAttempts = 5;
// A client guessing across many challenges is held by its own count.
constexpr std::int64_t kWrongCodesPerClient = 20;
constexpr std::int64_t kVerifyWindowMs = 900'000;

// Locked until the commit: two tries of one challenge run one after the
// other, each seeing the other's count and use.
constexpr std::string_view kChallenge =
    "select email, code_hash, expires_at, attempts, consumed from portal_otp_challenges where id = $1 for update";
constexpr std::string_view kCountAttempt = "update portal_otp_challenges set attempts = attempts + 1 where id = $1";
constexpr std::string_view kConsume = "update portal_otp_challenges set consumed = 1 where id = $1";
constexpr std::string_view kWrongCode = "insert into portal_wrong_codes (ip_hash, created_at) values ($1, $2)";

struct ChallengeRow {
  std::string email;
  std::string code_hash;
  std::int64_t expires_at = 0;
  std::int64_t attempts = 0;
  std::int64_t consumed = 0;
};
BOOST_DESCRIBE_STRUCT(ChallengeRow, (), (email, code_hash, expires_at, attempts, consumed))

ApiError bad_code() { return ApiError{ErrorCode::PortalBadCode, std::nullopt}; }

}  // namespace

// A challenge takes five tries, lives ten minutes and signs in once; every
// try that reaches the comparison is counted, the right one too. A wrong one
// counts against the client's address too: 20 in 15 minutes hold it.
std::expected<PortalReply, ApiError> verify_code(PortalCommandFrame& frame, const command::VerifyCode& request) {
  auto email = normalised_email(request.email);
  auto code = api::unicode::trim(request.code);
  auto id = api::canonical_uuid(request.state);
  if (email.empty() || code.empty() || !id) return std::unexpected(bad_code());
  auto& tx = frame.tx;
  if (auto held = hold_limits(tx, {"portal.wrong_code.client:" + frame.address_hash}); !held)
    return std::unexpected(desk_internal_error(held.error()));
  auto wrong = tx.one<CountRow>(kWrongCodes, frame.address_hash, frame.now_ms - kVerifyWindowMs);
  if (!wrong) return std::unexpected(desk_internal_error(wrong.error()));
  if (wrong->count >= kWrongCodesPerClient)
    return std::unexpected(ApiError{ErrorCode::PortalTooManyCodes, std::nullopt});
  auto challenge = tx.one_or_none<ChallengeRow>(kChallenge, db::uuid(*id));
  if (!challenge) return std::unexpected(desk_internal_error(challenge.error()));
  if (!*challenge) return std::unexpected(bad_code());
  const auto& c = **challenge;
  if (c.attempts >= kMaxAttempts || c.consumed != 0 || c.expires_at < frame.now_ms) return std::unexpected(bad_code());

  if (auto counted = tx.query(kCountAttempt, db::uuid(*id)); !counted)
    return std::unexpected(desk_internal_error(counted.error()));
  bool right_code = same_bytes(joined_hash(*id, c.email, code), c.code_hash);
  if (!right_code || c.email != email) {
    if (auto counted = tx.query(kWrongCode, frame.address_hash, frame.now_ms); !counted)
      return std::unexpected(desk_internal_error(counted.error()));
    return std::unexpected(bad_code());
  }

  if (auto used = tx.query(kConsume, db::uuid(*id)); !used) return std::unexpected(desk_internal_error(used.error()));
  auto token = sign_email_session_token(frame.state.signing_secret, email);
  if (!token) return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  return api::desk::portal::portal_reply::Signed{std::move(*token), std::move(email)};
}

}  // namespace zizo::server::desk::portal
