#pragma once
// OSTREL_WINDOW_TRACE: a file where the window appends, after each event and
// each finished load, the address shown and what the splash shows (row
// classes, notes, the error block), one line each, and a line for each load
// that failed and each page process that ended. Support reads it when a
// window seems stuck; tests read it to see the page.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace zizo::workstation::window {

void trace_page(WebKitWebView* view, const std::filesystem::path& file);

// One line for what befell a load or the page's process, which the page
// itself cannot show: {"uri":...,"event":...,"detail":...}.
void trace_event(const std::filesystem::path& file, std::string_view uri, std::string_view event,
                 std::string_view detail);

}  // namespace zizo::workstation::window
