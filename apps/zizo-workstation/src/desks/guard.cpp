#include "zizo/platform/ascii.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/page.hpp"

#include <array>

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;

// An entry ending in "/" takes every path below it; the others only themselves.
constexpr std::array<std::string_view, 7> kOpenPaths{
    "/workstation/desk", "/workstation/ca.crt",  "/workstation/setup", "/health", "/look.css",
    "/fonts/",           "/ostrel-logo-system/",
};

constexpr std::string_view kNotPaired = "This desk is not paired with the workstation";

bool accepts_html(const http::Request& request) {
  auto accept = request.headers.get("accept");
  return accept && ascii::visible(*accept) && accept->find("text/html") != std::string_view::npos;
}

}  // namespace

bool is_open_path(std::string_view path) {
  for (auto open : kOpenPaths)
    if (open.ends_with('/') ? path.starts_with(open) : path == open) return true;
  return false;
}

std::optional<http::Response> desk_guard(const DesksState& state, const http::Request& request) {
  if (is_open_path(request.path())) return std::nullopt;
  if (known_desk(*state.admin, request.headers)) return std::nullopt;
  // A browser opening a page lands on the pairing form; the interface's own
  // calls fail plainly.
  if (accepts_html(request)) return page::see_other("/workstation/desk");
  return http::text_response(401, std::string(kNotPaired), "text/plain; charset=utf-8");
}

}  // namespace zizo::workstation::desks
