#pragma once
// Who holds a websocket's token and which clinic they belong to. The two
// websockets get their token inside the connection, not in a header; a caller
// bound to a clinic may only watch that clinic's rows. A socket keeps these
// rights only as long as they hold: the lookup says until when.

#include "zizo/server/caller.hpp"
#include "zizo/server/state.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::realtime {

struct CallerClinic {
  Caller caller;
  std::optional<std::string> clinic;  // lower-case uuid text; none for service_role or a user without one
  // When these rights lapse unless a new look finds otherwise: the token's
  // expiry, or sooner the moment its support session goes idle or too old.
  std::chrono::system_clock::time_point until;
  // The support-access request a support session's token was opened on.
  std::optional<std::string> help;
};

enum class Refusal {
  Invalid,    // not a token of this server, or not a role that may watch
  Expired,    // a token of this server whose time is over
  HelpEnded,  // a support session's token whose request no longer admits it
};

struct Refused {
  Refusal why = Refusal::Invalid;
  std::int64_t expired_for = 0;  // seconds since an expired token's `exp`
};

// Blocking: the clinic is read in a transaction under the caller's role that
// is never committed. Only "authenticated" and "service_role" pass; a support
// session's token only while its request admits it, by the desk's help gate
// (a look that records no use).
std::expected<CallerClinic, Refused> lookup_caller_clinic(const AppState& state, std::string_view token,
                                                          std::chrono::system_clock::time_point now);

// The same with its database step on the blocking pool.
boost::asio::awaitable<std::expected<CallerClinic, Refused>> caller_clinic(const AppState& state, std::string token);

// Whom a socket counts against among the sockets one user may hold: the user
// (`sub`), or the role when the token names none.
std::string socket_holder(const CallerClinic& caller);

}  // namespace zizo::server::realtime
