#pragma once
// Texts of the patient portal's WhatsApp sign-in: the click-to-chat link that
// carries the sign-in code, and the short name of the device that asked.

#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::rules {

// WhatsApp's click-to-chat address that the sign-in link starts with.
inline constexpr std::string_view kClickToChat = "https://wa.me";

// "https://wa.me/2348031234567?text=Sign%20me%20in%20to%20Ostrel%3A%20AB12".
std::string wa_signin_link(std::string_view wa_number, std::string_view code);

// "Chrome on Windows", "Firefox", "Android" or "a web browser".
std::string device_label(const std::optional<std::string>& user_agent);

}  // namespace zizo::api::rules
