/*
 * Words one refusal in the error form that fits the requested path: plain text for /health, an
 * ApiError for /api/, the auth form for /auth/, and an HttpError for the hosted prefixes. A path
 * outside these gets nullopt, which leaves the answer to the caller.
 */
#include "zizo/workstation/desks/not_taken.hpp"

#include "zizo/server/api_error.hpp"
#include "zizo/server/http_error.hpp"

#include <array>

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;

// The gateway, the files and the channel sockets, which answer in the hosted style.
constexpr std::array<std::string_view, 3> kHostedPrefixes{"/rest/", "/storage/", "/realtime/"};

server::HttpError not_taken(const sync::NotTaken& refusal) {
  return server::HttpError(503, refusal.reason, refusal.sentence);
}

}  // namespace

std::optional<http::Response> not_taken_refusal(const sync::NotTaken& refusal, const http::Request& request) {
  auto path = request.path();
  // An exact match, unlike the prefixes below: "/health/" falls through to nullopt.
  if (path == "/health") return not_taken_health(refusal);
  if (path.starts_with("/api/"))
    return server::ApiError{server::ErrorCode::WorkstationDown, refusal.sentence}.into_response();
  if (path.starts_with("/auth/")) return server::auth_error_response(std::unexpected(not_taken(refusal)));
  // The prefixes end in a slash, so a bare "/rest" matches none of them.
  for (auto prefix : kHostedPrefixes)
    if (path.starts_with(prefix)) return not_taken(refusal).into_response();
  return std::nullopt;
}

http::Response not_taken_health(const sync::NotTaken& refusal) {
  return http::text_response(503, refusal.sentence, "text/plain; charset=utf-8");
}

}  // namespace zizo::workstation::desks
