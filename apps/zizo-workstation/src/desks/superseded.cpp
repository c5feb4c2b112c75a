/*
 * Answers requests with 503-style refusals once an epoch is superseded, using a sentence from the
 * caller and a form chosen by path: plain text, ApiError, auth error or hosted error. A path that
 * fits none of these gives nullopt, and the caller goes on with it.
 */
#include "zizo/workstation/desks/superseded.hpp"

#include "zizo/api/sync/change.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/http_error.hpp"

#include <array>

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;

// The gateway, the files and the channel sockets, which answer in the hosted style.
constexpr std::array<std::string_view, 3> kHostedPrefixes{"/rest/", "/storage/", "/realtime/"};

// The reason code is the same for each refusal here; only the sentence varies.
server::HttpError not_taken(std::string_view sentence) {
  return server::HttpError(503, api::sync::kEpochSuperseded, sentence);
}

}  // namespace

std::optional<http::Response> superseded_refusal(std::string_view sentence, const http::Request& request) {
  auto path = request.path();
  if (path == "/health") return superseded_health(sentence);
  if (path.starts_with("/api/"))
    return server::ApiError{server::ErrorCode::WorkstationDown, std::string(sentence)}.into_response();
  // The error is wrapped in std::unexpected because auth_error_response takes a failed result, not
  // a bare HttpError.
  if (path.starts_with("/auth/")) return server::auth_error_response(std::unexpected(not_taken(sentence)));
  for (auto prefix : kHostedPrefixes)
    if (path.starts_with(prefix)) return not_taken(sentence).into_response();
  return std::nullopt;
}

http::Response superseded_health(std::string_view sentence) {
  return http::text_response(503, std::string(sentence), "text/plain; charset=utf-8");
}

}  // namespace zizo::workstation::desks
