/*
 * Tells whether a TCP connection to a "host:port" address can be opened before a deadline.
 * holder_reachable splits the address, starts try_connect as a detached task and waits for its
 * answer or the deadline, whichever comes first. The two share a channel through a shared_ptr, so
 * the task may finish after the caller has gone.
 */
#include "zizo/workstation/failover.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

namespace zizo::workstation::failover {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;
using Clock = std::chrono::steady_clock;

bool is_port(std::string_view text) {
  // One to five digits, so a sign, a space or a service name is refused.
  return !text.empty() && text.size() <= 5 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Tries each address the name resolves to in turn until the deadline. Runs as
// a task of its own, since a name lookup cannot be cancelled: the answer does
// not wait for it.
asio::awaitable<void> try_connect(std::string host, std::string port, Clock::time_point deadline,
                                  std::shared_ptr<Answer> answer) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  // The port is known to be digits, so no service name is looked up. A failed lookup comes back as
  // a value and leaves opened false.
  auto [lookup_error, endpoints] =
      co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
  bool opened = false;
  if (!lookup_error) {
    for (const auto& entry : endpoints) {
      // All addresses share one deadline: a slow lookup or an unresponsive first address leaves
      // less time, or none, for the rest.
      if (Clock::now() >= deadline) break;
      tcp::socket socket(executor);
      asio::steady_timer timer(executor, deadline);
      auto first = co_await (socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      // Index 0 means that the connect ended before the timer, and the inner value is its error. A
      // refused connection therefore moves on to the next address.
      if (first.index() == 0 && !std::get<0>(std::get<0>(first))) {
        opened = true;
        break;
      }
    }
  }
  // The channel has room for one message, so this does not wait for a reader, even when the caller
  // has already given up.
  answer->try_send(boost::system::error_code{}, opened);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    // In "[::1]:3000" the bracket closes at 4, so the host is the 3 characters from 1 and the port
    // starts at 6. "[]:80" has no host and "[::1]" no port, so both are refused.
    if (close == std::string_view::npos || close == 1 || address.substr(close + 1, 1) != ":") return std::nullopt;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // "::1:3000" splits at its last colon into "::1" and "3000"; the colon left in the host
    // refuses it.
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 only in brackets
  }
  if (host.empty() || !is_port(port)) return std::nullopt;
  return std::pair{std::string(host), std::string(port)};
}

asio::awaitable<bool> holder_reachable(std::string address, std::chrono::milliseconds deadline) {
  auto parts = split_host_port(address);
  // An address that cannot be split counts as unreachable without a try.
  if (!parts) co_return false;
  auto executor = co_await asio::this_coro::executor;
  auto answer = std::make_shared<Answer>(executor, 1);
  auto until = Clock::now() + deadline;
  // Host, port and the channel pointer are passed by value, because this frame may end before the
  // task does.
  asio::co_spawn(executor, try_connect(parts->first, parts->second, until, answer), asio::detached);
  asio::steady_timer timer(executor, until);
  auto first = co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The timer won, so there is no answer to read.
  if (first.index() != 0) co_return false;
  auto [error, opened] = std::get<0>(first);
  co_return !error && opened;
}

}  // namespace zizo::workstation::failover
