#include "zizo/server/rest/single_object.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zizo::server::rest {
namespace {

// Keys in ascending byte order at every depth; numbers as the database wrote
// them, to the digit (an amount past what a double holds reads as it is
// stored, as it does in an array of rows).
void normalise(api::json::Value& value) {
  if (auto* object = value.get_if<api::json::Object>()) {
    for (auto& member : *object) normalise(member.value);
    std::ranges::stable_sort(*object, {}, &api::json::Member::key);
  } else if (auto* array = value.get_if<api::json::Array>()) {
    for (auto& element : *array) normalise(element);
  }
}

}  // namespace

std::expected<std::string, HttpError> single_object_body(std::optional<std::string> json, std::int64_t rows,
                                                         bool want_object) {
  if (!json) json = "[]";
  if (!want_object) return std::move(*json);
  if (rows != 1) {
    auto error = HttpError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned");
    error.details = fmt::format("The result contains {} rows", rows);
    return std::unexpected(std::move(error));
  }
  auto value = api::json::parse(*json);
  if (!value) return std::unexpected(internal_error_from_text(value.error().what()));
  auto* array = value->get_if<api::json::Array>();
  if (!array || array->empty()) return std::string("null");
  auto first = std::move(array->front());
  normalise(first);
  return api::json::to_json(first);
}

}  // namespace zizo::server::rest
