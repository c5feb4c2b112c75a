#pragma once
// A copy's start, said on its address while it waits. The start runs on the
// blocking pool; once it waits (for its database or pooler to answer, a
// login it refuses, live requests to let go of a lock it needs, or a step
// that has taken half a second: a first connection its pooler holds, an
// index built beside its table's writes, another copy's start lock;
// server/db/start_wait.hpp), a listener on the copy's address answers every
// request 503, GET /health with what the start waits for, so that a
// balancer keeps the copy out of turn and an operator sees it starting
// rather than gone; a step that long is logged too, once. Any other request
// is answered 503 with nothing done, which is what the shipped balancer
// sends to another copy (deploy/haproxy.cfg), so a client never sees it
// while a balancer still takes the copy for up. Its body is read first, as
// any route's (up to the server's limit on a body), and dropped: a
// connection closed with a body unread would be reset, and the reset can
// take the 503 with it before the balancer reads it. A start that
// never waits opens no listener, so a copy started again at once refuses
// connections until it serves, and its balancer sends them elsewhere. The
// listener closes before start_telling_waits returns, so the copy's own
// server may listen on the address. A stop asked meanwhile ends the start's
// waits and cancels the statement it runs, within a second.

#include "zizo/server/http/server.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/start/shutdown.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zizo::cloud {

struct Address {
  std::string host;
  std::uint16_t port = 0;
  server::http::ServerOptions options;
};

// The routes of a copy whose start waits.
server::http::Router starting_routes();

// Runs `start` (blocking) to its end as above. An exception of `start` is
// thrown again here.
boost::asio::awaitable<void> start_telling_waits(server::Runtime& runtime, const Address& address,
                                                 std::function<void()> start,
                                                 std::shared_ptr<server::Shutdown> shutdown);

}  // namespace zizo::cloud
