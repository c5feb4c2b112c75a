#pragma once
// The result of a form check: (field key, message) pairs in the order the keys
// were first reported, so the interface can show each beside its field and the
// server can refuse with the first.

#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::rules {

struct FieldError {
  std::string field;
  std::string message;

  bool operator==(const FieldError&) const = default;
};

using FieldErrors = std::vector<FieldError>;

// Reporting a key again replaces its message where it stands.
void report(FieldErrors& errors, std::string_view field, std::string message);

bool has_field(const FieldErrors& errors, std::string_view field);

}  // namespace zizo::api::rules
