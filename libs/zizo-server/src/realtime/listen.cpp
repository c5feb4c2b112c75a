#include "zizo/server/realtime/listen.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/realtime/change.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <libpq-fe.h>
#include <unistd.h>

#include <expected>
#include <optional>

namespace zizo::server::realtime {
namespace {

constexpr std::string_view kLog = "zizo_server::realtime";
constexpr std::string_view kListen = R"(LISTEN "zizo_changes")";

enum class Ended {
  Lost,    // the server went away or the connection broke: replace it at once
  Failed,  // anything else: wait before the next attempt
};

// A new listening connection, or what failed.
std::expected<db::Connection, std::string> open_listening(const std::string& conninfo) {
  auto connection = db::Connection::open(conninfo);
  if (!connection) return std::unexpected("realtime listener could not connect: " + connection.error().text());
  if (auto listening = connection->exec_script(kListen); !listening)
    return std::unexpected("realtime listen failed: " + listening.error().text());
  return std::move(*connection);
}

// Hands every notification to the fan-out until the connection ends.
asio::awaitable<Ended> receive(db::Connection& connection, RealtimeHub& hub) {
  pg_conn* native = connection.native();
  int fd = ::dup(PQsocket(native));
  if (fd < 0) co_return Ended::Failed;
  asio::posix::stream_descriptor socket(co_await asio::this_coro::executor, fd);
  while (true) {
    // Notifications can arrive together with the answer to LISTEN, so those
    // already read are delivered before the first wait.
    while (PGnotify* notification = PQnotifies(native)) {
      fan_out(hub, notification->extra);
      PQfreemem(notification);
    }
    auto [error] =
        co_await socket.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (error) co_return Ended::Failed;
    if (PQconsumeInput(native) == 0 || PQstatus(native) == CONNECTION_BAD)
      co_return PQstatus(native) == CONNECTION_BAD ? Ended::Lost : Ended::Failed;
  }
}

asio::awaitable<void> timer_pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> listen(std::shared_ptr<const AppState> state, ListenOptions options) {
  if (!options.pause) options.pause = timer_pause;
  const std::string conninfo = options.conninfo.empty() ? state->pool->conninfo() : options.conninfo;
  auto& blocking = blocking_pool(*state->runtime);
  auto stopping = [&options] { return options.stopping && options.stopping->load(); };
  while (!stopping()) {
    auto connection = co_await run_blocking(blocking, [&conninfo] { return open_listening(conninfo); });
    if (!connection && !stopping()) log::error(kLog, "{}", connection.error());
    if (connection) {
      auto ended = co_await receive(*connection, state->realtime);
      // Closing may wait on the network: not on an I/O thread. Named, not a
      // temporary inside co_await: g++ 12 destroys such temporaries twice.
      auto close = [dropped = std::make_shared<std::optional<db::Connection>>(std::move(*connection))] {
        dropped->reset();
        return true;
      };
      co_await run_blocking(blocking, close);
      if (ended == Ended::Lost || stopping()) continue;
    }
    co_await options.pause(options.retry_after);
  }
}

}  // namespace zizo::server::realtime
