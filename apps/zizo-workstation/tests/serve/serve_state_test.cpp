// The serve process's settings and the broadcast cells of its role and shutdown.

#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/workstation_fixture.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/serve/signal.hpp"
#include "zizo/workstation/serve/state.hpp"

#include <gmock/gmock.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace zizo::workstation::serve {
namespace {

using ::testing::ElementsAre;

// The TLS port is read again on each call to tls_port(), so one loop can walk through settings and
// expect either the parsed number or the default 3443.
TEST(ServeSettings, PortsComeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> text;
    std::uint16_t port;
  };
  // One leading plus sign is accepted, so "+8443" gives 8443, while a space on either side, a sign
  // alone or a minus sends the answer back to 3443. 70000 is above the 16-bit limit and also falls
  // back, and 65535 is the largest value kept.
  const Case cases[] = {
      {std::nullopt, 3443}, {"8443", 8443}, {"+8443", 8443}, {" 8443", 3443}, {"8443 ", 3443},
      {"70000", 3443},      {"", 3443},     {"+", 3443},     {"-1", 3443},    {"65535", 65535},
  };
  for (const auto& c : cases) {
    // Declared outside the if so that the variable is still set when tls_port() reads it, and
    // ended with each pass before the next case starts.
    std::optional<testing::ScopedEnv> env;
    if (c.text)
      env.emplace("OSTREL_TLS_PORT", *c.text);
    else
      ::unsetenv("OSTREL_TLS_PORT");
    EXPECT_EQ(tls_port(), c.port) << c.text.value_or("<unset>");
  }
  ::unsetenv("OSTREL_PORT");
  EXPECT_EQ(http_port(), 3000);
  testing::ScopedEnv env("OSTREL_PORT", "3100");
  EXPECT_EQ(http_port(), 3100);
}

TEST(ServeSettings, TheComputerNameIsKeptUntrimmedUnlessBlankElseTheHostName) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // A variable that is set but blank or not valid UTF-8 gives no name at all. The host name stands
  // in only when the variable is unset, which is checked after the loop.
  const Case cases[] = {{"DESK-1", "DESK-1"}, {" FRONT", " FRONT"}, {"   ", std::nullopt}, {"bad\xff", std::nullopt}};
  for (const auto& c : cases) {
    testing::ScopedEnv env("COMPUTERNAME", c.text);
    EXPECT_EQ(computer_name(), c.name) << c.text;
  }
  ::unsetenv("COMPUTERNAME");
  char host[256] = {};
  // One byte of the zeroed buffer is held back, so the name stays terminated even if it fills the
  // rest.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(computer_name(), std::string(host)) << "as Linux names this machine";
}

TEST(ServeSettings, AWorkstationConfiguration) {
  auto config = workstation_config(8443, "FRONT");
  EXPECT_EQ(config.public_url, "https://ostrel-workstation.local:8443");
  EXPECT_EQ(config.site_url, config.public_url);
  EXPECT_THAT(config.redirect_urls, ElementsAre("https://ostrel-workstation.local:8443", "https://localhost:8443"));
  EXPECT_EQ(config.mail_from_name, "Ostrel");
  EXPECT_EQ(config.version, zizo::kVersion);
  EXPECT_FALSE(config.brevo_key);
  EXPECT_FALSE(config.web_dir);
  EXPECT_EQ(config.computer_name, "FRONT");
  EXPECT_EQ(config.max_rows, 1000u);
  EXPECT_EQ(config.cloud_url, server::kDefaultCloudUrl);
  {
    testing::ScopedEnv cloud("OSTREL_CLOUD_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(workstation_config(8443, "FRONT").cloud_url, "http://127.0.0.1:9/");
  }
}

TEST(ServeSignal, ReadersWakeOnANewValueOrALostWriter) {
  server::Runtime runtime(server::RuntimeOptions{.io_threads = 2, .blocking_threads = 1});
  // Held in an optional so that reset() can destroy the writer while a reader is still waiting.
  auto writer = std::make_optional(Signal<bool>::make(true));
  auto reader = writer->reader();
  EXPECT_TRUE(reader.read());

  auto waited = boost::asio::co_spawn(server::io_context(runtime), reader.changed(), boost::asio::use_future);
  // Nothing has been written since the signal was made, so the wait must still be pending here.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  writer->write(false);
  EXPECT_TRUE(waited.get());
  EXPECT_FALSE(reader.read());

  // A value written before the wait began counts too.
  writer->write(true);
  EXPECT_TRUE(server::block_on(runtime, reader.changed()));
  reader.read();

  auto lost = boost::asio::co_spawn(server::io_context(runtime), reader.changed(), boost::asio::use_future);
  writer.reset();
  EXPECT_FALSE(lost.get());
  EXPECT_FALSE(server::block_on(runtime, reader.changed())) << "a lost writer ends every later wait at once";
}

TEST(ServeSignal, TwoSignalsRaced) {
  using namespace boost::asio::experimental::awaitable_operators;
  server::Runtime runtime(server::RuntimeOptions{.io_threads = 2, .blocking_threads = 1});
  auto role = Signal<bool>::make(false);
  auto shutdown = Signal<bool>::make(false);
  auto role_reader = role.reader();
  auto shutdown_reader = shutdown.reader();
  // The readers are taken by value, so the coroutine frame holds its own copies until the race
  // ends. The index tells which wait finished first: 0 for the role, 1 for shutdown. The operator
  // also waits for the cancelled loser to finish, so a pending changed() has to respond to
  // cancellation or raced.get() would never return.
  auto race = [](Signal<bool>::Reader a, Signal<bool>::Reader b) -> boost::asio::awaitable<std::size_t> {
    auto which = co_await (a.changed() || b.changed());
    co_return which.index();
  };
  auto raced =
      boost::asio::co_spawn(server::io_context(runtime), race(role_reader, shutdown_reader), boost::asio::use_future);
  shutdown.write(true);
  EXPECT_EQ(raced.get(), 1u);
}

}  // namespace
}  // namespace zizo::workstation::serve
