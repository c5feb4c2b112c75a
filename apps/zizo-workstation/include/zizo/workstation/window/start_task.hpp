#pragma once
// The window's background tasks: the start task, which walks the splash until
// the application can be shown, and the follower, which keeps the window on
// whichever workstation serves the clinic afterwards. The outside world
// (health, discovery, the clock, starting programs) is passed in, so both run
// exactly under test.

#include "zizo/server/runtime.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/window/ui_event.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::window {

struct WindowWorld {
  // GET http://127.0.0.1:{port}/health answers 2xx.
  std::function<boost::asio::awaitable<bool>(std::uint16_t port)> local_healthy;
  // GET http://{address}/health answers 2xx (address: host and port).
  std::function<boost::asio::awaitable<bool>(std::string address)> peer_healthy;
  std::function<boost::asio::awaitable<std::optional<discovery::Found>>(std::optional<std::string> clinic)>
      find_serving;
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The current UTC time in the start status's own form.
  std::function<std::string()> utc_text;
  // Starts this program with no argument (the supervisor), not waited for.
  std::function<std::expected<void, std::string>()> start_supervisor;
  // Writes tls/ca.crt from the clinic's authority (a standby PC's window).
  std::function<boost::asio::awaitable<void>()> write_ca_file;
  // Adds tls/ca.crt to the user's certificate store.
  std::function<boost::asio::awaitable<void>()> trust_ca;
  // Starts the follower as a task of its own.
  std::function<void(boost::asio::awaitable<void>)> spawn;
};

// The real world on `runtime`; blocking calls go to its pools.
WindowWorld real_world(server::Runtime& runtime, std::filesystem::path data_dir);

inline constexpr std::chrono::milliseconds kStatusPoll{400};
inline constexpr std::chrono::milliseconds kNoticeShown{2'500};
inline constexpr std::chrono::seconds kFollowPause{20};

// Polls health, start status and (on a standby PC) discovery until the
// application can be shown, then hands over and starts the follower.
boost::asio::awaitable<void> watch_start(Proxy proxy, std::filesystem::path data_dir,
                                         std::chrono::steady_clock::time_point started, WindowWorld world);

// Never returns: every 20 s asks the followed server; after two failed checks
// in a row finds the serving workstation again and moves the window to it.
boost::asio::awaitable<void> follow_serving_workstation(Proxy proxy, std::filesystem::path data_dir,
                                                        std::string health_address, std::string current_url,
                                                        WindowWorld world);

// True when role.txt, trimmed, is exactly "standby".
bool is_standby(const std::filesystem::path& data_dir);

// The splash's retry: starts the supervisor and writes "Starting Ostrel".
// Only the exact text "retry" acts.
void on_ipc_message(const std::filesystem::path& data_dir, std::string_view message,
                    const std::function<std::expected<void, std::string>()>& start_supervisor);

// Starts the running program with no argument through spawn_detached.
std::expected<void, std::string> start_this_program();

}  // namespace zizo::workstation::window
