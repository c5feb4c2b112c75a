#pragma once
// How much one client may hold of a server's realtime: bounds that no desk
// reaches, so that no client, signed in or not, can fill the server's memory,
// its connection table or its listener's work. Each is a setting of the
// program; past one the client is told which, in plain words.

#include <chrono>
#include <cstddef>

namespace zizo::server::realtime {

struct Limits {
  // Subscriptions one join may ask for (the elements of its postgres_changes).
  std::size_t changes_per_join = 100;
  // Topics one channel socket may have joined at once.
  std::size_t topics_per_socket = 20;
  // Channel sockets and change feeds one signed-in user (or the service role)
  // may hold at once, on one server.
  std::size_t sockets_per_user = 32;
  // The largest message a client may send on either websocket.
  std::size_t message_bytes = 64 * 1024;
  // A channel socket that has joined nothing by then is closed.
  std::chrono::seconds join_within{30};
};

}  // namespace zizo::server::realtime
