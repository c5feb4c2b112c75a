#include "frame.hpp"

#include "zizo/api/unicode.hpp"

#include <charconv>

namespace zizo::server::desk::records {

std::expected<std::int64_t, ApiError> parse_visit_id(std::string_view text) {
  auto digits = api::unicode::trim(text);
  // from_chars takes a minus sign but not a plus sign.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected(ApiError{ErrorCode::RecordsRefused, "That visit is not in this clinic."});
  return id;
}

}  // namespace zizo::server::desk::records
