/*
 * Reads, writes and orders positions in the sync log, written as "tx.seq". The tx part stays a
 * string of digits while seq is a signed 64-bit number, so comes_after compares tx as text in a
 * way that gives numeric order.
 */
#include "zizo/server/sync/log.hpp"

#include <charconv>
#include <cstdint>

namespace zizo::server::sync {

// The lenient reader: "007.+5" gives tx "007" and seq 5. The size of tx is not limited here.
std::optional<LogPosition> parse_position(std::string_view text) {
  auto stop = text.find('.');
  if (stop == std::string_view::npos) return std::nullopt;
  auto tx = text.substr(0, stop);
  auto seq = text.substr(stop + 1);
  if (tx.empty() || tx.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (!seq.empty() && (seq.front() == '+' || seq.front() == '-')) {
    negative = seq.front() == '-';
    seq.remove_prefix(1);
  }
  // Only one sign is taken off, so "1.+-5" is refused.
  if (seq.empty() || seq.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Read with its sign so that the lowest value, whose magnitude has no
  // positive counterpart, still fits.
  std::string digits = negative ? "-" + std::string(seq) : std::string(seq);
  std::int64_t value = 0;
  // from_chars accepts a minus but no plus, which is why a plus was dropped above. A seq beyond 64
  // bits fails here.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return LogPosition{std::string(tx), value};
}

// Accepts only the plain form: no signs and no leading zeros, so "0.0" passes and "01.5" does not.
std::optional<LogPosition> parse_written_position(std::string_view text) {
  auto plain = [](std::string_view digits) {
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
           (digits.size() == 1 || digits.front() != '0');
  };
  auto stop = text.find('.');
  if (stop == std::string_view::npos || !plain(text.substr(0, stop)) || !plain(text.substr(stop + 1)))
    return std::nullopt;
  auto tx = text.substr(0, stop);
  std::uint64_t within_xid8 = 0;
  // The number is read only to refuse a tx above 18446744073709551615.
  auto [end, error] = std::from_chars(tx.data(), tx.data() + tx.size(), within_xid8);
  if (error != std::errc{} || end != tx.data() + tx.size()) return std::nullopt;
  return parse_position(text);
}

std::string to_string(const LogPosition& position) { return position.tx + "." + std::to_string(position.seq); }

// Strict order: equal positions do not come after each other. Expects tx to hold digits only.
bool comes_after(const LogPosition& later, const LogPosition& earlier) {
  auto number = [](std::string_view digits) {
    // Zeros in front would spoil the length test; "000" becomes empty and so sorts below "1".
    auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  auto a = number(later.tx);
  auto b = number(earlier.tx);
  // More digits means a larger number: "1000" beats "999", which plain text order would reverse.
  if (a.size() != b.size()) return a.size() > b.size();
  if (a != b) return a > b;
  return later.seq > earlier.seq;
}

}  // namespace zizo::server::sync
