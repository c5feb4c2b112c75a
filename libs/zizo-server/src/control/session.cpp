/*
 * Signs an operator in over two calls and tests the session on later ones. The password step
 * stores a session row under the hash of a random token; the code step finds that row by the same
 * hash and sets confirmed_at; the check looks the token up once more. Both steps read their
 * failure count from the audit table, so a failed try has to be committed before its error is
 * returned, or the limit would never be reached.
 */
#include "session.hpp"

#include "audit.hpp"
#include "read_alone.hpp"
#include "session_shared.hpp"
#include "totp.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/control/password.hpp"
#include "zizo/server/control/statements.hpp"
#include "zizo/server/seal.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <mutex>

namespace zizo::server::control {
namespace {

// Counted before the current try: with 9 failures stored, a tenth wrong password still gets
// WrongPassword, and the try after it is refused whatever it brings.
constexpr std::int64_t kFailureLimit = 10;
// The 5 in kWrongCode is the same limit written out in SQL; change both together.
constexpr std::int64_t kCodeTries = 5;
constexpr std::string_view kTooMany = "Too many tries. Wait 15 minutes.";

// Failed sign-ins and wrong codes of one key in the last 15 minutes.
#define ZIZO_FAILURES(key)                                                  \
  "(select count(*) from public.zizo_cc_audit a where a.staff_email = " key \
  " and a.action in ('sign_in.failed', 'confirm.failed') and a.at > now() - interval '15 minutes')"

// The one-row source with a left join gives a row even when no active operator has the address, so
// the failure count comes back with a null id.
constexpr std::string_view kSignInLookup = "select " ZIZO_FAILURES("$1") R"( as failures,
  st.id::text as id, st.password_hash, st.totp_secret is not null and st.totp_confirmed_at is not null as confirmed
from (select 1) one
left join public.zizo_cc_staff st on st.email = $1 and st.active)";

// Written under the typed key with no staff_id, so tries at an address nobody has count as well.
constexpr std::string_view kSignInFailed =
    "insert into public.zizo_cc_audit (staff_email, action, ip) values ($1, 'sign_in.failed', $2)";

constexpr std::string_view kNewSecret =
    "update public.zizo_cc_staff set totp_secret = $2, totp_confirmed_at = null where id = $1::uuid";

constexpr std::string_view kNewSession =
    "insert into public.zizo_cc_sessions (token_sha256, staff_id, ip) values ($1, $2::uuid, $3)";

constexpr std::string_view kHalfOpen = "select " ZIZO_FAILURES("st.email") R"( as failures,
  st.id::text as id, st.email, st.name, st.role, st.totp_secret, st.totp_last_step, s.tries
from public.zizo_cc_sessions s
join public.zizo_cc_staff st on st.id = s.staff_id
where s.token_sha256 = $1 and s.confirmed_at is null and s.created_at > now() - interval '10 minutes'
  and)" ZIZO_CC_LIVE_SESSION;

// The step test stands inside the update, so of two calls bringing the same code at once only one
// gets a row back. With totp_last_step at 100, step 100 changes nothing and 101 passes.
constexpr std::string_view kAcceptStep = R"(
update public.zizo_cc_staff
set totp_last_step = $2, totp_confirmed_at = coalesce(totp_confirmed_at, now())
where id = $1::uuid and (totp_last_step is null or totp_last_step < $2)
returning id)";

constexpr std::string_view kConfirmSession =
    "update public.zizo_cc_sessions set confirmed_at = now(), seen_at = now() where token_sha256 = $1";

// Both expressions read the old tries: at 4 the row goes to 5 and ends in the same update.
constexpr std::string_view kWrongCode = R"(
update public.zizo_cc_sessions
set tries = tries + 1, ended_at = case when tries + 1 >= 5 then now() end
where token_sha256 = $1)";

constexpr std::string_view kConfirmFailed = R"(
insert into public.zizo_cc_audit (staff_id, staff_email, action, ip)
values ($1::uuid, $2, 'confirm.failed', $3))";

#undef ZIZO_FAILURES

struct SignInRow {
  std::int64_t failures = 0;
  std::optional<std::string> id;
  std::optional<std::string> password_hash;
  std::optional<bool> confirmed;
};
BOOST_DESCRIBE_STRUCT(SignInRow, (), (failures, id, password_hash, confirmed))

struct HalfOpenRow {
  std::int64_t failures = 0;
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  std::optional<std::string> totp_secret;
  std::optional<std::int64_t> totp_last_step;
  std::int64_t tries = 0;
};
BOOST_DESCRIBE_STRUCT(HalfOpenRow, (), (failures, id, email, name, role, totp_secret, totp_last_step, tries))

struct StaffRow {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
};
BOOST_DESCRIBE_STRUCT(StaffRow, (), (id, email, name, role))

ApiError internal(std::string_view what) {
  log::warn("zizo_server::control", "control: {}", what);
  return plain(ErrorCode::Internal);
}

std::unexpected<ApiError> failed(const db::DbError& error) { return std::unexpected(control_internal_error(error)); }

std::expected<db::Tx, ApiError> open(const AppState& state) {
  auto tx = begin_control(*state.pool);
  if (!tx) return std::unexpected(control_internal_error(tx.error()));
  return std::move(*tx);
}

std::expected<ControlCaller, ApiError> caller_of(StaffRow row, std::string_view token,
                                                 const std::optional<std::string>& client_address) {
  auto role = api::control::control_role_from_str(row.role);
  if (!role) return std::unexpected(internal("an operator's role is not one of the four"));
  return ControlCaller{std::move(row.id),  std::move(row.email), std::move(row.name), *role,
                       std::string(token), client_address};
}

// The stored secret as base32: sealed ones are opened, others are read as they are.
std::expected<std::string, ApiError> secret_text(std::string_view stored, SignInKeys keys) {
  if (!seal::is_sealed_text(stored)) return std::string(stored);
  auto opened = seal::open_text(stored, keys.seal_key);
  if (!opened) return std::unexpected(internal("an authenticator secret does not open: " + opened.error()));
  return std::move(*opened);
}

}  // namespace

// new_member cleans a new member's address the same way; were the two to differ, the lookup's
// st.email = $1 would miss the row.
std::string sign_in_key(std::string_view email) { return api::unicode::to_lower(api::unicode::trim(email)); }

std::expected<Reply, ApiError> sign_in(const AppState& state, SignInKeys keys, std::string_view email,
                                       std::string_view password, const std::optional<std::string>& client_address) {
  const std::string key = sign_in_key(email);
  auto found = read_alone<SignInRow>(state, kSignInLookup, key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(internal("the sign-in lookup gave no row"));
  SignInRow& row = **found;
  // Stands before the password test, so a right password is refused too. The refusal writes no
  // failure, so asking again does not lengthen the wait.
  if (row.failures >= kFailureLimit) return std::unexpected(ApiError{ErrorCode::ControlRefused, std::string(kTooMany)});

  // With no id the call still runs, given no hash. The code after the failure branch dereferences
  // row.id, so a missing hash must never count as a match.
  const bool right = password_matches(password, row.id ? row.password_hash : std::nullopt);

  auto tx = open(state);
  if (!tx) return std::unexpected(tx.error());
  if (!right) {
    // Committed although the call fails: this row is what the next lookup counts.
    if (auto done = tx->query(kSignInFailed, key, client_address); !done) return failed(done.error());
    if (auto done = tx->commit(); !done) return failed(done.error());
    return std::unexpected(plain(ErrorCode::WrongPassword));
  }
  std::optional<std::string> enrol;
  // Runs until a first code is accepted, and again after a reset. Each right password then
  // replaces the secret, so the URI from an earlier try stops working. The database gets the
  // sealed form.
  if (!row.confirmed.value_or(false)) {
    std::string secret = new_totp_secret();
    auto sealed = seal::seal_text(secret, keys.seal_key);
    if (!sealed) return std::unexpected(internal("an authenticator secret could not be sealed: " + sealed.error()));
    if (auto done = tx->query(kNewSecret, *row.id, *sealed); !done) return failed(done.error());
    enrol = otpauth_uri(key, secret);
  }
  // The plain token goes out in the reply; the row keeps its SHA-256, and later calls hash what
  // they are given to find it.
  std::string token = tokens::random_hex(32);
  if (auto done = tx->query(kNewSession, tokens::sha256_hex(token), *row.id, client_address); !done)
    return failed(done.error());
  if (auto done = tx->commit(); !done) return failed(done.error());
  return reply::Step{std::move(token), std::move(enrol)};
}

std::expected<Reply, ApiError> confirm(const AppState& state, SignInKeys keys, std::string_view code,
                                       std::string_view session_token,
                                       const std::optional<std::string>& client_address) {
  const std::string token_hash = tokens::sha256_hex(session_token);
  auto tx = open(state);
  if (!tx) return std::unexpected(tx.error());
  auto found = tx->one_or_none<HalfOpenRow>(kHalfOpen, token_hash);
  if (!found) return failed(found.error());
  if (!*found) return std::unexpected(plain(ErrorCode::SignedOut));
  HalfOpenRow& row = **found;
  // Wrong passwords and wrong codes share this count by address, so starting a new session does
  // not clear it.
  if (row.failures >= kFailureLimit) return std::unexpected(ApiError{ErrorCode::ControlRefused, std::string(kTooMany)});

  std::optional<std::int64_t> step;
  if (row.totp_secret) {
    auto secret = secret_text(*row.totp_secret, keys);
    if (!secret) return std::unexpected(secret.error());
    step = totp_matches(*secret, code, tokens::unix_now());
  }
  // A code must match, be newer than the last one accepted and come within the session's tries.
  // The step test turns away a code used a second time while it still matches.
  const bool accepted = step && (!row.totp_last_step || *step > *row.totp_last_step) && row.tries < kCodeTries;
  if (!accepted) {
    if (auto done = tx->query(kWrongCode, token_hash); !done) return failed(done.error());
    if (auto done = tx->query(kConfirmFailed, row.id, row.email, client_address); !done) return failed(done.error());
    if (auto done = tx->commit(); !done) return failed(done.error());
    return std::unexpected(plain(ErrorCode::ControlCodeWrong));
  }
  // The row was read without a lock, so another call may have taken the step since. No row back
  // then means a wrong code, here without a counted try.
  auto taken = tx->one_or_none<IdRow>(kAcceptStep, row.id, *step);
  if (!taken) return failed(taken.error());
  if (!*taken) return std::unexpected(plain(ErrorCode::ControlCodeWrong));
  if (auto done = tx->query(kConfirmSession, token_hash); !done) return failed(done.error());
  // Built before the commit, so an unreadable role ends the call with the session's confirmation
  // not committed.
  auto caller = caller_of(StaffRow{row.id, row.email, row.name, row.role}, session_token, client_address);
  if (!caller) return std::unexpected(caller.error());
  if (auto audited = audit(*tx, *caller, AuditEntry{.action = "sign_in"}); !audited)
    return std::unexpected(audited.error());
  if (auto done = tx->commit(); !done) return failed(done.error());
  return reply::Me{
      StaffMe{caller->staff_id, caller->email, caller->name, std::string(api::control::role_word(caller->role))}};
}

std::expected<ControlCaller, ApiError> check(const AppState& state, std::string_view session_token,
                                             const std::optional<std::string>& client_address) {
  if (session_token.empty()) return std::unexpected(plain(ErrorCode::SignedOut));
  // BEGIN, the settings, the touch and COMMIT in one round trip: every call pays it.
  auto tx = begin_control(*state.pool, db::Start::WithFirstStatement);
  if (!tx) return failed(tx.error());
  // The commit travels with the statement, so seen_at has moved even when caller_of then fails on
  // the role.
  auto touched = tx->query_and_commit(sql::kCheckSession, tokens::sha256_hex(session_token));
  if (!touched) return failed(touched.error());
  auto found = touched->one_or_none<StaffRow>();
  if (!found) return failed(found.error());
  if (!*found) return std::unexpected(plain(ErrorCode::SignedOut));
  return caller_of(std::move(**found), session_token, client_address);
}

}  // namespace zizo::server::control
