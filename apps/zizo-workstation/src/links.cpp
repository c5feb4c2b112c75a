/*
 * Decides which addresses leave the application's window and hands those to the desktop through
 * xdg-open. Navigation and new-window requests both ask is_outside_link, which judges web
 * addresses by their host, and pass outside ones to open_outside_link. That one applies the wider
 * scheme test of may_open, so it also takes mail and telephone links when called directly.
 */
#include "zizo/workstation/links.hpp"

#include "zizo/platform/ascii.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/platform/process.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace zizo::workstation::links {
namespace {

constexpr std::string_view kLog = "zizo_workstation::links";
constexpr std::array<std::string_view, 2> kWebSchemes{"https://", "http://"};
constexpr std::array<std::string_view, 2> kOtherSchemes{"mailto:", "tel:"};

// Four numbers from 0 to 255 without leading zeros.
bool is_dotted_ipv4(std::string_view host) {
  if (host.size() > 15) return false;
  int parts = 0;
  while (true) {
    auto dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255 ||
        (part.size() > 1 && part.front() == '0'))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool starts_with_any(std::string_view url, const auto& prefixes) {
  for (auto prefix : prefixes)
    if (url.starts_with(prefix)) return true;
  return false;
}

bool leaves_by_host(std::string_view url) {
  std::optional<std::string_view> rest;
  for (auto scheme : kWebSchemes)
    if (url.starts_with(scheme)) rest = url.substr(scheme.size());
  if (!rest) return false;
  std::string_view authority = rest->substr(0, rest->find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return false;
  std::string host = ascii::lower(authority.substr(0, authority.find(':')));
  if (host.empty() || host == "localhost" || host.ends_with(".local") || is_dotted_ipv4(host)) return false;
  return host.find('.') != std::string::npos;
}

}  // namespace

bool is_outside_link(std::string_view url) { return leaves_by_host(url); }

bool may_open(std::string_view url) { return starts_with_any(url, kWebSchemes) || starts_with_any(url, kOtherSchemes); }

void open_outside_link(std::string_view url) {
  if (!may_open(url)) {
    log::warn(kLog, "links: not opened: only web, mail and telephone links go to the browser");
    return;
  }
  if (auto started = platform::start_detached({"xdg-open", std::string(url)}); !started)
    log::warn(kLog, "links: the browser could not open: {}", started.error());
}

// Returns whether the window itself may load the address. An outside link gives false even when
// the browser fails to start, which is only logged.
bool allow_navigation(std::string_view url) {
  if (!is_outside_link(url)) return true;
  open_outside_link(url);
  return false;
}

// A new window is never made: an outside link goes to the browser, and a
// request for any other address (the application's own, a .local host, mail
// or telephone) has no effect at all.
void on_new_window(std::string_view url) {
  if (is_outside_link(url)) open_outside_link(url);
}

}  // namespace zizo::workstation::links
