/*
 * Keeps form errors as a list in which report holds each field to one message, and has_field asks
 * whether a field is in it.
 */
#include "zizo/api/rules/field_errors.hpp"

#include <algorithm>

namespace zizo::api::rules {

namespace {

auto find_field(FieldErrors& errors, std::string_view field) {
  return std::find_if(errors.begin(), errors.end(), [&](const FieldError& e) { return e.field == field; });
}

}  // namespace

// A repeated field gets the newer message in its old place, so the list stays in order of first
// report.
void report(FieldErrors& errors, std::string_view field, std::string message) {
  auto existing = find_field(errors, field);
  if (existing != errors.end()) {
    existing->message = std::move(message);
  } else {
    errors.push_back({std::string(field), std::move(message)});
  }
}

bool has_field(const FieldErrors& errors, std::string_view field) {
  return std::any_of(errors.begin(), errors.end(), [&](const FieldError& e) { return e.field == field; });
}

}  // namespace zizo::api::rules
