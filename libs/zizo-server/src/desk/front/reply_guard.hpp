#pragma once
// What a reply typed at the front desk may carry to WhatsApp: not nothing,
// not more than WhatsApp takes, and never card or identity data, nor a
// request for it.

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::desk::front {

// The reply trimmed at both ends, or the sentence that refuses it.
std::expected<std::string, std::string_view> guard_reply(std::string_view text);

// Whether the text holds a card-like number: 13 to 19 digits standing alone,
// in one run or in runs joined by single spaces or hyphens.
bool card_like_number(std::string_view text);

}  // namespace zizo::server::desk::front
