#pragma once
// One notification on zizo_changes as the database's trigger writes it, and
// its delivery to the process's live subscribers.

#include "zizo/server/realtime/hub.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::realtime {

struct Change {
  std::string table;                  // `t`, without schema
  std::string event;                  // `e`: "INSERT" or "UPDATE"
  std::optional<std::string> id;      // `id`: the row's id as text
  std::optional<std::string> clinic;  // `o`: the row's organization_id as text
};

// The payload as an object {t, e, id, o} or an array [t, e, id, o]; nothing for
// any other text (no JSON, `t` or `e` missing or not strings, a member twice).
std::optional<Change> read_change(std::string_view payload);

// RFC 3339 in UTC with "+00:00", and the fewest fraction digits (0, 3, 6 or 9)
// that show the instant exactly.
std::string commit_timestamp(std::chrono::system_clock::time_point at);

// Delivers one payload; an unreadable one changes nothing. Never waits for a
// socket and never fails towards its caller.
void fan_out(RealtimeHub& hub, std::string_view payload,
             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zizo::server::realtime
