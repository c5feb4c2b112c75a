#pragma once
// A refusal of the JSON reader and the builders of its fixed message texts. Faults
// found while the text itself is read carry the line and column where reading
// stopped; faults found in already parsed values carry none.

#include "zizo/api/json/value.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zizo::api::json {

struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  // The message, followed by " at line L column C" when it has a position.
  std::string what() const;
  bool operator==(const Error&) const = default;
};

using Status = std::expected<void, Error>;

Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
// `expected` lists the names the record knows, in declaration order.
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);

// The same refusal with a found JSON null called `word` ("unit value") in
// place of "null"; any other refusal unchanged.
Error null_worded(Error error, std::string_view word);

// What a found value is called in a refusal: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& found);
// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t count);
// "struct ReportForm with 4 elements", "... with 1 element".
std::string with_elements(std::string_view shape, std::size_t count);

}  // namespace zizo::api::json
