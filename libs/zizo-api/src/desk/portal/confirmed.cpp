/*
 * Works out which clinics have confirmed a phone number. A clinic counts when one of its visits is
 * unlocked, or when a message sent to it contains the phrase and a slip number that matches one of
 * its own visits.
 */
#include "zizo/api/desk/portal/confirmed.hpp"

#include "zizo/api/rules/phone.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/ascii.hpp"

#include <charconv>

namespace zizo::api::desk::portal {
namespace {

constexpr std::string_view kPhrase = "confirm my number";
constexpr std::string_view kSlipWord = "slip";
constexpr std::size_t kSlipLength = 40;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Decodes whole code points, so white space outside ASCII is skipped as well.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    auto point = unicode::decode_at(text, at);
    if (!unicode::is_white_space(point.value)) break;
    at += point.bytes;
  }
  return at;
}

}  // namespace

// For "Confirm my number - Slip #ab-12/7" the text after the phrase is " - slip #ab-12/7"; the
// dash, the word and the # are passed over, and the result is "AB-12/7".
std::optional<std::string> slip_from_confirmation(std::string_view body) {
  // Lower-casing may change lengths, so the rest is read from the lowered text.
  auto lower = unicode::to_lower(body);
  auto found = lower.find(kPhrase);
  if (found == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(found + kPhrase.size());

  std::size_t at = 0;
  while (at < rest.size() && !ascii_alnum(rest[at]) && rest[at] != '_') ++at;
  if (rest.size() - at < kSlipWord.size() || !ascii::iequals(rest.substr(at, kSlipWord.size()), kSlipWord))
    return std::nullopt;
  at = skip_white_space(rest, at + kSlipWord.size());
  // One colon or hash may stand before the number, with white space on either side.
  if (at < rest.size() && (rest[at] == ':' || rest[at] == '#')) at = skip_white_space(rest, at + 1);
  if (at >= rest.size() || !ascii_alnum(rest[at])) return std::nullopt;

  std::string slip;
  // Upper case is applied here because the whole text was lowered for the search. Reading stops at
  // the first other character or after 40.
  while (at < rest.size() && slip.size() < kSlipLength && (ascii_alnum(rest[at]) || rest[at] == '-' || rest[at] == '/'))
    slip.push_back(ascii_upper(rest[at++]));
  return slip;
}

// Accepts an optional sign and ASCII digits only; anything else, or a value beyond 64 bits, gives
// nullopt.
std::optional<std::int64_t> unlocked_visit_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the smallest 64-bit value still fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::unordered_set<std::string> clinics_confirmed(std::span<const ConfirmMessage> messages,
                                                  const std::unordered_set<std::int64_t>& unlocked,
                                                  std::span<const row::PortalPatient> visits) {
  std::unordered_set<std::string> confirmed;
  if (!unlocked.empty())
    for (const auto& visit : visits)
      if (unlocked.contains(visit.id)) confirmed.insert(visit.organization_id);
  for (const auto& message : messages) {
    auto slip = slip_from_confirmation(message.body);
    if (!slip) continue;
    for (const auto& visit : visits) {
      // The clinic must match too, since a slip number from one clinic must not confirm another.
      if (visit.organization_id == message.organization_id && rules::slip_number_matches(*slip, visit.slip_number)) {
        confirmed.insert(message.organization_id);
        break;
      }
    }
  }
  return confirmed;
}

}  // namespace zizo::api::desk::portal
