/*
 * Checks the database server at a fixed interval until a shutdown is requested. A lost server is
 * first marked in `health`, then stopped, and only then does the shutdown fail with the reason.
 */
#include "zizo/cluster/database_watch.hpp"

#include "zizo/platform/log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace zizo::cluster {

boost::asio::awaitable<void> watch_database(ServerProcess server, std::shared_ptr<server::Health> health,
                                            std::shared_ptr<server::Shutdown> shutdown,
                                            boost::asio::thread_pool& blocking) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!shutdown->requested()) {
    timer.expires_after(kDatabaseWatchEvery);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // The check may block, so it runs on the blocking pool. The lambda borrows `server` from this
    // coroutine's frame, which outlives the suspension.
    auto lost = co_await server::run_blocking(blocking, [&] { return server_lost(server); });
    // A stop under way takes the server down itself.
    if (!lost || shutdown->requested()) continue;
    log::error("zizo_cluster", "database: {}", *lost);
    health->database_lost();
    co_await server::run_blocking(blocking, [&] {
      stop_server(server, kLostServerPatience);
    });
    shutdown->fail("database: " + *lost);
    co_return;
  }
}

}  // namespace zizo::cluster
