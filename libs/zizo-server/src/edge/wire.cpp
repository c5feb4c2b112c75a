/*
 * Reads a JSON request body in stages and answers each kind of failure as plain text. hosted_json
 * checks the content type first (415), then parses the value and checks the document's end (400
 * for either). The 422 for a body of the wrong shape and the 400 for a bad query string are not
 * used by it; they are for callers that decode further.
 */
#include "zizo/server/edge/wire.hpp"

namespace zizo::server::edge {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// application/json, or any application/...+json, parameters aside.
bool json_media_type(std::string_view content_type) {
  // "application/json; charset=utf-8" is cut to "application/json"; without a semicolon find gives
  // npos and substr keeps the whole text.
  std::string_view media = trim(content_type.substr(0, content_type.find(';')));
  auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view subtype = media.substr(slash + 1);
  // The size test keeps substr from starting before the text and asks for something ahead of the
  // suffix: "ld+json" passes, a bare "+json" does not.
  return http::iequals(media.substr(0, slash), "application") &&
         (http::iequals(subtype, "json") ||
          (subtype.size() > 5 && http::iequals(subtype.substr(subtype.size() - 5), "+json")));
}

http::Response plain_refusal(std::uint16_t status, std::string text) {
  return http::text_response(status, std::move(text), "text/plain; charset=utf-8");
}

}  // namespace

// An empty result means the request may go on. A missing header is refused just like a wrong one.
std::optional<http::Response> refuse_non_json_content(const http::Request& request) {
  auto content_type = request.headers.get("content-type");
  if (content_type && json_media_type(*content_type)) return std::nullopt;
  return plain_refusal(415, "Expected request with `Content-Type: application/json`");
}

http::Response json_syntax_refused(const api::json::Error& error) {
  return plain_refusal(400, "Failed to parse the request body as JSON: " + error.what());
}

http::Response json_shape_refused(const api::json::Error& error) {
  return plain_refusal(422, "Failed to deserialize the JSON body into the target type: " + error.what());
}

http::Response query_refused(std::string_view why) {
  return plain_refusal(400, "Failed to deserialize query string: " + std::string(why));
}

std::expected<HostedBody, http::Response> hosted_json(const http::Request& request) {
  if (auto refused = refuse_non_json_content(request)) return std::unexpected(std::move(*refused));
  api::json::Document document(request.body);
  auto value = document.value();
  if (!value) return std::unexpected(json_syntax_refused(value.error()));
  // A value can parse and still be followed by more text, so the end is checked separately, before
  // the body is handed on.
  if (auto end = document.end(); !end) return std::unexpected(json_syntax_refused(end.error()));
  return HostedBody{std::move(*value), document.members_once()};
}

}  // namespace zizo::server::edge
