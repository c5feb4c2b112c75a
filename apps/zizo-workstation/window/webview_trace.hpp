#pragma once
// OSTREL_WINDOW_TRACE: a file where the window appends, after each event and
// each finished load, the address shown and what the splash shows (row
// classes, notes, the error block), one line each. Support reads it when a
// window seems stuck; tests read it to see the page.

#include <webkit2/webkit2.h>

#include <filesystem>

namespace zizo::workstation::window {

void trace_page(WebKitWebView* view, const std::filesystem::path& file);

}  // namespace zizo::workstation::window
