/*
 * Holds the lookups on a message's headers, target and parameters. Header fields stay in the order
 * they were added and their names match without regard to case, so get returns the first match,
 * while set drops every match and puts the new field last.
 */
#include "zizo/server/http/message.hpp"

#include "zizo/server/tokens.hpp"

#include <algorithm>

namespace zizo::server::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals(f.name, name)) return f.value;
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.name, name); });
}

// The first question mark divides the target: "/a?b=1?c" has the path "/a" and the query "b=1?c".
// Without one the path is the whole target.
std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  auto mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// file_size counts raw bytes, so it is converted to its encoded size before adding.
std::uint64_t Base64FileBody::length() const { return prefix.size() + tokens::base64_size(file_size) + suffix.size(); }

Response text_response(std::uint16_t status, std::string body, std::string_view content_type) {
  Response r{status, {}, std::move(body), {}};
  r.headers.set("content-type", content_type);
  return r;
}

}  // namespace zizo::server::http
