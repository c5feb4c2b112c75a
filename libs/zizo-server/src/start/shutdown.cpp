/*
 * Records that the server is to stop, with the first failure reason if there is one, and signals
 * it to readers. Flag, reason and writer change together under one mutex. SIGINT and SIGTERM come
 * in through the coroutine that watch_interrupt returns.
 */
#include "zizo/server/start/shutdown.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace zizo::server {
namespace {

asio::awaitable<void> swallow_interrupts(std::shared_ptr<asio::signal_set> signals,
                                         std::shared_ptr<Shutdown> shutdown) {
  if (!signals) {
    shutdown->request();
    co_return;
  }
  while (true) {
    auto [error, signal] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    // Comes before the error test, so a failed or cancelled wait asks for the stop too. After a
    // signal the loop waits again, and a second Ctrl+C is caught like the first.
    shutdown->request();
    if (error) co_return;
  }
}

}  // namespace

void Shutdown::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  writer_.write(true);
}

void Shutdown::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  requested_ = true;
  // The first reason stays; later ones are dropped.
  if (!failure_) failure_ = std::move(reason);
  writer_.write(true);
}

bool Shutdown::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::optional<std::string> Shutdown::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

Signal<bool>::Reader Shutdown::reader() const {
  std::lock_guard lock(mutex_);
  return writer_.reader();
}

asio::awaitable<void> watch_interrupt(const asio::any_io_executor& executor, std::shared_ptr<Shutdown> shutdown) {
  auto signals = std::make_shared<asio::signal_set>(executor);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (!ec) signals->add(SIGTERM, ec);
  // The null set makes the coroutine request the stop as soon as it runs.
  if (ec) signals.reset();
  return swallow_interrupts(std::move(signals), std::move(shutdown));
}

}  // namespace zizo::server
