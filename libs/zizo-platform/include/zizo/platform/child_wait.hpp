#pragma once
// Waiting for a child program to end without holding a thread: its pidfd is
// watched by the awaiting coroutine's executor.

#include "zizo/platform/child.hpp"

#include <boost/asio/awaitable.hpp>

namespace zizo::platform {

// The child's exit status once it has ended (-1 when the wait was cancelled).
// The child must outlive the wait.
boost::asio::awaitable<int> wait_for_exit(Child& child);

}  // namespace zizo::platform
