#pragma once
// Whether the serve process on this PC answers: one probe of
// http://127.0.0.1:{port}/health, and a wait that repeats it until it answers
// or the limit passes.

#include "zizo/server/runtime.hpp"
#include "zizo/workstation/supervise.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace zizo::workstation::update {

inline constexpr std::chrono::milliseconds kProbeLimit{2'000};
inline constexpr std::chrono::milliseconds kProbePause{2'000};

// True when /health answered 2xx within `limit`; the body is not read. The
// probe runs on the runtime's slow pool.
boost::asio::awaitable<bool> local_server_healthy(server::Runtime& runtime, std::uint16_t port,
                                                  std::chrono::milliseconds limit = kProbeLimit);

struct HealthWait {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  supervise::Sleep sleep;                                            // the pause between probes; none: a real timer
  std::function<boost::asio::awaitable<bool>(std::uint16_t)> probe;  // none: local_server_healthy
};

// Probes until the server answers (true) or `limit` has passed (false); no
// probe starts at or after the deadline.
boost::asio::awaitable<bool> wait_for_health(server::Runtime& runtime, std::chrono::seconds limit, std::uint16_t port,
                                             HealthWait wait = {});

}  // namespace zizo::workstation::update
