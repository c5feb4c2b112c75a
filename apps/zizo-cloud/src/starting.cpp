#include "zizo/cloud/starting.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/db/start_wait.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <exception>

namespace zizo::cloud {
namespace {

namespace asio = boost::asio;
namespace http = server::http;

// How often the start is looked at while it runs.
constexpr std::chrono::milliseconds kLookEvery{50};

asio::awaitable<void> run_start(asio::thread_pool& blocking, std::function<void()> start) {
  co_await server::run_blocking(blocking, std::move(start));
}

http::Response starting_answer(http::Request&) {
  return http::text_response(503, std::string(server::db::start_wait_text(server::db::start_waits_for())),
                             "text/plain; charset=utf-8");
}

}  // namespace

http::Router starting_routes() {
  http::Router routes;
  routes.route("/health", {"GET"}, starting_answer, http::Mode::Inline);
  routes.fallback(starting_answer, http::Mode::Inline);
  return routes;
}

asio::awaitable<void> start_telling_waits(server::Runtime& runtime, const Address& address, std::function<void()> start,
                                          std::shared_ptr<server::Shutdown> shutdown) {
  auto io = server::io_context(runtime).get_executor();
  auto& blocking = server::blocking_pool(runtime);
  // Shared with the task: it may end after this frame has.
  struct Run {
    std::atomic<bool> over = false;
    std::exception_ptr failure;
  };
  auto run = std::make_shared<Run>();
  asio::co_spawn(io, run_start(blocking, std::move(start)), [run](std::exception_ptr failure) {
    run->failure = failure;
    run->over.store(true);
  });

  std::unique_ptr<http::Server> listener;
  bool tried_to_listen = false;
  asio::steady_timer look(io);
  while (!run->over.load()) {
    if (shutdown->requested()) server::db::stop_waiting_at_start();
    if (!tried_to_listen && server::db::start_waits_for() != server::db::StartWaitsFor::Nothing) {
      tried_to_listen = true;
      auto listening = http::Server::listen(runtime, std::make_shared<const http::Router>(starting_routes()),
                                            address.host, address.port, address.options);
      if (listening) {
        listener = std::move(*listening);
      } else {
        log::warn("zizo_cloud", "cloud: cannot answer while starting: {}", listening.error());
      }
    }
    look.expires_after(kLookEvery);
    co_await look.async_wait(asio::use_awaitable);
  }
  if (listener) {
    listener->stop();
    co_await listener->closed();
  }
  if (run->failure) std::rethrow_exception(run->failure);
}

}  // namespace zizo::cloud
