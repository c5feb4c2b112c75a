// The real program's `open` mode on an X server of the test's own: the splash,
// the hand-over to a clinic server trusted through the clinic's authority,
// outside links, the colours around the card, and closing.

#include "x11_window.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/child.hpp"
#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/tls_certificate.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/serve/ui.hpp"
#include "zizo/workstation/setup.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/update.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace zizo::workstation {
namespace {

namespace fs = std::filesystem;
namespace http = server::http;
using testing::eventually;

// A missing or unreadable file comes back as empty text, so a test can start polling the log or
// the trace before the program has created it.
std::string read_text(const fs::path& path) {
  auto text = platform::read_file(path);
  return text ? *text : std::string();
}

// A trace line of the window that holds every fragment.
bool traced(const fs::path& trace, std::initializer_list<std::string_view> fragments) {
  // Reads the whole trace again on each call, so a line seen once keeps matching until the file is
  // removed. The fragments may stand in any order but must share one line.
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (auto fragment : fragments) all = all && line.find(fragment) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Gives each test its own home, data folder, log and trace, and a connection to the X server. A
// test starts the program with open(), follows it through the trace and the log, and acts on its
// window through x11_.
class OpenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server: run under xvfb-run";
    fs::create_directories(data_ / "tls");
    fs::create_directories(bin_);
    // The system's opener, as the window would start it for an outside link.
    (void)platform::replace_file(bin_ / "xdg-open",
                                 "#!/bin/sh\necho \"$1\" >> '" + (dir_.path() / "opened").string() + "'\n", 0755);
    // Keeps any supervisor the window starts from doing anything but end.
    auto lock = platform::FileLock::try_lock(data_ / "supervisor.lock");
    // Both layers of the result are checked before the double dereference below. The lock then
    // moves into a member because it has to outlast SetUp: a local one would be gone before the
    // window starts.
    ASSERT_TRUE(lock && *lock);
    supervisor_lock_.emplace(std::move(**lock));
  }

  // The pairs in extra go after the defaults and may repeat a name: a test that gives OSTREL_PORT
  // again counts on the later value reaching the program. DISPLAY is not listed, so the child has
  // to take it from the test's own environment. The test's bin folder leads PATH, which makes its
  // xdg-open the first one found.
  platform::Child open(std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> env{
        {"OSTREL_WORKSTATION_DATA", data_.string()},
        {"OSTREL_NO_INSTALL", "1"},
        {"HOME", dir_.path().string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
        {"XDG_DATA_HOME", (dir_.path() / "share").string()},
        {"OSTREL_WINDOW_TRACE", trace_.string()},
        {"PATH", bin_.string() + ":" + std::getenv("PATH")},
        {"OSTREL_PORT", "1"},
        {"OSTREL_TLS_PORT", "2"},
    };
    for (auto& pair : extra) env.push_back(std::move(pair));
    auto output = platform::AppendFile::open(log_);
    EXPECT_TRUE(output);
    auto child = platform::Child::spawn({.argv = {ZIZO_WORKSTATION_BIN, "open"}, .env = env, .output = &*output});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return std::move(*child);
  }

  bool logged(std::string_view fragment) const { return read_text(log_).find(fragment) != std::string::npos; }

  // Declared first because the paths below are built from it, and so destroyed last, after the
  // lock and the X connection.
  testing::TempDir dir_{"zizo-window"};
  fs::path data_ = dir_.path() / "data";
  fs::path bin_ = dir_.path() / "bin";
  fs::path log_ = dir_.path() / "window.log";
  fs::path trace_ = dir_.path() / "trace";
  std::optional<platform::FileLock> supervisor_lock_;
  testing::X11Display x11_;
};

// One window goes through its whole life here, and each step needs the one before: the splash
// while the health check fails, a failed start, the retry, the hand-over once health answers, an
// outside link, and the close.
TEST_F(OpenWindow, SplashThenHandOverToTheClinicServerThenCloseEndsWithStatusZero) {
  server::Runtime runtime;
  auto certificate = testing::self_signed_certificate();
  // The server presents this same self-signed certificate, so storing it as ca.crt is what lets
  // the window accept the TLS connection.
  ASSERT_TRUE(platform::replace_file(data_ / "tls" / "ca.crt", certificate.cert_pem));
  std::atomic<int> app_loads = 0;
  http::Router routes;
  // The application page sends the window to a public address, as a link would.
  routes.route(
      "/", {"GET"},
      [&](http::Request&) {
        ++app_loads;
        return http::text_response(
            200, "<html><body>app<script>location.href='https://example.com/outside';</script></body></html>",
            "text/html");
      },
      http::Mode::Inline);
  testing::LoopbackServer app(runtime, std::move(routes), certificate);
  testing::HttpFake health("GET", "/health", 200, "ok");
  // Health checks now end in a closed connection. The count only has to exceed the checks the
  // window can make before the script is emptied further down; after that the fake's plain 200
  // takes over.
  health.script(std::vector<testing::FakeAnswer>(100'000, testing::FakeAnswer{.close = true}));
  auto health_port = health.url("").substr(std::string_view("http://127.0.0.1:").size());

  // A failed status from an earlier run, and a notice the user has not read.
  startup::Progress stale{"database", "old failure", true, "2020-01-01T00:00:00+00:00", 5};
  // The window must not show this failure, whose time lies years before the start, whereas the
  // failure written further down carries the current time and must show.
  ASSERT_TRUE(platform::replace_file(data_ / "start-status.json", startup::progress_json(stale)));
  update::write_notice(data_, "Ostrel was updated");

  auto tls = std::to_string(app.port());
  auto window = open({{"OSTREL_PORT", std::string(health_port)}, {"OSTREL_TLS_PORT", tls}});

  ASSERT_TRUE(eventually([&] { return logged("start: window open in "); })) << read_text(log_);
  EXPECT_TRUE(eventually([&] {
    return traced(trace_, {R"("uri":"about:blank")", R"("db":"work")", R"("error":"error hidden")"});
  })) << read_text(trace_);
  // The trace keeps its history, so this also catches a failure shown for a moment before the
  // splash settled.
  EXPECT_FALSE(traced(trace_, {R"("db":"fail")"}));

  // A fresh failed status after the server came up as far as ready.
  ASSERT_TRUE(platform::replace_file(
      data_ / "start-status.json",
      startup::progress_json({"ready", "", true, api::rfc3339_utc(std::chrono::system_clock::now()), 9})));
  EXPECT_TRUE(eventually([&] {
    return traced(trace_, {R"("uri":"about:blank")", R"("db":"done")", R"("sv":"done")", R"("sy":"work")",
                           R"("sy_note":"Continues in the background")", R"("error":"error")"});
  })) << read_text(trace_);

  // "Try again", from the keyboard: the button is the page's one control.
  std::optional<unsigned long> id;
  // The window can be found only once it is mapped, so the lambda stores the result and tests it
  // in one go. The id then serves until the close at the end.
  ASSERT_TRUE(eventually([&] { return (id = x11_.window_of(window.pid())).has_value(); }));
  ASSERT_TRUE(x11_.type_key(*id, XK_Tab));
  ASSERT_TRUE(x11_.type_key(*id, XK_Return));
  EXPECT_TRUE(eventually([&] {
    return traced(trace_, {R"("uri":"about:blank")", R"("db":"work")", R"("detail":"Starting Ostrel")",
                           R"("error":"error hidden")"});
  })) << read_text(trace_);
  // The test holds the supervisor lock, so no supervisor has written this status: the window
  // itself replaced the failed one when the button was pressed.
  auto retried = startup::read_start_status(data_);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->detail, "Starting Ostrel");
  EXPECT_FALSE(retried->failed);

  health.script({});  // the local server answers from now on
  ASSERT_TRUE(eventually([&] { return logged("start: app handed over after "); })) << read_text(log_);
  // Read once rather than polled: the notice has to be marked as read by the time the hand-over
  // line is in the log.
  auto notice = update::read_notice(data_);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->read);
  EXPECT_TRUE(eventually([&] { return app_loads.load() >= 1; })) << read_text(log_) << read_text(trace_);
  EXPECT_TRUE(eventually([&] { return traced(trace_, {fmt::format(R"("uri":"https://localhost:{}/")", tls)}); }))
      << read_text(trace_);
  EXPECT_TRUE(eventually([&] { return read_text(dir_.path() / "opened") == "https://example.com/outside\n"; }))
      << read_text(log_) << read_text(trace_);
  // The outside link left the view where it was.
  EXPECT_EQ(read_text(trace_).find("example.com"), std::string::npos);

  // Asks the program to close instead of killing it, so that it ends by itself and its exit status
  // can be checked.
  ASSERT_TRUE(x11_.close(*id));
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = window.try_wait()).has_value(); }));
  EXPECT_EQ(*status, 0);
}

TEST_F(OpenWindow, TheAreaAroundTheCardHasTheThemesBackground) {
  struct Case {
    std::string_view theme;
    std::uint32_t colour;
  };
  // 0x17181a is red 23, green 24, blue 26, the same colour the set-up page test expects of the
  // brand column as "rgb(23, 24, 26)".
  for (auto [theme, colour] : {Case{"Adwaita:dark", 0x17181a}, Case{"Adwaita", 0xf2efe8}}) {
    // Without this the second round would match the lines left by the first window and go on
    // before its own splash is up. In the first round there is nothing to remove, which is no
    // error.
    fs::remove(trace_);
    auto window = open({{"GTK_THEME", std::string(theme)}});
    ASSERT_TRUE(eventually([&] {
      return traced(trace_, {R"("uri":"about:blank")", R"("db":"work")"});
    })) << read_text(log_);
    std::optional<unsigned long> id;
    ASSERT_TRUE(eventually([&] { return (id = x11_.window_of(window.pid())).has_value(); }));
    std::optional<std::uint32_t> seen;
    // The last reading stays in seen for the failure message, where #000000 can also mean that no
    // pixel was read.
    EXPECT_TRUE(eventually(
        [&] {
          seen = x11_.pixel(*id, 24, 24);
          return seen == colour;
        },
        std::chrono::seconds(30)))
        << theme << fmt::format(": saw #{:06x}", seen.value_or(0));
    window.signal(SIGKILL);
  }
}

// The page the window traced last at `uri` once it has laid out a card.
std::optional<api::json::Value> laid_out_page(const fs::path& trace, std::string_view uri) {
  // Each match overwrites the one before, so the last line wins. It holds a copy, as the parsed
  // line is gone after its turn of the loop.
  std::optional<api::json::Value> found;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    auto value = api::json::parse(line);
    // A line may be read while the program is still writing it. What does not parse is passed
    // over, and a later poll sees it whole.
    if (!value) continue;
    const auto* at = value->find("uri");
    const auto* page = value->find("page");
    const auto* card = page ? page->find("card") : nullptr;
    if (at && at->get_if<std::string>() && *at->get_if<std::string>() == uri && card &&
        card->get_if<api::json::Array>())
      found = *page;
  }
  return found;
}

// A parsed number may be held as unsigned, signed or decimal, so all three are tried; anything
// else gives -1.
double number(const api::json::Value& value) {
  if (const auto* u = value.get_if<std::uint64_t>()) return double(*u);
  if (const auto* i = value.get_if<std::int64_t>()) return double(*i);
  if (const auto* d = value.get_if<api::json::Decimal>()) return d->to_double();
  return -1;
}

// [left, top, width, height] of a box the trace names.
std::array<double, 4> box(const api::json::Value& page, std::string_view name) {
  // Entries the trace does not supply stay -1, so an absent card fails the width check below
  // instead of being read out of bounds.
  std::array<double, 4> out{-1, -1, -1, -1};
  const auto* found = page.find(name);
  const auto* items = found ? found->get_if<api::json::Array>() : nullptr;
  for (std::size_t i = 0; items && i < 4 && i < items->size(); ++i) out[i] = number((*items)[i]);
  return out;
}

std::string style(const api::json::Value& page, std::string_view element, std::string_view property) {
  const auto* found = page.find(element);
  const auto* value = found ? found->find(property) : nullptr;
  const auto* text = value ? value->get_if<std::string>() : nullptr;
  return text ? *text : "<none>";
}

// After the hand-over the window shows the workstation's own set-up page as
// a browser would: its card in the middle of the main column, beside the
// dark brand column, with fields and a button drawn by the embedded style
// sheet rather than the engine's defaults.
TEST_F(OpenWindow, TheSetUpPageShowsItsCardInTheMiddleWithStyledFields) {
  server::Runtime runtime;
  auto certificate = testing::self_signed_certificate();
  ASSERT_TRUE(platform::replace_file(data_ / "tls" / "ca.crt", certificate.cert_pem));
  http::Router routes;
  routes.route(
      "/", {"GET"},
      [](http::Request&) { return page::answer(setup::setup_page(std::nullopt, std::nullopt, "https://c.example")); },
      http::Mode::Inline);
  ui::asset_routes(routes);
  testing::LoopbackServer app(runtime, std::move(routes), certificate);
  testing::HttpFake health("GET", "/health", 200, "ok");
  auto health_port = health.url("").substr(std::string_view("http://127.0.0.1:").size());
  auto tls = std::to_string(app.port());
  // Health answers 200 from the start, so nothing holds the window on the splash. The theme is
  // fixed so that the desktop's own setting cannot change the outcome.
  auto window = open({{"OSTREL_PORT", std::string(health_port)}, {"OSTREL_TLS_PORT", tls}, {"GTK_THEME", "Adwaita"}});

  std::optional<api::json::Value> page;
  auto uri = fmt::format("https://localhost:{}/", tls);
  ASSERT_TRUE(eventually([&] { return (page = laid_out_page(trace_, uri)).has_value(); }))
      << read_text(log_) << read_text(trace_);
  auto main = box(*page, "main");
  auto card = box(*page, "card");
  auto view = box(*page, "view");
  SCOPED_TRACE(read_text(trace_));
  EXPECT_GT(main[0], 200) << "the brand column stands beside the main one";
  EXPECT_NEAR(main[0] + main[2], view[0], 1) << "the main column reaches the window's right edge";
  // The gaps left and right of the card must agree within 2 pixels. With main at left 400 and 800
  // wide, a card 360 wide at left 620 has 620 - 400 = 220 on one side and 1200 - 980 = 220 on the
  // other.
  EXPECT_NEAR(card[0] - main[0], main[0] + main[2] - (card[0] + card[2]), 2) << "centred across";
  EXPECT_NEAR(card[1] - main[1], main[1] + main[3] - (card[1] + card[3]), 2) << "centred down";
  EXPECT_GE(card[2], 320);
  EXPECT_LE(card[2], 400);
  EXPECT_EQ(style(*page, "aside", "background-color"), "rgb(23, 24, 26)") << "the light wordmark needs the dark column";
  EXPECT_EQ(style(*page, "input", "height"), "38px");
  EXPECT_EQ(style(*page, "input", "border-top-width"), "1px");
  EXPECT_EQ(style(*page, "input", "border-top-style"), "solid");
  EXPECT_EQ(style(*page, "input", "padding-left"), "36px") << "room for the field's icon";
  EXPECT_EQ(style(*page, "submit", "background-color"), "rgb(31, 92, 74)");
  EXPECT_EQ(style(*page, "submit", "height"), "38px");
  window.signal(SIGKILL);
}

// Kept out of the fixture, whose SetUp skips without DISPLAY: this test runs either way, because
// it empties both display variables for the child.
TEST(OpenWithoutDisplay, EndsWithStatusOneAndSaysTheWindowCouldNotOpen) {
  testing::TempDir dir{"zizo-window"};
  auto output = platform::AppendFile::open(dir.path() / "out");
  ASSERT_TRUE(output);
  auto child = platform::Child::spawn({.argv = {ZIZO_WORKSTATION_BIN, "open"},
                                       .env = {{"OSTREL_WORKSTATION_DATA", (dir.path() / "data").string()},
                                               {"OSTREL_NO_INSTALL", "1"},
                                               {"HOME", dir.path().string()},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""}},
                                       .output = &*output});
  ASSERT_TRUE(child);
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = child->try_wait()).has_value(); }));
  EXPECT_EQ(*status, 1);
  EXPECT_NE(read_text(dir.path() / "out").find("zizo-workstation: the window could not open: "), std::string::npos)
      << read_text(dir.path() / "out");
}

}  // namespace
}  // namespace zizo::workstation
