// The window's start task and follower against a scripted world: health,
// discovery and the clock are the test's, so every pass is exact.

#include "zizo/workstation/window/start_task.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/window/splash.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <memory>

namespace zizo::workstation::window {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Thrown by the scripted clock when the test has seen enough passes.
struct Enough {};

// Holds what the fakes in world_of answer and what they record. Every lambda holds the same
// shared_ptr, so a test can change the answers between two runs and still read the records after a
// task has ended.
struct Script {
  std::deque<bool> local;                             // local health answers in turn; then false
  std::deque<bool> peer;                              // follower's health answers in turn; then false
  std::deque<std::optional<discovery::Found>> found;  // discovery answers in turn; then none
  std::vector<std::string> peers_asked;
  int discoveries = 0;
  int supervisors = 0;
  std::optional<std::string> supervisor_error;
  int trusted = 0;
  int ca_files = 0;
  std::vector<milliseconds> sleeps;
  // Counts over the whole life of the Script, not per run: a second run on the same Script has to
  // raise it above sleeps.size() first.
  std::size_t sleep_limit = 1000;
  // Moves only inside sleep, so a measured time is exactly the sum of the pauses asked for.
  std::chrono::steady_clock::time_point clock{};
  // Only the front element is read, as the wall-clock text of the window's start that a status
  // file's own time is compared with.
  std::vector<std::string> utc{"2026-12-15T02:00:00.5+00:00"};
  // Runs before each sleep returns, so the test can change files between passes.
  std::function<void(std::size_t)> between;
  // Tasks handed to spawn are kept here unstarted. An asio awaitable does nothing until it is
  // awaited or spawned, so a follower runs only when a test passes it to run().
  std::vector<asio::awaitable<void>> spawned;
  std::vector<UiEvent> events;
};

WindowWorld world_of(std::shared_ptr<Script> s) {
  return WindowWorld{
      .local_healthy = [s](std::uint16_t) -> asio::awaitable<bool> {
        // The empty check comes first because front() on an empty deque is undefined. A script
        // that has run out answers false, as a server that is down would.
        bool up = !s->local.empty() && s->local.front();
        if (!s->local.empty()) s->local.pop_front();
        co_return up;
      },
      .peer_healthy = [s](std::string address) -> asio::awaitable<bool> {
        s->peers_asked.push_back(address);
        bool up = !s->peer.empty() && s->peer.front();
        if (!s->peer.empty()) s->peer.pop_front();
        co_return up;
      },
      .find_serving = [s](std::optional<std::string>) -> asio::awaitable<std::optional<discovery::Found>> {
        ++s->discoveries;
        std::optional<discovery::Found> answer;
        if (!s->found.empty()) {
          answer = s->found.front();
          s->found.pop_front();
        }
        co_return answer;
      },
      .sleep = [s](milliseconds pause) -> asio::awaitable<void> {
        s->sleeps.push_back(pause);
        s->clock += pause;
        // The sleep is recorded before the hook runs, so the hook's argument counts from 1 and
        // names the sleep just taken. It also runs for the sleep that then throws.
        if (s->between) s->between(s->sleeps.size());
        // The way out of loops that would otherwise go on for good. The sleep that reaches the
        // limit is recorded but never returns: with a limit of 2, sleeps ends with two entries and
        // no third pass begins.
        if (s->sleeps.size() >= s->sleep_limit) throw Enough{};
        co_return;
      },
      .now = [s] { return s->clock; },
      .utc_text = [s] { return s->utc.front(); },
      .start_supervisor = [s]() -> std::expected<void, std::string> {
        ++s->supervisors;
        if (s->supervisor_error) return std::unexpected(*s->supervisor_error);
        return {};
      },
      .write_ca_file = [s]() -> asio::awaitable<void> {
        ++s->ca_files;
        co_return;
      },
      .trust_ca = [s]() -> asio::awaitable<void> {
        ++s->trusted;
        co_return;
      },
      .spawn = [s](asio::awaitable<void> task) { s->spawned.push_back(std::move(task)); },
  };
}

// Records the events in the order sent and reports each as delivered.
Proxy proxy_of(std::shared_ptr<Script> s) {
  return [s](UiEvent event) {
    s->events.push_back(std::move(event));
    return true;
  };
}

// Runs a task to its end (or to the scripted clock's Enough) on this thread.
void run(asio::awaitable<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), [](std::exception_ptr failure) {
    // A null pointer means that the task ended by itself. Enough is swallowed below; another
    // exception leaves the handler and comes out of io.run(), so the test fails instead of passing
    // quietly.
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const Enough&) {
    }
  });
  io.run();
}

// Keeps only the Progress events, in order. HandOver and Load are left out, so tests check those
// on events directly.
std::vector<std::string> progress_texts(const Script& s) {
  std::vector<std::string> out;
  for (const auto& e : s.events)
    if (auto* p = std::get_if<UiEvent::Progress>(&e.what)) out.push_back(p->json);
  return out;
}

std::string status_json(std::string_view stage, std::string_view detail, bool failed, std::string_view at) {
  return startup::progress_json(startup::Progress{std::string(stage), std::string(detail), failed, std::string(at), 7});
}

// Both ports matter to the callers: the tests expect port in the address asked for health and
// tls_port in the https address the window loads. make_address throws on text that is not an IP
// address.
discovery::Found found_at(std::string_view address, std::uint16_t port, std::uint16_t tls_port) {
  discovery::Found found;
  found.answer.app = "ostrel";
  found.answer.port = port;
  found.answer.tls_port = tls_port;
  found.address = asio::ip::make_address(address);
  return found;
}

// The tests compare whole strings, so the key order and the explicit null are part of what is
// checked.
constexpr std::string_view kStarting = R"({"detail":"","failed":false,"notice":null,"stage":"starting"})";

TEST(ProgressJson, FixedOrderCompactAndEscaped) {
  EXPECT_EQ(progress_json(startup::Progress{.stage = "starting"}, std::nullopt), kStarting);
  // The detail holds two quotes, a backslash and a newline, and the notice one quote, so each must
  // come out escaped for the JSON to stay one valid line.
  EXPECT_EQ(progress_json(startup::Progress{.stage = "ready", .detail = "a \"b\"\\\nc", .failed = true}, "n\"1"),
            R"({"detail":"a \"b\"\\\nc","failed":true,"notice":"n\"1","stage":"ready"})");
}

TEST(ProgressJson, SplashCarriesRowsLogosAndVersion) {
  auto page = splash_page("0.1.8");
  // The two colours are the ones open_window paints behind the view: 17 18 1a in hex is 23, 24, 26
  // and f2 ef e8 is 242, 239, 232. Changing only one place would make the window flash when the
  // splash appears.
  for (std::string_view part : {R"(id="r-db" class="work")", R"(id="r-sv" class="wait")", R"(id="r-sy" class="wait")",
                                "After the server", R"(class="error hidden")", "Try again", "Workstation v0.1.8",
                                "window.setProgress", "<svg", "#17181a", "#f2efe8"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
}

TEST(StartTask, StaleStatusHiddenSupervisorStartedOnceThenHandOverWithNotice) {
  testing::TempDir dir;
  testing::LogCapture log;
  testing::ScopedEnv http("OSTREL_PORT", "3100");
  testing::ScopedEnv tls("OSTREL_TLS_PORT", "3543");
  // Left failed by an earlier run, older than the window.
  (void)platform::replace_file(dir.path() / "start-status.json",
                               status_json("database", "old failure", true, "2026-12-15T01:59:59+00:00"));
  update::write_notice(dir.path(), "Updated to 0.1.8");
  auto s = std::make_shared<Script>();
  // Four passes find no server and the fifth does, which gives the four pauses of 400 ms checked
  // below.
  s->local = {false, false, false, false, true};
  // The stale file is there for the first two passes. The hook replaces it after the second sleep,
  // so the third pass is the first that can show the server stage, and the fourth reads the same
  // status without sending it again.
  s->between = [&](std::size_t pass) {
    if (pass == 2)  // equal to the window's start: fresh
      (void)platform::replace_file(dir.path() / "start-status.json",
                                   status_json("server", "", false, "2026-12-15T02:00:00.5+00:00"));
  };
  run(watch_start(proxy_of(s), dir.path(), s->clock, world_of(s)));

  EXPECT_EQ(s->supervisors, 1);
  auto texts = progress_texts(*s);
  ASSERT_EQ(texts.size(), 3u);  // starting once, server once, then the notice
  EXPECT_EQ(texts[0], kStarting);
  EXPECT_EQ(texts[1], R"({"detail":"","failed":false,"notice":null,"stage":"server"})");
  EXPECT_EQ(texts[2], R"({"detail":"","failed":false,"notice":"Updated to 0.1.8","stage":"ready"})");
  // The last pause keeps the notice on the splash for 2500 ms before the hand-over. Without an
  // unread notice there is no such pause, as the next test shows.
  EXPECT_EQ(s->sleeps, (std::vector<milliseconds>{milliseconds(400), milliseconds(400), milliseconds(400),
                                                  milliseconds(400), milliseconds(2500)}));
  ASSERT_TRUE(std::holds_alternative<UiEvent::HandOver>(s->events.back().what));
  EXPECT_EQ(s->trusted, 1);
  // 4 x 400 ms of waiting and 2500 ms for the notice make 4100 ms.
  EXPECT_TRUE(log.has("start: app handed over after 4100 ms"));
  auto notice = update::read_notice(dir.path());
  ASSERT_TRUE(notice);
  // Marked as read once shown, so the next start does not show it again.
  EXPECT_TRUE(notice->read);
  EXPECT_EQ(s->spawned.size(), 1u);

  // The follower it started asks the local server first.
  s->sleep_limit = s->sleeps.size() + 2;
  // Five sleeps are on record, so the limit is now 7: the sixth returns, the follower asks once,
  // and the seventh ends it. That is why exactly one address is expected.
  s->peer = {true};
  run(std::move(s->spawned.front()));
  EXPECT_EQ(s->peers_asked, std::vector<std::string>{"127.0.0.1:3100"});
  // Three progress events and the hand-over, as before: a server that answers makes the follower
  // send nothing.
  EXPECT_EQ(s->events.size(), 4u);
}

TEST(StartTask, ServerUpAtOnceNeverStartsTheSupervisorAndReadNoticeIsNotShown) {
  testing::TempDir dir;
  update::write_notice(dir.path(), "old");
  auto notice = update::read_notice(dir.path());
  notice->read = true;
  (void)platform::replace_file(dir.path() / "notice.json", *update::notice_to_json(*notice));
  auto s = std::make_shared<Script>();
  s->local = {true};
  run(watch_start(proxy_of(s), dir.path(), s->clock, world_of(s)));
  EXPECT_EQ(s->supervisors, 0);
  // Neither a wait for the server nor a pause for the notice.
  EXPECT_TRUE(s->sleeps.empty());
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UiEvent::HandOver>(s->events[0].what));
}

TEST(StartTask, AFailedSupervisorStartIsShownAsFailed) {
  testing::TempDir dir;
  auto s = std::make_shared<Script>();
  s->supervisor_error = "No such file or directory";
  s->sleep_limit = 2;
  // An early window start, so that a status written at any later date counts as fresh.
  s->utc = {"2000-01-01T00:00:00+00:00"};
  run(watch_start(proxy_of(s), dir.path(), s->clock, world_of(s)));
  EXPECT_EQ(s->supervisors, 1);
  auto texts = progress_texts(*s);
  // Two passes but one event: the failed status takes the place of the plain starting one and is
  // not sent twice.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(
      texts[0],
      R"({"detail":"Ostrel could not start itself: No such file or directory","failed":true,"notice":null,"stage":"starting"})");
}

TEST(StartTask, StandbyRoleReadExactly) {
  struct Case {
    std::string_view text;
    bool standby;
  };
  // White space around the word is dropped but its case counts. An empty file, like a missing one,
  // does not make a standby.
  for (auto [text, standby] : {Case{"standby\n", true}, Case{"  standby ", true}, Case{"Standby", false},
                               Case{"serving", false}, Case{"", false}}) {
    testing::TempDir dir;
    (void)platform::replace_file(dir.path() / "role.txt", text);
    EXPECT_EQ(is_standby(dir.path()), standby) << text;
  }
  testing::TempDir missing;
  EXPECT_FALSE(is_standby(missing.path()));
}

TEST(StartTask, StandbyFollowsTheServingWorkstationDiscoveryFinds) {
  testing::TempDir dir;
  (void)platform::replace_file(dir.path() / "role.txt", "standby\n");
  auto s = std::make_shared<Script>();
  // The first discovery finds nothing, so the window stays on the starting stage, and the second
  // gives the address to load.
  s->found = {std::nullopt, found_at("192.168.1.20", 3000, 3443)};
  run(watch_start(proxy_of(s), dir.path(), s->clock, world_of(s)));
  EXPECT_EQ(s->discoveries, 2);
  EXPECT_EQ(progress_texts(*s), std::vector<std::string>{std::string(kStarting)});
  EXPECT_EQ(s->ca_files, 1);
  EXPECT_EQ(s->trusted, 1);
  ASSERT_TRUE(std::holds_alternative<UiEvent::Load>(s->events.back().what));
  // Built from the address found and its TLS port 3443, not from the plain port 3000.
  EXPECT_EQ(std::get<UiEvent::Load>(s->events.back().what).url, "https://192.168.1.20:3443/");
  EXPECT_EQ(s->spawned.size(), 1u);
}

TEST(Follower, MovesOnlyAfterTwoFailedChecksAndANewAddress) {
  testing::TempDir dir;
  testing::LogCapture log;
  auto s = std::make_shared<Script>();
  // pass 1 fails, 2 answers (count back to 0), 3 and 4 fail: discovery finds
  // nothing; 5 fails: discovery again finds the same; 6, 7 fail: moved.
  s->peer = {false, true, false, false, false, false, false, true};
  // The second answer is the address already followed, so it must cause no load. After it the
  // count starts again, which is why two more failures come before the third discovery.
  s->found = {std::nullopt, found_at("127.0.0.1", 3000, 3443), found_at("10.0.0.7", 3001, 3444)};
  // The follower sleeps before each check, so eight checks run and the ninth sleep ends the test.
  // The eighth is the first to ask the new address.
  s->sleep_limit = 9;
  run(follow_serving_workstation(proxy_of(s), dir.path(), "127.0.0.1:3000", "https://127.0.0.1:3443/", world_of(s)));
  EXPECT_EQ(s->discoveries, 3);
  EXPECT_EQ(s->sleeps.front(), std::chrono::seconds(20));
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_EQ(std::get<UiEvent::Load>(s->events[0].what).url, "https://10.0.0.7:3444/");
  EXPECT_EQ(log.count("window: the serving workstation is now 10.0.0.7:3001"), 1);
  EXPECT_EQ(s->ca_files, 1);
  EXPECT_EQ(s->peers_asked.back(), "10.0.0.7:3001");
}

TEST(IpcMessage, OnlyRetryStartsTheSupervisor) {
  testing::TempDir dir;
  int started = 0;
  auto start = [&]() -> std::expected<void, std::string> {
    ++started;
    return {};
  };
  // Near misses in case, white space and content: only the exact word counts.
  for (std::string_view other : {"Retry", "retry ", "", "go"}) on_ipc_message(dir.path(), other, start);
  EXPECT_EQ(started, 0);
  // An ignored message must not leave a status behind either, or the splash would show a start
  // that never happened.
  EXPECT_FALSE(startup::read_start_status(dir.path()));

  on_ipc_message(dir.path(), "retry", start);
  EXPECT_EQ(started, 1);
  auto status = startup::read_start_status(dir.path());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->detail, "Starting Ostrel");
  EXPECT_FALSE(status->failed);

  // The failure replaces the status that the earlier retry wrote, so the splash can show the
  // reason.
  on_ipc_message(dir.path(), "retry", [] { return std::expected<void, std::string>(std::unexpected("denied")); });
  status = startup::read_start_status(dir.path());
  EXPECT_EQ(status->detail, "Ostrel could not start itself: denied");
  EXPECT_TRUE(status->failed);
}

}  // namespace
}  // namespace zizo::workstation::window
