#pragma once
// The messages of one webhook delivery, picked out of its JSON in delivery
// order: entries, their changes, the messages of each change. What does not
// have the expected shape is passed over, never refused; status updates and
// the other members of a change are not read.

#include "zizo/api/json/value.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::portal::wa {

// Longer texts are cut: a sign-in message is one short line.
inline constexpr std::size_t kTextChars = 4000;

struct InboundMessage {
  std::string phone_number_id;  // the number the message was sent to
  std::string from;             // the sender's WhatsApp id, never empty
  std::string text;             // by the message's type; empty when it has none
  std::optional<std::string> button_id;
  bool operator==(const InboundMessage&) const = default;
};

std::vector<InboundMessage> inbound_messages(const api::json::Value& delivery);

}  // namespace zizo::server::desk::portal::wa
