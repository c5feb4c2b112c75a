/*
 * Decides for each request whether it comes from a paired desk. desk_first_look settles what it
 * can without looking the desk up in the database: open paths and vouched keys pass, and a request
 * without a key is stopped. The rest is left to desk_guard, which queries the database and vouches
 * for a key it finds, so that later first looks can pass it.
 */
#include "zizo/platform/ascii.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/desks/not_taken.hpp"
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

// A browser opening a page lands on the pairing form; the interface's own
// calls fail plainly.
http::Response not_paired(const http::Request& request) {
  if (accepts_html(request)) return page::see_other("/workstation/desk");
  return http::text_response(401, std::string(kNotPaired), "text/plain; charset=utf-8");
}

}  // namespace

// "/fonts/a.woff2" is open through its folder entry, while "/health/x" is not, because "/health"
// matches only itself.
bool is_open_path(std::string_view path) {
  for (auto open : kOpenPaths)
    if (open.ends_with('/') ? path.starts_with(open) : path == open) return true;
  return false;
}

std::optional<http::Response> desk_guard(const DesksState& state, const http::Request& request) {
  if (is_open_path(request.path())) return std::nullopt;
  // The hash is tested first, so a request without a desk cookie costs no query.
  if (auto hash = desk_key_sha256(request.headers); hash && known_desk_sha256(*state.admin, *hash)) {
    state.known->vouch(*hash);
    return std::nullopt;
  }
  return not_paired(request);
}

http::Looked desk_first_look(const DesksState& state, const http::Request& request) {
  // Comes before the open paths, so this refusal can stop those as well.
  if (state.not_taken) {
    if (auto refused = not_taken_refusal(*state.not_taken, request)) return http::Looked::stop(std::move(*refused));
  }
  if (is_open_path(request.path())) return http::Looked::pass();
  auto hash = desk_key_sha256(request.headers);
  if (!hash) return http::Looked::stop(not_paired(request));
  if (state.known->vouched(*hash)) return http::Looked::pass();
  return http::Looked::ask();
}

void guard(http::Router& routes, const DesksState& state) {
  // Both lambdas hold a copy of state, since the reference may be gone by the time a request
  // arrives.
  routes.gate([state](const http::Request& request) { return desk_first_look(state, request); },
              [state](const http::Request& request) { return desk_guard(state, request); });
}

}  // namespace zizo::workstation::desks
