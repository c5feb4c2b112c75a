// The maintenance routes on the real `zizo-workstation serve`, with a paired
// desk's cookie: status and app state, update apply, backups made beside the
// start's own and opened by `open-backup`, and a disconnect with the cloud down
// that ends the process a moment later.

#include "zizo/platform/process.hpp"
#include "zizo/workstation/backup.hpp"

#include "at_once.hpp"
#include "serve_program.hpp"
#include "zizo/testing/silent_connections.hpp"

#include <gmock/gmock.h>

#include <fmt/chrono.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zizo::workstation::serve_program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class MaintenanceProgram : public ServeProgram {
 protected:
  http::Response get(std::string target, std::string accept = "application/json") {
    return send(page_request("GET", std::move(target), std::move(accept), cookie_));
  }
  http::Response post(std::string target, std::string form = {}) {
    auto request = form_post(std::move(target), std::move(form));
    request.headers.set("cookie", cookie_);
    return send(std::move(request));
  }

  // `zizo-workstation open-backup` run as a user runs it on this PC.
  platform::Outcome open_backup(const fs::path& file, const fs::path& out) {
    platform::Command command{.argv = {ZIZO_WORKSTATION_BIN, "open-backup", file.string(), out.string()},
                              .env = program_env(),
                              .cwd = root_,
                              .separate_errors = true};
    auto outcome = platform::run(command);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(platform::Outcome{});
  }

  fs::path backups() const { return data_ / "backups"; }

  std::string cookie_;
};

// Another machine of the LAN holds 700 silent connections to the HTTPS port; a
// paired desk's request is still answered at once.
TEST_F(MaintenanceProgram, ADeskIsAnsweredWhileAnotherMachineHoldsSevenHundredConnections) {
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud cloud(runtime);
  auto serve = start({{"OSTREL_CLOUD_URL", cloud.url()}});
  ASSERT_EQ(last_stage(*serve), "ready") << serve->output() << serve->errors();
  auto desk = set_up_through(cloud);
  ASSERT_FALSE(desk.empty());
  cookie_ = "ostrel_desk=" + desk;

  zizo::testing::SilentConnections silent(tls_port_, "127.0.0.2", 700);
  ASSERT_EQ(silent.size(), 700u);
  auto asked = std::chrono::steady_clock::now();
  auto status = get("/workstation/status");
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_LT(took, 2s);
}

TEST_F(MaintenanceProgram, StatusBackupsAndADisconnectThatEndsTheProcess) {
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  auto cloud = std::make_unique<zizo::testing::FakeCloud>(runtime);
  auto serve = start({{"OSTREL_CLOUD_URL", cloud->url()}});
  ASSERT_EQ(last_stage(*serve), "ready") << serve->output() << serve->errors();
  auto desk = set_up_through(*cloud);
  ASSERT_FALSE(desk.empty());
  cookie_ = "ostrel_desk=" + desk;

  EXPECT_EQ(get("/workstation/status").body,
            R"({"paired":false,"copied":false,"last_sync":null,"last_error":null,"clock_off_by":null,)"
            R"("update_wanted":false,"role":null,"set_aside":0,"parked":0,"kept_out":0,"undone":0,"kept_apart":0})");
  EXPECT_EQ(get("/workstation/app").body, R"({"version":"0.1.8","ready":null,"state":"","error":null})");
  auto not_update = post("/workstation/update/apply");
  EXPECT_EQ(not_update.status, 400);
  EXPECT_EQ(not_update.body, "Not an update request");
  auto apply = form_post("/workstation/update/apply", "");
  apply.headers.set("cookie", cookie_);
  apply.headers.set("x-ostrel-update", "1");
  auto nothing = send(std::move(apply));
  EXPECT_EQ(nothing.status, 409);
  EXPECT_EQ(nothing.body, "There is no update ready yet.");

  // Every PC backs up as it starts; that backup holds the lock until it is logged.
  ASSERT_TRUE(zizo::testing::eventually([&] { return serve->output().find("backup: ") != std::string::npos; }))
      << serve->output() << serve->errors();
  auto at_start = backup::list_backups(backups()).value();
  ASSERT_EQ(at_start.size(), 1u);
  // It makes way for 31 others, so that 31 and a new one leave 30.
  fs::remove(at_start.front());
  for (int day = 1; day <= 31; ++day)
    ASSERT_TRUE(platform::replace_file(backups() / fmt::format("zizo-202601{:02}-080000.ostb", day), "old"));

  auto [made, busy] = sent_twice_at_once([&] { return post("/workstation/backups"); });
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_EQ(busy.status, 409) << busy.body;
  EXPECT_EQ(busy.body, R"({"error":"A backup is already running."})");

  auto list = backup::list_backups(backups()).value();
  ASSERT_EQ(list.size(), 30u) << "31 backups and a new one leave 30";
  EXPECT_EQ(list.front().filename(), "zizo-20260103-080000.ostb");
  const fs::path newest = list.back();
  EXPECT_THAT(newest.filename().string(), ::testing::MatchesRegex(R"(zizo-[0-9]{8}-[0-9]{6}-[0-9]{3}\.ostb)"));
  EXPECT_THAT(made.body, HasSubstr(fmt::format(R"("items":[{{"name":"{}")", newest.filename().string())));
  EXPECT_EQ(mode_of(newest), 0600u);

  auto file = platform::read_file(newest).value();
  EXPECT_THAT(file, StartsWith("OSTWSB1\n"));
  auto out = root_ / "newest.dump";
  auto opened = open_backup(newest, out);
  ASSERT_EQ(opened.status, 0) << opened.errors;
  auto dump = platform::read_file(out).value();
  EXPECT_EQ(file.size(), 48 + dump.size());
  auto key = keychain::read_secrets_file(root_ / "secrets.json").value().at("backup_key");
  EXPECT_EQ(dump, backup::open(file, backup::key_from_hex(key).value()).value());
  EXPECT_EQ(mode_of(out), 0600u);
  auto listed =
      platform::run({.argv = {(zizo::testing::postgres_bin_dir() / "pg_restore").string(), "--list", out.string()},
                     .separate_errors = true});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 0) << listed->errors;
  EXPECT_THAT(listed->output, HasSubstr("TABLE public organizations")) << "a dump of the clinic database";

  // Backups made within one second keep apart, whatever names that second already holds.
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::vector<fs::path> placed;
  for (auto ahead = 0s; ahead <= 5s; ++ahead) {
    placed.push_back(backups() / fmt::format("zizo-{:%Y%m%d-%H%M%S}.ostb", second + ahead));
    ASSERT_TRUE(platform::replace_file(placed.back(), "placed"));
  }
  auto first = post("/workstation/backups");
  auto second_one = post("/workstation/backups");
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second_one.status, 200) << second_one.body;
  for (const auto& path : placed) EXPECT_EQ(platform::read_file(path).value_or(""), "placed") << path;
  auto after_two = backup::list_backups(backups()).value();
  EXPECT_EQ(after_two.size(), 30u);
  std::vector<fs::path> sealed;
  for (const auto& path : after_two)
    if (platform::read_file(path).value_or("").starts_with("OSTWSB1\n") && path != newest) sealed.push_back(path);
  EXPECT_EQ(sealed.size(), 2u) << "both new backups are kept";
  // Out of the way of the newest name, still counted among the 30.
  for (std::size_t i = 0; i < placed.size(); ++i)
    fs::rename(placed[i], backups() / fmt::format("zizo-20251231-08000{}.ostb", i));

  // The cloud goes down; the disconnect completes all the same.
  add_administrator(*database(), "right horse");
  cloud.reset();
  EXPECT_THAT(get("/workstation/disconnect", "text/html").body, HasSubstr("name=accept_loss"))
      << "no sync round has reached the cloud";
  auto done = post("/workstation/disconnect", "email=head%40clinic.test&password=right+horse&accept_loss=1");
  auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(done.status, 200);
  EXPECT_THAT(done.body, HasSubstr("<title>Disconnected"));
  EXPECT_EQ(platform::read_file(data_ / "reset.request").value_or(""), "1");
  auto status = serve->wait(60s);
  auto exit_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered);
  RecordProperty("exit_after_disconnect_ms", static_cast<int>(exit_after.count()));
  ASSERT_TRUE(status) << "the process did not stop";
  EXPECT_EQ(*status, 0) << serve->errors();
  EXPECT_GE(exit_after, 1500ms) << "the answer reaches the desk before the process ends";
  EXPECT_LE(exit_after, 15s);
  EXPECT_THAT(serve->output() + serve->errors(), HasSubstr("disconnect: the cloud was not told: cloud unreachable: "));
  auto after = backup::list_backups(backups()).value();
  EXPECT_EQ(after.size(), 30u);
  EXPECT_THAT(done.body, HasSubstr("A sealed backup was kept: " + after.back().string()));

  // The next start clears the clinic away: the PC is no longer set up (the
  // database's identity, stamped at every start, is no part of the pairing).
  // The status file still reads "ready" from the first run: the new run's log tells.
  auto again = start({}, "again");
  ASSERT_TRUE(zizo::testing::eventually([&] { return again->output().find("start: ready") != std::string::npos; }))
      << again->output() << again->errors();
  EXPECT_FALSE(fs::exists(data_ / "reset.request"));
  auto lease = database()->acquire().value();
  auto kept = lease->query(
      "select (select count(*) from public.zizo_sync_state where key <> 'database_identity')::text, "
      "(select count(*) from public.zizo_desks)::text");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->row(0).text(0), "0");
  EXPECT_EQ(kept->row(0).text(1), "0");
  again->interrupt();
  EXPECT_EQ(again->wait(60s), 0) << again->errors();
}

}  // namespace
}  // namespace zizo::workstation::serve_program_test
