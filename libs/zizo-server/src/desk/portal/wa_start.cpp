#include "commands.hpp"
#include "limits.hpp"
#include "reads.hpp"
#include "settings.hpp"

#include "zizo/api/rules/portal.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/tokens.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

namespace zizo::server::desk::portal {
namespace {

constexpr std::string_view kWaStartLog = "zizo_server::desk::portal::wa";
// No I, L, O, 0 or 1: a code is read off a screen and typed into WhatsApp.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeLength = 6;
constexpr std::size_t kDeviceChars = 60;
constexpr std::int64_t kLifeMs = 600'000;
constexpr std::int64_t kStartAddressWindowMs = 900'000;
constexpr std::int64_t kStartsPerAddress = 10;
constexpr int kCodeTries = 3;

constexpr std::string_view kStarted = "select count(*) from portal_wa_logins where ip_hash = $1 and created_at >= $2";
constexpr std::string_view kStoreLogin =
    "insert into portal_wa_logins (id, code, secret_hash, ip_hash, device, expires_at) values ($1, $2, $3, $4, $5, $6)";

// Each character uniform over the alphabet: bytes past the last whole round
// of 31 are drawn again.
std::string new_code() {
  constexpr unsigned kUsable = 256 - 256 % kCodeAlphabet.size();
  std::string code;
  while (code.size() < kCodeLength) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    for (unsigned char b : bytes)
      if (b < kUsable && code.size() < kCodeLength) code += kCodeAlphabet[b % kCodeAlphabet.size()];
  }
  return code;
}

// A name the patient gave their device: letters, spaces and full stops,
// starting with a letter, at most 60 characters once trimmed; kept as sent.
bool accepted_device_text(const std::string& device) {
  auto trimmed = api::unicode::trim(device);
  if (trimmed.empty() || trimmed.size() > kDeviceChars) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return letter(trimmed.front()) &&
         std::all_of(trimmed.begin(), trimmed.end(), [&](char c) { return letter(c) || c == ' ' || c == '.'; });
}

}  // namespace

// Starts a WhatsApp sign-in: the patient sends the code from their number to
// the platform's, the webhook asks them to confirm, and the browser collects
// the session with the secret (the wa_status query).
std::expected<PortalReply, ApiError> wa_start(PortalCommandFrame& frame, const command::WaStart& request) {
  auto number = platform_wa_number();
  if (!number) return std::unexpected(refused(ErrorCode::PortalWaOff));
  auto& tx = frame.tx;
  if (auto held = hold_limits(tx, {"portal.wa_start.client:" + frame.address_hash}); !held)
    return std::unexpected(desk_internal_error(held.error()));
  auto started = tx.one<CountRow>(kStarted, frame.address_hash, timestamp_param(frame.now_ms - kStartAddressWindowMs));
  if (!started) return std::unexpected(desk_internal_error(started.error()));
  if (started->count >= kStartsPerAddress) return std::unexpected(refused(ErrorCode::PortalWaTooMany));

  auto secret = tokens::random_hex(24);
  const std::int64_t expires_at = frame.now_ms + kLifeMs;
  std::string device = request.device && accepted_device_text(*request.device)
                           ? *request.device
                           : api::rules::device_label(frame.user_agent);
  device = std::string(api::unicode::first_chars(device, kDeviceChars));

  for (int attempt = 0; attempt < kCodeTries; ++attempt) {
    auto id = tokens::time_ordered_uuid(std::chrono::system_clock::time_point{std::chrono::milliseconds{frame.now_ms}});
    auto code = new_code();
    // Undone on a failure, so the refusal below still commits.
    auto stored = in_savepoint(tx, "wa_start", [&] {
      return tx.query(kStoreLogin, db::uuid(id), code, tokens::sha256_hex(secret), frame.address_hash, device,
                      timestamp_param(expires_at));
    });
    if (!stored) return std::unexpected(desk_internal_error(stored.error()));
    if (*stored) {
      auto link = api::rules::wa_signin_link(*number, code);
      return api::desk::portal::portal_reply::WaStarted{
          {std::move(id), std::move(secret), std::move(code), std::move(link), expires_at, std::move(device)}};
    }
    if (stored->error().sqlstate != "23505") {
      log::error(kWaStartLog, "portal WhatsApp sign-in not stored: {}", stored->error().message);
      return std::unexpected(refused(ErrorCode::PortalWaNotStarted));
    }
  }
  return std::unexpected(refused(ErrorCode::PortalWaNotStarted));
}

}  // namespace zizo::server::desk::portal
