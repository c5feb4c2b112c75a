#pragma once
// How a server program (the workstation's serve process, the cloud) is asked
// to end. An interrupt (SIGINT, SIGTERM) asks for an orderly stop; a task that
// finds the process cannot go on (the database server gone) asks for a failed
// one, with its reason. Either wakes the readers of the shutdown signal (the
// role loop, the listeners), and the start-up looks between its steps. Shared
// by every task that may ask.

#include "zizo/server/start/signal.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zizo::server {

class Shutdown {
 public:
  Shutdown() = default;
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;

  // An orderly stop: serve ends with success once the current step is done.
  void request();
  // A failed stop: serve ends with `reason` (the first reason given stays).
  void fail(std::string reason);

  bool requested() const;
  std::optional<std::string> failure() const;

  // Wakes once per request or failure.
  Signal<bool>::Reader reader() const;

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::optional<std::string> failure_;
  Signal<bool>::Writer writer_ = Signal<bool>::make(false);
};

// Catches SIGINT and SIGTERM from this call on (so none is missed while the
// task waits to start); the task asks `shutdown` for an orderly stop at the
// first of them, at once when they cannot be caught, and swallows any later
// one, so a second Ctrl+C cannot cut the stop short.
asio::awaitable<void> watch_interrupt(const asio::any_io_executor& executor, std::shared_ptr<Shutdown> shutdown);

}  // namespace zizo::server
