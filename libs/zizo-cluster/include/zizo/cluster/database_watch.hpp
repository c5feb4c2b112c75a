#pragma once
// A program's watch on its own database server. When the server is lost
// (killed, crashed, or its postmaster.pid deleted) the watch logs it, /health
// answers 503, a server that still runs is stopped, and the program ends with
// a failure, so that whoever runs it starts it anew on a database it can
// reach. An orderly stop ends the watch without a word.

#include "zizo/cluster/watch.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/start/shutdown.hpp"
#include "zizo/server/state.hpp"

#include <chrono>
#include <memory>

namespace zizo::cluster {

// How often the server is looked at: a file read and a /proc read.
inline constexpr std::chrono::seconds kDatabaseWatchEvery{1};
// How long a lost server that still runs gets to stop before it is killed.
inline constexpr std::chrono::seconds kLostServerPatience{30};

boost::asio::awaitable<void> watch_database(ServerProcess server, std::shared_ptr<server::Health> health,
                                            std::shared_ptr<server::Shutdown> shutdown,
                                            boost::asio::thread_pool& blocking);

}  // namespace zizo::cluster
