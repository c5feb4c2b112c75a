#pragma once
// The process's one listener on zizo_changes: a connection of its own to the
// API database, outside the request pool, watched by the I/O loop, each
// notification handed to the fan-out as it arrives.

#include "zizo/server/state.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zizo::server::realtime {

struct ListenOptions {
  // Where the listener connects; empty: the API pool's address. LISTEN is a
  // session's: it must reach PostgreSQL itself, never a pooler in transaction
  // mode, which would hand the session's notifications to nobody.
  std::string conninfo;
  // After a failure other than a lost connection (which is replaced at once).
  std::chrono::milliseconds retry_after{2'000};
  // How the listener waits `retry_after`; a test passes its own clock.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> pause;
  // Set once the program stops: its database may go at any moment, and a
  // connection lost then is neither replaced nor reported.
  std::shared_ptr<const std::atomic<bool>> stopping;
};

// Returns only once `stopping` is set and its connection ended. Notifications
// raised while no connection listens are lost.
boost::asio::awaitable<void> listen(std::shared_ptr<const AppState> state, ListenOptions options = {});

}  // namespace zizo::server::realtime
