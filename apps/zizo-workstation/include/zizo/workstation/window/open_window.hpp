#pragma once
// The `open` mode: one window whose whole area is a webview, showing the
// splash and then the clinic application. Linked by the program only.

#include "zizo/server/runtime.hpp"

#include <expected>
#include <string>

namespace zizo::workstation::window {

// Returns only when the window cannot open; otherwise the process ends inside
// the event loop (closing the window exits with status 0).
std::expected<void, std::string> open_window(server::Runtime& runtime);

}  // namespace zizo::workstation::window
