#pragma once
// Files of sql/ and assets/ linked into the program, looked up by their path
// from the project root ("sql/compat.sql", "assets/look.css").

#include <optional>
#include <span>
#include <string_view>

namespace zizo::embedded {

struct Entry {
  std::string_view name;
  std::string_view bytes;
};

std::optional<std::string_view> find(std::string_view name);

// Every embedded file, sorted by name.
std::span<const Entry> all();

}  // namespace zizo::embedded
