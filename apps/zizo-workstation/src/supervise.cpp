#include "zizo/workstation/supervise.hpp"

#include "zizo/platform/child.hpp"
#include "zizo/platform/child_wait.hpp"
#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/update.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <csignal>
#include <ctime>
#include <limits>

namespace zizo::workstation::supervise {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kLog = "zizo_workstation::supervise";
// A serve process that ran less than this counts as a quick failure.
constexpr seconds kQuickRun{60};
constexpr std::uint32_t kGiveUpAbove = 4;
// Every 150th tick (about five minutes) looks whether it is night.
constexpr std::uint32_t kTicksPerNightLook = 150;

// What the supervisor waits for; each run of the serve process has its own
// number, so the leftovers of an earlier run are told apart and ignored.
struct Event {
  enum class Kind { Exited, Interrupted, Tick, Health, GraceOver, BackoffOver };
  Kind kind;
  std::uint64_t run = 0;
  bool healthy = false;
};
using Events = asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

// Shared with the small tasks that report events; they outlive a run and may
// outlive the supervisor, which is why they hold this and nothing else.
struct Shared {
  Shared(asio::any_io_executor executor, Options& options)
      : events(executor, 16), sleep(options.sleep), interrupted(options.interrupted), steps(options.steps) {}
  Events events;
  std::atomic<std::uint64_t> run{0};
  Sleep sleep;
  std::function<asio::awaitable<void>()> interrupted;
  std::shared_ptr<UpdateSteps> steps;
  // The serve process's start status, read on the blocking pool.
  std::function<asio::awaitable<std::optional<startup::Progress>>()> start_status;
};

asio::awaitable<void> send(Shared& shared, Event event) {
  co_await shared.events.async_send(boost::system::error_code{}, event, asio::as_tuple(asio::use_awaitable));
}

// A tick at once, then one every two seconds while the run lasts.
asio::awaitable<void> tick(std::shared_ptr<Shared> shared, std::uint64_t run) {
  while (shared->run == run) {
    co_await send(*shared, {Event::Kind::Tick, run});
    co_await shared->sleep(kTick);
  }
}

asio::awaitable<void> watch_exit(std::shared_ptr<Shared> shared, std::shared_ptr<platform::Child> child,
                                 std::uint64_t run) {
  co_await platform::wait_for_exit(*child);
  co_await send(*shared, {Event::Kind::Exited, run});
}

// Whether the serve process's start is still working over its database, as
// its start status says: before that step or in it, and not failed.
bool at_its_database(const std::optional<startup::Progress>& status) {
  return status && !status->failed && (status->stage == "starting" || status->stage == "database");
}

// A standby PC serves no /health: there the new version passes when its
// serve process still runs at the deadline (a run that ended first is no
// longer heeded). Either way the watch counts once the start is past its
// database step, which the first start of a version over a large database
// takes minutes over, up to kDatabaseStep.
asio::awaitable<void> watch_health(std::shared_ptr<Shared> shared, std::uint64_t run, bool standby,
                                   std::uint16_t port) {
  bool healthy = false;
  try {
    for (milliseconds waited{0}; waited < kDatabaseStep && shared->run == run; waited += kTick) {
      if (!at_its_database(co_await shared->start_status())) break;
      co_await shared->sleep(kTick);
    }
    if (standby) {
      co_await shared->sleep(kHealthWatch);
      healthy = true;
    } else {
      healthy = co_await shared->steps->wait_for_health(kHealthWatch, port);
    }
  } catch (const std::exception& failure) {
    log::error(kLog, "the health watch failed: {}", failure.what());
  }
  co_await send(*shared, {Event::Kind::Health, run, healthy});
}

asio::awaitable<void> after(std::shared_ptr<Shared> shared, milliseconds wait, Event event) {
  co_await shared->sleep(wait);
  co_await send(*shared, event);
}

asio::awaitable<void> watch_interrupt(std::shared_ptr<Shared> shared) {
  co_await shared->interrupted();
  co_await send(*shared, {Event::Kind::Interrupted});
}

// Holds the steps for as long as the checker runs, which may be past the supervisor's end.
asio::awaitable<void> run_checker(std::shared_ptr<UpdateSteps> steps, fs::path data, std::uint16_t port) {
  co_await steps->update_checker(std::move(data), port);
}

asio::awaitable<void> sleep_for(milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// SIGINT or SIGTERM; a wait that cannot be set up counts as asked.
asio::awaitable<void> interrupt_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (!ec) signals.add(SIGTERM, ec);
  if (!ec) co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::optional<int> local_hour() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return std::nullopt;
  return local.tm_hour;
}

bool role_is_standby(const fs::path& data) {
  auto text = platform::read_file(data / "role.txt");
  if (!text) return false;
  auto begin = text->find_first_not_of(" \t\r\n");
  auto end = text->find_last_not_of(" \t\r\n");
  return begin != std::string::npos && text->substr(begin, end - begin + 1) == "standby";
}

// Once the new version proved healthy: its record and the staged files go,
// except the record of a withdrawn version; folders stay.
void clear_staged_update(const fs::path& data) {
  std::error_code ec;
  fs::remove(data / "update-pending.json", ec);
  for (auto it = fs::directory_iterator(data / "staged", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->path().filename() == "rejected.txt" || it->is_directory(ignored)) continue;
    fs::remove(it->path(), ignored);
  }
}

class Supervisor {
 public:
  Supervisor(server::Runtime& runtime, Options options, fs::path data, std::uint16_t port,
             std::optional<std::string> pending)
      : runtime_(runtime),
        options_(std::move(options)),
        data_(std::move(data)),
        port_(port),
        pending_(std::move(pending)),
        shared_(std::make_shared<Shared>(server::io_context(runtime).get_executor(), options_)) {
    using Status = std::optional<startup::Progress>;
    shared_->start_status = [&runtime = runtime_, data = data_]() -> asio::awaitable<Status> {
      co_return co_await server::run_blocking(server::blocking_pool(runtime),
                                              [&] { return startup::read_start_status(data); });
    };
  }

  ~Supervisor() {
    shared_->run = std::numeric_limits<std::uint64_t>::max();
    shared_->events.close();
  }

  asio::awaitable<Outcome> run() {
    spawn(watch_interrupt(shared_));
    while (true) {
      std::uint64_t run = ++shared_->run;
      if (auto started = co_await start_run(run); !started) co_return std::unexpected(started.error());
      auto ended = co_await watch_run(run);
      if (ended.end) co_return std::move(ended.outcome);
      if (ended.at_once) continue;
      if (auto outcome = co_await after_stop(run)) co_return std::move(*outcome);
    }
  }

 private:
  // How a run ended: the serve process stopped by itself (neither flag), a
  // new run starts at once, or the supervisor ends with `outcome`.
  struct RunEnd {
    bool end = false;
    bool at_once = false;
    Outcome outcome;
  };
  static RunEnd end_with(Outcome outcome) { return {true, false, std::move(outcome)}; }

  template <class F>
  auto blocking(F work) {
    return server::run_blocking(server::blocking_pool(runtime_), std::move(work));
  }

  asio::awaitable<void> log_line(std::string text) {
    co_await blocking([&] {
      supervisor_log(data_, text);
    });
  }

  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(server::io_context(runtime_), std::move(task), [](std::exception_ptr failure) {
      if (failure) log::error(kLog, "a supervisor task ended with an exception");
    });
  }

  asio::awaitable<Event> next_event() { co_return co_await shared_->events.async_receive(asio::use_awaitable); }

  asio::awaitable<Outcome> start_run(std::uint64_t run) {
    started_ = options_.now();
    ticks_ = 0;
    auto child = co_await blocking([&]() -> std::expected<platform::Child, std::string> {
      startup::write_start_status(data_, "starting", "Starting Ostrel", false, 0);
      fs::path program = options_.program;
      if (program.empty()) {
        std::error_code ec;
        program = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(platform::error_text(ec));
      }
      auto log = platform::AppendFile::open(data_ / "workstation.log");
      if (!log) return std::unexpected(log.error());
      auto now = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
      // SIGTERM when the supervisor vanishes, so serve still stops its database in order.
      auto started =
          platform::Child::spawn({.argv = {program.string(), "serve"},
                                  .env = {{"OSTREL_NO_INSTALL", "1"}, {"OSTREL_START_MS", std::to_string(now.count())}},
                                  .output = &*log,
                                  .parent_death_signal = SIGTERM});
      if (!started) return std::unexpected("could not start the server: " + started.error());
      return std::move(*started);
    });
    if (!child) co_return std::unexpected(child.error());
    child_ = std::make_shared<platform::Child>(std::move(*child));
    spawn(watch_exit(shared_, child_, run));
    spawn(tick(shared_, run));
    if (pending_) {
      bool standby = co_await blocking([&] { return role_is_standby(data_); });
      spawn(watch_health(shared_, run, standby, port_));
    }
    co_return Outcome{};
  }

  asio::awaitable<RunEnd> watch_run(std::uint64_t run) {
    while (true) {
      Event event = co_await next_event();
      if (event.kind == Event::Kind::Interrupted) {
        co_await stop_child(run);
        co_return end_with({});
      }
      if (event.run != run) continue;
      switch (event.kind) {
        case Event::Kind::Exited:
          co_return RunEnd{};
        case Event::Kind::Tick:
          if (auto ended = co_await on_tick(run)) co_return std::move(*ended);
          break;
        case Event::Kind::Health:
          if (auto ended = co_await on_health(run, event.healthy)) co_return std::move(*ended);
          break;
        default:
          break;
      }
    }
  }

  asio::awaitable<std::optional<RunEnd>> on_tick(std::uint64_t run) {
    std::uint32_t ticks = ++ticks_;
    bool ready = co_await blocking([&] {
      std::error_code ec;
      if (fs::exists(data_ / "apply-update.request", ec)) {
        fs::remove(data_ / "apply-update.request", ec);
        return options_.steps->staged_update_ready(data_);
      }
      if (ticks % kTicksPerNightLook != 0) return false;
      auto hour = options_.local_hour();
      bool night = hour && (*hour < 7 || *hour >= 21);
      return night && options_.steps->staged_update_ready(data_);
    });
    if (!ready) co_return std::nullopt;
    co_await stop_child(run);
    if (interrupted_) co_return end_with({});
    co_await log_line("applying the staged update");
    auto started = co_await blocking([&] { return options_.steps->start_staged_update(data_); });
    if (!started) co_return end_with(std::unexpected(started.error()));
    if (*started) co_return end_with({});
    co_return RunEnd{.at_once = true};
  }

  asio::awaitable<std::optional<RunEnd>> on_health(std::uint64_t run, bool healthy) {
    if (healthy) {
      co_await blocking([&] {
        clear_staged_update(data_);
      });
      co_return std::nullopt;
    }
    co_await stop_child(run);
    auto abandoned =
        co_await blocking([&] { return options_.steps->abandon_new_version(data_, pending_.value_or("")); });
    co_return end_with(std::move(abandoned));
  }

  // SIGTERM, and SIGKILL when the grace runs out; returns once it has ended.
  asio::awaitable<void> stop_child(std::uint64_t run) {
    child_->signal(SIGTERM);
    spawn(after(shared_, kStopGrace, {Event::Kind::GraceOver, run}));
    while (true) {
      Event event = co_await next_event();
      if (event.kind == Event::Kind::Interrupted) interrupted_ = true;
      if (event.run != run) continue;
      if (event.kind == Event::Kind::Exited) co_return;
      if (event.kind == Event::Kind::GraceOver) child_->signal(SIGKILL);
    }
  }

  // The serve process stopped by itself: start it again at once after a
  // disconnect, after a back-off otherwise, or give up. Nothing: go on.
  asio::awaitable<std::optional<Outcome>> after_stop(std::uint64_t run) {
    bool reset = co_await blocking([&] {
      std::error_code ec;
      return fs::exists(data_ / "reset.request", ec);
    });
    // Once only: a reset.request that outlives the next start no longer skips the back-off.
    if (reset && !reset_skipped_) {
      reset_skipped_ = true;
      co_await log_line("this PC was disconnected from its clinic; starting again empty");
      co_return std::nullopt;
    }
    if (!reset) reset_skipped_ = false;

    auto length = std::chrono::duration_cast<seconds>(options_.now() - started_).count();
    if (length < 0) length = 0;
    if (pending_ && length >= kQuickRun.count()) pending_.reset();
    quick_failures_ = length < kQuickRun.count() ? quick_failures_ + 1 : 1;
    if (quick_failures_ > kGiveUpAbove) co_return co_await give_up();

    auto backoff = seconds(std::int64_t{1} << quick_failures_);
    co_await log_line(
        fmt::format("the server stopped after {} seconds; starting it again in {} seconds", length, backoff.count()));
    co_await blocking([&] {
      // A failure the serve process reported stays on show during the back-off.
      auto status = startup::read_start_status(data_);
      if (!status || !status->failed)
        startup::write_start_status(data_, "starting", "Ostrel stopped unexpectedly and is starting again", false, 0);
    });
    spawn(after(shared_, backoff, {Event::Kind::BackoffOver, run}));
    while (true) {
      Event event = co_await next_event();
      if (event.kind == Event::Kind::Interrupted) co_return Outcome{};
      if (event.kind == Event::Kind::BackoffOver && event.run == run) co_return std::nullopt;
    }
  }

  asio::awaitable<Outcome> give_up() {
    auto text = co_await blocking([&] { return startup::disk_full(data_) ? kDiskFullGiveUpText : kGiveUpText; });
    co_await log_line(std::string(text));
    co_await blocking([&] {
      startup::write_start_status(data_, "starting", text, true, 0);
      update::write_notice(data_, text);
    });
    if (!pending_) co_return Outcome{};
    co_return co_await blocking([&] { return options_.steps->abandon_new_version(data_, *pending_); });
  }

  server::Runtime& runtime_;
  Options options_;
  fs::path data_;
  std::uint16_t port_;
  std::optional<std::string> pending_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<platform::Child> child_;
  std::chrono::steady_clock::time_point started_;
  std::uint32_t ticks_ = 0;
  std::uint32_t quick_failures_ = 0;
  bool reset_skipped_ = false;
  bool interrupted_ = false;
};

}  // namespace

Sleep timer_sleep(unsigned divisor) {
  if (divisor == 0) divisor = 1;
  return [divisor](milliseconds wait) { return sleep_for(wait / divisor); };
}

asio::awaitable<Outcome> supervise(server::Runtime& runtime, Options options) {
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  if (!options.sleep) options.sleep = timer_sleep();
  if (!options.local_hour) options.local_hour = local_hour;
  if (!options.interrupted) options.interrupted = interrupt_signal;

  auto data = main::data_dir();
  if (!data) co_return std::unexpected(data.error());
  auto& blocking = server::blocking_pool(runtime);
  auto locked =
      co_await server::run_blocking(blocking, [&]() -> std::expected<std::optional<platform::FileLock>, std::string> {
        std::error_code ec;
        fs::create_directories(*data, ec);
        if (ec) return std::unexpected(data->string() + ": " + platform::error_text(ec));
        auto lock = platform::FileLock::try_lock(*data / "supervisor.lock");
        if (!lock) return std::unexpected(platform::error_text(lock.error()));
        return std::move(*lock);
      });
  if (!locked) co_return std::unexpected(locked.error());
  // Another supervisor keeps this data folder: nothing to do, nothing to say.
  if (!*locked) co_return Outcome{};

  auto staged = co_await server::run_blocking(blocking, [&] { return options.steps->start_staged_update(*data); });
  if (!staged) co_return std::unexpected(staged.error());
  if (*staged) {
    co_await server::run_blocking(blocking, [&] {
      supervisor_log(*data, "a staged update is installing; this copy is closing");
    });
    co_return Outcome{};
  }

  std::uint16_t port = serve::http_port();
  auto pending = co_await server::run_blocking(blocking, [&] { return options.steps->pending_update_version(*data); });
  asio::co_spawn(server::io_context(runtime), run_checker(options.steps, *data, port), [](std::exception_ptr failure) {
    if (failure) log::error(kLog, "the update checker ended with an exception");
  });

  Supervisor supervisor(runtime, std::move(options), std::move(*data), port, std::move(pending));
  co_return co_await supervisor.run();
}

}  // namespace zizo::workstation::supervise
