#pragma once
// The window process; here, its message box.

#include <string_view>

namespace zizo::workstation::window {

// Writes "{title}: {text}" to standard error, then shows a modal information
// box when a display is there, and returns when it is closed. Never fails.
void message_box(std::string_view title, std::string_view text);

}  // namespace zizo::workstation::window
