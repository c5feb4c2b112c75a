#pragma once
// Who holds a websocket's token and which clinic they belong to. The two
// websockets get their token inside the connection, not in a header; a caller
// bound to a clinic may only watch that clinic's rows.

#include "zizo/server/caller.hpp"
#include "zizo/server/state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::realtime {

struct CallerClinic {
  Caller caller;
  std::optional<std::string> clinic;  // lower-case uuid text; none for service_role or a user without one
};

// Every refusal looks the same to the sessions.
struct Refused {};

// Blocking: the clinic is read in a transaction under the caller's role that
// is never committed. Only "authenticated" and "service_role" pass.
std::expected<CallerClinic, Refused> lookup_caller_clinic(const AppState& state, std::string_view token,
                                                          std::int64_t now);

// The same with its database step on the blocking pool.
boost::asio::awaitable<std::expected<CallerClinic, Refused>> caller_clinic(const AppState& state, std::string token);

}  // namespace zizo::server::realtime
