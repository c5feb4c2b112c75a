#pragma once
// The start-up splash: a page of its own, passed to the webview as text, and
// the progress object its window.setProgress draws.

#include "zizo/workstation/startup.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::window {

// Compact {"detail","failed","notice","stage"} in that order; the same inputs
// always give the same text, so a sender can post only changes.
std::string progress_json(const startup::Progress& progress, std::optional<std::string_view> notice);

// The whole page: both logo lockups, the version and the script.
std::string splash_page(std::string_view version);

}  // namespace zizo::workstation::window
