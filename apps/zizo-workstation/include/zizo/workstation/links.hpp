#pragma once
// Links that leave the clinic application open in the PC's own browser, not in
// the window. The decisions are pure; opening starts the system's opener
// (xdg-open) in the background and never waits for it.

#include <string_view>

namespace zizo::workstation::links {

// Whether a link leaves the application: an http or https address (those
// exact lower-case schemes) whose host is a public dotted name (not
// localhost, nothing under .local, no IP address, no single-label machine
// name). Mail and telephone links are not: the window leaves them to the
// webview.
bool is_outside_link(std::string_view url);

// Whether the system's opener may be given the link at all: http, https,
// mailto and tel only, so no link can start another kind of program.
bool may_open(std::string_view url);

// Starts the system's opener on the link when it may be opened; a failure to
// start is logged, never reported.
void open_outside_link(std::string_view url);

// The window's navigation callback: an outside link opens in the browser and
// the window stays where it is (false); any other link is followed (true).
bool allow_navigation(std::string_view url);

// The window's new-window callback: an outside link goes to the browser; any
// other request does nothing. No second window is ever made.
void on_new_window(std::string_view url);

}  // namespace zizo::workstation::links
