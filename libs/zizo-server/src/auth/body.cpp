/*
 * Finds members of a JSON body or a query by name, and sets one in a JSON object. text_member and
 * object_member build on member and treat a value of the wrong type as not given. The pointers and
 * views returned refer into the body or query, which must outlive them.
 */
#include "zizo/server/auth/body.hpp"

#include <algorithm>
#include <ranges>

namespace zizo::server::auth {

const api::json::Value* member(const api::json::Value& body, std::string_view name) {
  const auto* object = body.get_if<api::json::Object>();
  if (!object) return nullptr;
  // Searched from the back so that the last of several equal names wins: {"a":1,"a":2} gives 2.
  auto last = std::ranges::find(*object | std::views::reverse, name, &api::json::Member::key);
  return last == (*object | std::views::reverse).end() ? nullptr : &last->value;
}

std::optional<std::string_view> text_member(const api::json::Value& body, std::string_view name) {
  const auto* found = member(body, name);
  const auto* text = found ? found->get_if<std::string>() : nullptr;
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

const api::json::Value* object_member(const api::json::Value& body, std::string_view name) {
  const auto* found = member(body, name);
  return found && found->get_if<api::json::Object>() ? found : nullptr;
}

void set_json_member(api::json::Value& value, std::string_view name, api::json::Value member) {
  auto* object = value.get_if<api::json::Object>();
  if (!object) return;
  // Every member of that name goes before the new one is appended, so exactly one remains, at the
  // end of the object.
  std::erase_if(*object, [&](const api::json::Member& m) { return m.key == name; });
  object->push_back(api::json::Member{std::string(name), std::move(member)});
}

std::optional<std::string_view> query_member(const http::QueryMap& query, std::string_view name) {
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

}  // namespace zizo::server::auth
