#include "timestamp.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace zizo::server::desk::records {
namespace {

// The number of `width` ASCII digits at `at`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t width) {
  if (text.size() - at < width) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  at += width;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

}  // namespace

bool is_timestamp(std::string_view text) {
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return false;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return false;
  auto day = digits(text, at, 2);
  if (!day) return false;
  std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                                   std::chrono::day{*day}};
  if (!date.ok()) return false;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return false;
  ++at;
  auto hour = digits(text, at, 2);
  if (!hour || *hour > 23 || !expect(text, at, ':')) return false;
  auto minute = digits(text, at, 2);
  if (!minute || *minute > 59 || !expect(text, at, ':')) return false;
  auto second = digits(text, at, 2);
  if (!second || *second > 60) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return false;
  }
  if (at >= text.size()) return false;
  char zone = text[at++];
  if (zone == 'Z' || zone == 'z') return at == text.size();
  if (zone != '+' && zone != '-') return false;
  auto hours = digits(text, at, 2);
  if (!hours || *hours > 23 || !expect(text, at, ':')) return false;
  auto minutes = digits(text, at, 2);
  return minutes && *minutes <= 59 && at == text.size();
}

std::expected<void, ApiError> check_since(std::string_view since) {
  if (!is_timestamp(since)) return std::unexpected(ApiError{ErrorCode::Internal, "since is not a timestamp"});
  return {};
}

std::string utc_text(std::string_view column) {
  return fmt::format(R"(to_char({} at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))", column);
}

}  // namespace zizo::server::desk::records
