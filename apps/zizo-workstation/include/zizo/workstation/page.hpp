#pragma once
// The workstation's own small pages (setup, desk pairing, disconnect, the
// pairing steps) are built from these pieces: plain text in, markup out. Each
// piece escapes the user-visible texts it is given and passes markup through.

#include "zizo/server/http/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::page {

// Path markup of the four line icons (24 by 24, filled with the text colour).
extern const std::string_view kMonitorIcon;
extern const std::string_view kEnvelopeIcon;
extern const std::string_view kPadlockIcon;
extern const std::string_view kCheckCircleIcon;

// Text made safe for HTML text and attribute values.
std::string escape(std::string_view text);

// The whole document around `body`: head with the theme switch, the brand aside
// and the main column.
std::string document(std::string_view title, std::string_view body);

std::string heading(std::string_view heading, std::string_view sub_line);

// The alert line, or nothing without a message.
std::string error_line(const std::optional<std::string>& message);

// A labelled input; `id` is a fixed word of the program (also the field name).
std::string field(std::string_view id, std::string_view label, std::string_view icon_path,
                  std::string_view extra_attributes);

std::string submit(std::string_view label);

std::string form(std::string_view action, std::string_view body);

// A link that looks like the submit button.
std::string link_button(std::string_view address, std::string_view label);

// The success panel: check mark, heading and sub-line, then `extra` markup.
std::string sent_panel(std::string_view heading, std::string_view sub_line, std::string_view extra);

std::string icon(int size, std::string_view path);

// A page as an answer ("text/html; charset=utf-8"); the pages answer a refusal
// with status 200 and the page drawn again with its message.
server::http::Response answer(std::string html, std::uint16_t status = 200);

// 303 See Other to `location`: where a form page sends the browser next.
server::http::Response see_other(std::string_view location);

}  // namespace zizo::workstation::page
