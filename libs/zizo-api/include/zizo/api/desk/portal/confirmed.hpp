#pragma once
// When a WhatsApp number counts as its holder's at a clinic: the number once
// unlocked one of its visits there, or it sent that clinic "Confirm my number.
// Slip <slip number>" naming one of its visits there. The portal offers that
// message ready to send.

#include "zizo/api/desk/portal/history.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zizo::api::desk::portal {

// An incoming WhatsApp message to a clinic that says "confirm my number".
struct ConfirmMessage {
  std::string organization_id;
  std::string body;
};

// The slip that the first "confirm my number" of the body names (any case):
// after it, past anything but letters, digits and "_", the word "slip", an
// optional ":" or "#", then up to 40 letters, digits, "-" and "/", upper-cased.
std::optional<std::string> slip_from_confirmation(std::string_view body);

// A visit id as an unlock attempt stored it: decimal digits after an optional
// sign, nothing else, within 64 bits.
std::optional<std::int64_t> unlocked_visit_id(std::string_view text);

// The clinics of `visits` at which the number counts as confirmed, given the
// visits it unlocked and the messages it sent.
std::unordered_set<std::string> clinics_confirmed(std::span<const ConfirmMessage> messages,
                                                  const std::unordered_set<std::int64_t>& unlocked,
                                                  std::span<const row::PortalPatient> visits);

}  // namespace zizo::api::desk::portal
