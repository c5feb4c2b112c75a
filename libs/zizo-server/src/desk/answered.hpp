#pragma once
// A family read's value wrapped in the answer variant that carries it, or the
// read's error unchanged: what each family's query handler gives per variant.

#include "zizo/server/api_error.hpp"

#include <expected>
#include <utility>

namespace zizo::server::desk {

template <class Variant, class Value>
std::expected<Variant, ApiError> answered(std::expected<Value, ApiError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return Variant{std::move(*read)};
}

}  // namespace zizo::server::desk
