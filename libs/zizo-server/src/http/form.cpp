/*
 * Turns a form body into a map of its members, or into the response that refuses it. The checks
 * run in order: the media type (415), the decoding of the body (400), then the required names
 * (422).
 */
#include "zizo/server/http/form.hpp"

#include <fmt/format.h>

namespace zizo::server::http {
namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// The media type without its parameters ("; charset=UTF-8") and surrounding spaces.
std::string_view media_type(std::string_view content_type) {
  // Parameters go first, so that a space before the semicolon is at the end when the trimming
  // starts.
  content_type = content_type.substr(0, content_type.find(';'));
  while (content_type.starts_with(' ') || content_type.starts_with('\t')) content_type.remove_prefix(1);
  while (content_type.ends_with(' ') || content_type.ends_with('\t')) content_type.remove_suffix(1);
  return content_type;
}

}  // namespace

std::expected<QueryMap, Response> read_form(const Request& request, std::initializer_list<std::string_view> required) {
  // A missing content-type counts as empty and gets the 415 too.
  if (!iequals(media_type(request.headers.get("content-type").value_or("")), kFormType))
    return std::unexpected(text_response(415, fmt::format("Send the form as {}", kFormType), kText));
  auto members = query_map(request.body);
  if (!members) return std::unexpected(text_response(400, "Failed to read the form: " + members.error(), kText));
  // Presence is enough: "name=" passes with an empty value. The first missing name is the one
  // reported.
  for (auto name : required)
    if (!members->contains(name))
      return std::unexpected(
          text_response(422, fmt::format("Failed to read the form: missing field `{}`", name), kText));
  return std::move(*members);
}

}  // namespace zizo::server::http
