#pragma once
// A modal information box with one OK button, when a display is there to show it.

#include <string_view>

namespace zizo::platform {

// Returns when the user closes the box, or at once when no display can be opened.
void show_message_box(std::string_view title, std::string_view text);

}  // namespace zizo::platform
