/*
 * Answers a browser's poll of its WhatsApp sign-in and hands over the session token once the
 * patient has confirmed. The row is read under a lock, the poll's secret is checked against the
 * stored hash, and only then are status and expiry read and passed to wa_poll. If that calls for a
 * session, the token is signed and the login marked 'used' in the same transaction, so a later
 * poll gets no second token.
 */
#include "queries.hpp"

#include "zizo/api/uuid.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/desk/portal/wa_login.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>

namespace zizo::server::desk::portal {
namespace {

namespace wa_answer = api::desk::portal::wa_status;
namespace answer_of = api::desk::portal::portal_answer;

// Locked until the commit: two polls of one confirmed sign-in run one after
// the other, and only the first finds it 'confirmed'.
constexpr std::string_view kLogin =
    "select secret_hash, status, wa_id, expires_at from portal_wa_logins where id = $1 for update";
constexpr std::string_view kUsed = "update portal_wa_logins set status = 'used' where id = $1";

// Mapped apart from StateRow so that the secret can be checked before the other columns are read.
struct SecretRow {
  std::string secret_hash;
};
BOOST_DESCRIBE_STRUCT(SecretRow, (), (secret_hash))

struct StateRow {
  std::string status;
  std::optional<std::string> wa_id;
};
BOOST_DESCRIBE_STRUCT(StateRow, (), (status, wa_id))

PortalAnswer polled(api::desk::portal::WaStatus status) { return answer_of::WaStatus{std::move(status)}; }

// An unknown sign-in and a wrong secret read as a lapsed one, so a poll
// tells nothing about sign-ins it did not start.
PortalAnswer unknown() { return polled(wa_answer::Expired{}); }

}  // namespace

std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t now_ms,
                                             const query::WaStatus& poll) {
  // Text that is not a UUID is answered here and never reaches the query's uuid parameter.
  auto id = api::canonical_uuid(poll.id);
  if (!id) return unknown();
  auto found = tx.query(kLogin, db::uuid(*id));
  if (!found) return std::unexpected(desk_internal_error(found.error()));
  auto secret_row = found->one_or_none<SecretRow>();
  if (!secret_row) return std::unexpected(desk_internal_error(secret_row.error()));
  if (!*secret_row) return unknown();
  // The table holds only the hash of the browser's secret, so the one sent is hashed before
  // comparing. It is not the `secret` parameter, which signs the session token.
  if (!same_bytes((*secret_row)->secret_hash, tokens::sha256_hex(poll.secret))) return unknown();

  // The row is known to exist by now, so its absence would be an error, not an unknown sign-in.
  auto state = found->one<StateRow>();
  if (!state) return std::unexpected(desk_internal_error(state.error()));
  // The time is read by its own function from the same first row, as it needs converting to
  // milliseconds.
  auto expires_at = login_expires_at(*found, 0);
  if (!expires_at) return std::unexpected(desk_internal_error(expires_at.error()));

  auto decided = wa_poll({std::move(state->status), std::move(state->wa_id), *expires_at}, now_ms);
  if (auto* status = std::get_if<api::desk::portal::WaStatus>(&decided)) return polled(std::move(*status));
  auto& issue = std::get<IssueSession>(decided);
  // Signed before the update below: if signing fails, the login has not been marked 'used'.
  auto token = sign_wa_session_token(secret, issue.wa_id);
  if (!token) return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  // The row lock is still held here, so a poll waiting on it reads 'used' once this transaction
  // commits.
  if (auto used = tx.query(kUsed, db::uuid(*id)); !used) return std::unexpected(desk_internal_error(used.error()));
  return polled(wa_answer::Confirmed{std::move(*token), std::move(issue.wa_id)});
}

}  // namespace zizo::server::desk::portal
