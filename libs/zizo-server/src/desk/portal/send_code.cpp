#include "commands.hpp"
#include "limits.hpp"
#include "reads.hpp"
#include "statements.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/codes.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/desk/portal/code_mail.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/mailer.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::portal {
namespace {

constexpr std::string_view kSignInLog = "zizo_server::desk::portal::signin";
constexpr std::int64_t kCodeLifeMs = 600'000;
constexpr std::int64_t kSendWindowMs = 900'000;
constexpr std::int64_t kCodesPerWindow = 5;
// A client spreading codes over many addresses is held by its own count.
constexpr std::int64_t kCodesPerClient = 20;
// The longest address mail can carry (RFC 5321's path, less its brackets).
constexpr std::size_t kLongestAddress = 254;

constexpr std::string_view kOnFile = "select exists(select 1 from patients where lower(btrim(email)) = $1)";
constexpr std::string_view kStoreChallenge =
    "insert into portal_otp_challenges (id, email, code_hash, expires_at, attempts, consumed, created_at, ip_hash) "
    "values ($1, $2, $3, $4, 0, 0, $5, $6)";

struct SentRow {
  std::int64_t to_address = 0;
  std::int64_t to_client = 0;
};
BOOST_DESCRIBE_STRUCT(SentRow, (), (to_address, to_client))

struct OnFileRow {
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(OnFileRow, (), (exists))

int utc_year(std::int64_t now_ms) {
  auto day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(now_ms)));
  return static_cast<int>(std::chrono::year_month_day(day).year());
}

// The cloud mails the code itself; a workstation hands it to the cloud. Either
// once the code is committed.
std::function<void()> mail_code(const AppState& state, const std::string& email, const std::string& code,
                                std::int64_t now_ms) {
  if (!auth::mail_hold(*state.attempts, email)) return {};
  if (state.mailer->relays())
    return [mailer = state.mailer, job = api::sync::MailJob(api::sync::mail::PortalCode{email, code})] {
      mailer->relay(job);
    };
  return [mailer = state.mailer, mail = portal_code_mail(email, portal_origin(state.config), code, utc_year(now_ms))] {
    mailer->send(mail);
  };
}

}  // namespace

std::string normalised_email(std::string_view email) { return api::unicode::to_lower(api::unicode::trim(email)); }

std::string joined_hash(std::string_view a, std::string_view b, std::string_view c) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size() + 2);
  joined.append(a).append("|").append(b).append("|").append(c);
  return tokens::sha256_hex(joined);
}

// The reply is the same whether or not a visit carries the address: a code for
// an address on file is mailed, any other is stored and never sent.
std::expected<PortalReply, ApiError> send_code(PortalCommandFrame& frame, const command::SendCode& request) {
  auto email = normalised_email(request.email);
  if (email.empty() || email.size() > kLongestAddress) return std::unexpected(refused(ErrorCode::PortalNoEmail));
  auto& tx = frame.tx;
  const std::int64_t window_start = frame.now_ms - kSendWindowMs;
  // Old challenges go by the way; a failure here is no reason to refuse.
  (void)in_savepoint(tx, "zizo_portal_clean_up",
                     [&] { return tx.query(kCleanUpChallenges, frame.now_ms, window_start); });

  if (auto held = hold_limits(tx, {"portal.code.address:" + email, "portal.code.client:" + frame.address_hash}); !held)
    return std::unexpected(desk_internal_error(held.error()));
  auto sent = tx.one<SentRow>(kCodesSent, email, frame.address_hash, window_start);
  if (!sent) return std::unexpected(desk_internal_error(sent.error()));
  if (sent->to_address >= kCodesPerWindow || sent->to_client >= kCodesPerClient)
    return std::unexpected(refused(ErrorCode::PortalTooManyCodes));
  auto on_file = tx.one<OnFileRow>(kOnFile, email);
  if (!on_file) return std::unexpected(desk_internal_error(on_file.error()));

  auto code = auth::new_sign_in_code();
  auto id = tokens::time_ordered_uuid(std::chrono::system_clock::time_point{std::chrono::milliseconds{frame.now_ms}});
  auto stored = in_savepoint(tx, "zizo_portal_code", [&] {
    return tx.query(kStoreChallenge, db::uuid(id), email, joined_hash(id, email, code), frame.now_ms + kCodeLifeMs,
                    frame.now_ms, frame.address_hash);
  });
  if (!stored) {
    log::error(kSignInLog, "portal code not stored: {}", stored.error().message);
    return std::unexpected(refused(ErrorCode::PortalCodeNotSent));
  }
  if (on_file->exists) frame.after_commit = mail_code(frame.state, email, code, frame.now_ms);
  return api::desk::portal::portal_reply::CodeSent{std::move(id)};
}

}  // namespace zizo::server::desk::portal
