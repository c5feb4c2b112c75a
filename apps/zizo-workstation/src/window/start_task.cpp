/*
 * Takes the window from the splash page to the app and keeps it on the workstation that serves.
 * watch_start polls until the local server is healthy or, on a standby, a serving workstation is
 * found; it then starts follow_serving_workstation and has the window load or hand over. A retry
 * on the page reaches the polling loop by way of the start status file, which on_ipc_message
 * writes. Clock, probes, process start and certificate work are called through WindowWorld, which
 * real_world fills, so both loops can run with other functions in their place.
 */
#include "zizo/workstation/window/start_task.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/registration.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/update/health.hpp"
#include "zizo/workstation/window/splash.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

// GCC 12 takes the frame of a coroutine that ends by co_return on one road and
// by falling off its end on another for a mismatched new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zizo::workstation::window {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kLog = "zizo_workstation::window";
constexpr std::string_view kFollowLog = "zizo_workstation::desk_window";

std::uint64_t elapsed_ms(const WindowWorld& world, std::chrono::steady_clock::time_point since) {
  auto passed = world.now() - since;
  // A clock that steps back gives 0; the cast to unsigned would otherwise make a huge number of
  // it.
  if (passed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(passed).count());
}

// A status written before this window started belongs to an earlier run and
// never reaches the page.
startup::Progress fresh_status(const fs::path& data_dir, std::string_view started_at) {
  auto status = startup::read_start_status(data_dir);
  // The times are compared as text, which gives the order in time only while both are written in
  // the same UTC format. A status from the very same moment counts as fresh.
  if (!status || status->at < started_at) return startup::Progress{.stage = "starting"};
  return *status;
}

// An unread notice is marked read before it is shown, so the next start does not show it again.
std::optional<std::string> take_unread_notice(const fs::path& data_dir) {
  auto notice = update::read_notice(data_dir);
  if (!notice || notice->read) return std::nullopt;
  update::Notice read = *notice;
  read.read = true;
  // A failed write is passed over: the notice is still shown, and may then come up again at the
  // next start.
  if (auto text = update::notice_to_json(read)) (void)platform::replace_file(data_dir / "notice.json", *text);
  return notice->text;
}

void start_follower(const WindowWorld& world, const Proxy& proxy, const fs::path& data_dir, std::string health,
                    std::string url) {
  // The follower gets its own copies because it runs on after watch_start has ended.
  world.spawn(follow_serving_workstation(proxy, data_dir, std::move(health), std::move(url), world));
}

}  // namespace

// Blanks around the word are ignored but case is not: "standby\n" is a standby, "Standby" is not.
// A missing or blank file means no standby.
bool is_standby(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "role.txt");
  if (!text) return false;
  std::string_view role = *text;
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = role.find_first_not_of(kSpace);
  // Needed for a file of blanks only, where substr would throw on npos.
  if (first == std::string_view::npos) return false;
  role = role.substr(first, role.find_last_not_of(kSpace) - first + 1);
  return role == "standby";
}

std::expected<void, std::string> start_this_program() {
  std::error_code ec;
  // The link names the running program itself, whatever name or working folder it was started
  // with.
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(platform::error_text(ec));
  return main::spawn_detached(program);
}

// Nothing is sent to the page from here: watch_start reads the written status at its next poll. A
// failure brings the error box back with its button, a success replaces the old failure.
void on_ipc_message(const fs::path& data_dir, std::string_view message,
                    const std::function<std::expected<void, std::string>()>& start_supervisor) {
  if (message != "retry") return;
  if (auto started = start_supervisor(); !started) {
    startup::write_start_status(data_dir, "starting", "Ostrel could not start itself: " + started.error(), true, 0);
    return;
  }
  startup::write_start_status(data_dir, "starting", "Starting Ostrel", false, 0);
}

asio::awaitable<void> watch_start(Proxy proxy, fs::path data_dir, std::chrono::steady_clock::time_point started,
                                  WindowWorld world) {
  const std::uint16_t port = serve::http_port();
  const std::string started_at = world.utc_text();
  bool supervisor_tried = false;
  std::string last_sent;
  std::optional<discovery::Found> serving;

  for (;;) {
    // Asked first, so a server that is already up is used without starting a supervisor.
    if (co_await world.local_healthy(port)) break;
    if (!supervisor_tried) {
      // Set before the attempt, so a failed start is not repeated at every poll; another one comes
      // only from the page's retry.
      supervisor_tried = true;
      if (auto begun = world.start_supervisor(); !begun)
        startup::write_start_status(data_dir, "starting", "Ostrel could not start itself: " + begun.error(), true, 0);
    }
    // The role is read anew in each round, so a change of role.txt counts while the window is
    // still waiting.
    if (is_standby(data_dir)) {
      serving = co_await world.find_serving(main::read_clinic_file(data_dir));
      if (serving) break;
    }
    auto text = progress_json(fresh_status(data_dir, started_at), std::nullopt);
    // The whole text is compared. This works because progress_json writes its members in a fixed
    // order, so equal states give equal texts.
    if (text != last_sent) {
      (void)proxy(UiEvent{UiEvent::Progress{text}});
      last_sent = std::move(text);
    }
    co_await world.sleep(kStatusPoll);
  }

  if (serving) {
    // Both steps are finished before the page is loaded, so the window meets the other workstation
    // with the clinic's CA already dealt with.
    co_await world.write_ca_file();
    co_await world.trust_ca();
    auto url = discovery::answer_url(*serving);
    // Two addresses for one workstation: this one is for the health probes, the url is what the
    // window shows.
    auto health = discovery::socket_address_text(serving->address, serving->answer.port);
    start_follower(world, proxy, data_dir, health, url);
    (void)proxy(UiEvent{UiEvent::Load{url}});
    co_return;
  }

  co_await world.trust_ca();
  if (auto notice = take_unread_notice(data_dir)) {
    (void)proxy(UiEvent{UiEvent::Progress{progress_json(startup::Progress{.stage = "ready"}, *notice)}});
    // The handover below replaces the splash page, so without this pause the notice would be gone
    // at once.
    co_await world.sleep(kNoticeShown);
  }
  log::info(kLog, "start: app handed over after {} ms", elapsed_ms(world, started));
  start_follower(world, proxy, data_dir, fmt::format("127.0.0.1:{}", serve::http_port()),
                 fmt::format("https://localhost:{}/", serve::tls_port()));
  (void)proxy(UiEvent{UiEvent::HandOver{}});
}

// One failed probe is forgiven. Failed, healthy, failed starts no search, because the healthy
// answer sets the count back to 0; two failures in a row do. The window is only told to load when
// the search brings a different url.
asio::awaitable<void> follow_serving_workstation(Proxy proxy, fs::path data_dir, std::string health_address,
                                                 std::string current_url, WindowWorld world) {
  std::uint32_t failed_checks = 0;
  for (;;) {
    co_await world.sleep(kFollowPause);
    if (co_await world.peer_healthy(health_address)) {
      failed_checks = 0;
      continue;
    }
    if (++failed_checks < 2) continue;
    auto found = co_await world.find_serving(main::read_clinic_file(data_dir));
    // The count stays at 2 or more, so the next failed probe searches again without a second grace
    // round.
    if (!found) continue;
    failed_checks = 0;
    auto url = discovery::answer_url(*found);
    // The same workstation answered, and loading its page again would only interrupt the user.
    if (url == current_url) continue;
    co_await world.write_ca_file();
    co_await world.trust_ca();
    auto address = discovery::socket_address_text(found->address, found->answer.port);
    log::info(kFollowLog, "window: the serving workstation is now {}", address);
    // Both change together; otherwise the next probes would still ask the workstation that was
    // left.
    current_url = url;
    health_address = address;
    (void)proxy(UiEvent{UiEvent::Load{std::move(url)}});
  }
}

namespace {

// The real world's coroutines are plain functions taking their inputs by
// value: a lambda coroutine would resume on a closure its std::function owns.
asio::awaitable<bool> peer_healthy_on_pool(server::Runtime& runtime, std::string address) {
  // The probe blocks, so it runs on a pool thread and carries its own copy of the address.
  auto probe = [address = std::move(address)] { return discovery::peer_healthy(address); };
  co_return co_await server::run_blocking(server::slow_pool(runtime), std::move(probe));
}

asio::awaitable<void> timer_sleep(std::chrono::milliseconds pause) {
  // The timer lives in the coroutine's frame and so lasts until the wait is over.
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> write_ca_on_pool(server::Runtime& runtime) {
  auto write = [] { return serve::write_clinic_ca_file().has_value(); };
  (void)co_await server::run_blocking(server::blocking_pool(runtime), std::move(write));
}

// Its failure is not the window's: the window checks tls/ca.crt itself.
asio::awaitable<void> trust_on_pool(server::Runtime& runtime, fs::path data_dir) {
  // Under noexcept a throw in here would end the process instead of reaching the waiting
  // coroutine.
  auto trust = [data_dir = std::move(data_dir)]() noexcept {
    main::trust_clinic_ca(data_dir);
    return true;
  };
  (void)co_await server::run_blocking(server::blocking_pool(runtime), std::move(trust));
}

}  // namespace

WindowWorld real_world(server::Runtime& runtime, fs::path data_dir) {
  // The functions below keep this pointer, so the runtime must outlive the world and all its
  // copies, including the one the follower holds.
  auto* rt = &runtime;
  return WindowWorld{
      .local_healthy = [rt](std::uint16_t port) { return update::local_server_healthy(*rt, port); },
      .peer_healthy = [rt](std::string address) { return peer_healthy_on_pool(*rt, std::move(address)); },
      .find_serving =
          [rt](std::optional<std::string> clinic) {
            return discovery::find_serving_workstation(server::blocking_pool(*rt), std::move(clinic));
          },
      .sleep = timer_sleep,
      .now = [] { return std::chrono::steady_clock::now(); },
      .utc_text = [] { return api::rfc3339_utc(std::chrono::system_clock::now()); },
      .start_supervisor = start_this_program,
      .write_ca_file = [rt] { return write_ca_on_pool(*rt); },
      .trust_ca = [rt, data_dir] { return trust_on_pool(*rt, data_dir); },
      .spawn =
          [rt](asio::awaitable<void> task) {
            // Detached: nobody waits for the task or learns how it ended.
            asio::co_spawn(server::io_context(*rt), std::move(task), asio::detached);
          },
  };
}

}  // namespace zizo::workstation::window
