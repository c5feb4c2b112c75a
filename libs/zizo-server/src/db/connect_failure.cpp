/*
 * Turns libpq's message into a DbError in one pass over its lines: each loses its SQLSTATE for the
 * shown text, and the last state found, unless a password was missing, decides between a refused
 * login and the default connection failure.
 */
#include "connect_failure.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace zizo::server::db {
namespace {

constexpr std::string_view kPoolerRefusal = "08P01";
constexpr std::string_view kLoginRefused = "28P01";

// A server's error in a verbose message: "SEVERITY:  XXXXX: primary".
struct ServerError {
  std::string_view sqlstate;
  std::string_view primary;
};

bool sqlstate_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Where a SQLSTATE stands in `line`, after the severity's colon and two spaces.
std::optional<std::size_t> sqlstate_at(std::string_view line) {
  for (auto at = line.find(":  "); at != std::string_view::npos; at = line.find(":  ", at + 1)) {
    auto start = at + 3;
    // Seven is the five-character state plus its ": "; a later match would have even less room, so
    // the search ends.
    if (line.size() < start + 7) return std::nullopt;
    auto state = line.substr(start, 5);
    if (std::ranges::all_of(state, sqlstate_char) && line.substr(start + 5, 2) == ": ") return start;
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

DbError connect_failure(std::string_view message, bool needs_password) {
  std::string text;
  std::optional<ServerError> last;
  for (std::size_t start = 0; start < message.size();) {
    auto end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    auto line = message.substr(start, end - start);
    // Past a last line without a newline this is size() + 1, which still ends the loop.
    start = end + 1;
    if (line.starts_with("LOCATION:  ")) continue;
    std::string shown(line);
    if (auto at = sqlstate_at(line)) {
      // Both views point into `message`, not `shown`, so the erase cannot disturb them.
      last = ServerError{line.substr(*at, 5), line.substr(*at + 7)};
      // "FATAL:  28P01: no" has its state at 8 and becomes "FATAL:  no".
      shown.erase(*at, 7);
    }
    if (!text.empty()) text.push_back('\n');
    text += shown;
  }
  text = std::string(trimmed(text));
  DbError error{kConnectionFailure, std::move(text)};
  // Tested first, so it holds even when no line carried a state.
  if (needs_password) {
    error.sqlstate = kLoginRefused;
  } else if (last && last->sqlstate.starts_with("28")) {
    error.sqlstate = std::string(last->sqlstate);
  } else if (last && last->sqlstate == kPoolerRefusal && trimmed(last->primary).ends_with("authentication failed")) {
    error.sqlstate = kLoginRefused;
  }
  return error;
}

}  // namespace zizo::server::db
