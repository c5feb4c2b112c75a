#pragma once
// Handlers that are coroutines: they run on the connection's own executor and
// may await network work (a timer, an outside call, the blocking pool through
// run_blocking) without holding an I/O thread. Include this only where such a
// handler is written; plain handlers need only router.hpp.

#include "zizo/server/http/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace zizo::server::http {

using CoroutineHandler = std::function<boost::asio::awaitable<Response>(Request&)>;

struct CoroutineEndpoint {
  CoroutineHandler run;
};

// routes.route("/x", {"GET"}, http::coroutine([](Request& r) -> asio::awaitable<Response> { ... }));
inline Endpoint coroutine(CoroutineHandler handler) {
  return Endpoint{.coroutine = std::make_shared<const CoroutineEndpoint>(std::move(handler))};
}

}  // namespace zizo::server::http
