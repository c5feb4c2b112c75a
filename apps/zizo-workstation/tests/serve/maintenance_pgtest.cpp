// The workstation's maintenance routes over HTTP: sync status, app and update
// state, backups of a real dump, and disconnecting with the cloud down.

#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "at_once.hpp"
#include "fake_cloud.hpp"
#include "pages_server.hpp"

namespace zizo::workstation::pages_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Sends requests to the maintenance routes and checks the answers together with what they leave on
// disk, in the secrets file and in the log. The fixture first makes sure of the zizo database that
// backups dump, then builds a separate pages database with one clinic and its administrator, the
// server, and last a paired desk whose cookie goes with the requests. Test and server share the
// sync status, the backup lock and the stopper, so a test can set or read the server's state
// directly. The data folder and the secrets file are pointed at a scratch folder through
// environment variables.
constexpr std::string_view kHexKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// The database a workstation dumps is named zizo; the test cluster's
// superuser connects over TCP as the workstation's does.
void ensure_zizo_database() {
  // SetUp calls this for each test, but the database belongs to the cluster and is shared, so the
  // work is done once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    auto pool = sdb::Pool::open(zizo::testing::cluster().conninfo("postgres"), {.max_connections = 1}).value();
    // The create statement has to be sent from another database, here postgres. Its result is
    // dropped because PostgreSQL reports an error when zizo already exists; if it failed for
    // another reason, the work on zizo below would show it.
    auto lease = pool->acquire().value();
    (void)lease->query("create database zizo");
    auto zizo = sdb::Pool::open(zizo::testing::cluster().conninfo("zizo"), {.max_connections = 1}).value();
    auto into = zizo->acquire().value();
    EXPECT_TRUE(into->query("create table if not exists kept (note text)"));
    EXPECT_TRUE(into->query("insert into kept values ('one row')"));
  });
}

class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_zizo_database();
    ASSERT_TRUE(keychain::secret_set("backup_key", kHexKey));
    db_ = PagesDb::fresh();
    // The ampersand in the name lets the disconnect tests see that the page writes it as &amp;.
    org_ =
        db_->value("insert into public.organizations (name, slug) values ('Sunrise & Co Lab', 'sunrise') returning id");
    db_->account(org_, "head@clinic.test", "right horse");
    server_ = std::make_unique<PagesServer>(*db_, "http://127.0.0.1:9/", [this](setup::SetupState& state) {
      state.sync_status = sync_;
      state.backup_settings = settings();
      // The state gets its own BackupLock value, yet a test that takes lock_ must make the server
      // see a running backup, so copies of a lock have to stand for the same one.
      state.backup_lock = lock_;
      state.stopper = stopper_;
      // Long enough for a test to see that the stop has not been asked for yet, short enough to
      // then wait for it.
      state.exit_delay = std::chrono::milliseconds(200);
    });
    // A paired desk, as the guard admits it.
    db_->set_up(org_);
    cookie_ = std::string(desks::kCookieName) + "=" + desk_key();
  }

  std::string desk_key() {
    auto made = desks::insert_desk(*db_->admin_pool(), "Front", std::nullopt);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void. On failure the cookie is built from an empty string and the test goes on, already
    // marked as failed.
    EXPECT_TRUE(made) << made.error();
    return cookie_key(made.value_or(""));
  }

  static backup::BackupSettings settings() {
    return {zizo::testing::cluster().bin_dir(), "not-needed-on-a-trusting-cluster",
            static_cast<std::uint16_t>(zizo::testing::cluster().port())};
  }

  http::Response get_json(std::string target) {
    return server_->send(get(std::move(target), "application/json", cookie_));
  }
  http::Response post(std::string target, std::vector<std::pair<std::string, std::string>> form = {},
                      bool update_header = false) {
    auto request = post_form(std::move(target), std::move(form));
    request.headers.set("cookie", cookie_);
    // The value is empty on purpose: the update route answers 409 and not 400 to it, so the
    // header's presence is what counts.
    if (update_header) request.headers.set("x-ostrel-update", "");
    return server_->send(std::move(request));
  }
  fs::path backups() const { return dir_.path() / "backups"; }

  zizo::testing::TempDir dir_;
  // This and secrets_ read dir_ as they are built, so dir_ must stay declared above them.
  // Destruction runs the other way, so the variables are restored before the folder goes.
  zizo::testing::ScopedEnv data_{"OSTREL_WORKSTATION_DATA", dir_.path().string()};
  zizo::testing::ScopedEnv secrets_{"OSTREL_WORKSTATION_SECRETS", (dir_.path() / "secrets.json").string()};
  std::shared_ptr<serve::SyncStatus> sync_ = std::make_shared<serve::SyncStatus>();
  backup::BackupLock lock_;
  std::shared_ptr<serve::Shutdown> stopper_ = std::make_shared<serve::Shutdown>();
  std::unique_ptr<PagesDb> db_;
  std::string org_;
  std::unique_ptr<PagesServer> server_;
  std::string cookie_;
};

TEST_F(Maintenance, StatusBeforeAnySyncRound) {
  auto answer = get_json("/workstation/status");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(header(answer, "content-type"), "application/json");
  EXPECT_EQ(answer.body,
            R"({"paired":false,"copied":false,"last_sync":null,"last_error":null,"clock_off_by":null,)"
            R"("update_wanted":false,"role":null,"set_aside":0,"parked":0,"kept_out":0,"undone":0,"kept_apart":0})");
  // Replaces the whole status in the object the server holds, so the next request shows it without
  // a sync round. Fields not named here fall back to their defaults, which is why copied is still
  // false.
  sync_->now = {
      .paired = true, .last_sync = 1700000000, .clock_off_by = -121, .role = "standby", .set_aside = 2, .parked = 1};
  EXPECT_EQ(
      get_json("/workstation/status").body,
      R"({"paired":true,"copied":false,"last_sync":1700000000,"last_error":null,"clock_off_by":-121,)"
      R"("update_wanted":false,"role":"standby","set_aside":2,"parked":1,"kept_out":0,"undone":0,"kept_apart":0})");
}

TEST_F(Maintenance, AppStateAndUpdateApply) {
  EXPECT_EQ(get_json("/workstation/app").body, R"({"version":"0.1.8","ready":null,"state":"","error":null})");
  auto refused = post("/workstation/update/apply");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Not an update request");
  EXPECT_EQ(header(refused, "content-type"), "text/plain; charset=utf-8");
  auto nothing = post("/workstation/update/apply", {}, true);
  EXPECT_EQ(nothing.status, 409);
  EXPECT_EQ(nothing.body, "There is no update ready yet.");

  fs::create_directories(dir_.path() / "staged");
  ASSERT_TRUE(platform::replace_file(dir_.path() / "update-status.json",
                                     R"({"state":"error","checked_at":null,"error":"offline"})"));
  ASSERT_TRUE(
      platform::replace_file(dir_.path() / "staged" / "ready.json", R"({"version":"0.1.8","file":"f","sha256":"s"})"));
  EXPECT_EQ(get_json("/workstation/app").body, R"({"version":"0.1.8","ready":null,"state":"error","error":"offline"})");
  EXPECT_EQ(post("/workstation/update/apply", {}, true).status, 409) << "the same version is no update";

  // The same record as an array in place of an object, which must be read as well. Version 0.1.10
  // also checks that parts are compared as numbers: as text it would sort before 0.1.8. A ready
  // update turns the state to "ready", while the error from update-status.json stays.
  ASSERT_TRUE(platform::replace_file(dir_.path() / "staged" / "ready.json", R"(["0.1.10","f","s"])"));
  EXPECT_EQ(get_json("/workstation/app").body,
            R"({"version":"0.1.8","ready":"0.1.10","state":"ready","error":"offline"})");
  auto applying = post("/workstation/update/apply", {}, true);
  EXPECT_EQ(applying.status, 200);
  EXPECT_EQ(applying.body, R"({"applying":"0.1.10"})");
  EXPECT_EQ(platform::read_file(dir_.path() / "apply-update.request").value_or(""), "0.1.10");
  EXPECT_EQ(platform::read_file(dir_.path() / "reopen-window").value_or(""), "1");
}

TEST_F(Maintenance, BackupsAreListedNewestFirstAndOpenToTheDump) {
  auto empty = get_json("/workstation/backups");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, fmt::format(R"({{"folder":"{}","keep":30,"items":[]}})", backups().string()));

  fs::create_directories(backups());
  // With the new backup these make 32, and 30 are kept, so the two oldest go and the 3rd of
  // January becomes the first in the list.
  for (int day = 1; day <= 31; ++day)
    ASSERT_TRUE(platform::replace_file(backups() / fmt::format("zizo-202601{:02}-080000.ostb", day), "old"));
  ASSERT_TRUE(platform::replace_file(backups() / "notes.txt", "kept"));
  // The capital extension keeps this file from counting as a backup, so like notes.txt it must
  // outlast the clearing of old ones.
  ASSERT_TRUE(platform::replace_file(backups() / "x.OSTB", "kept"));

  // Two at once: one makes the backup, the other is refused without waiting.
  auto [made, busy] = sent_twice_at_once([&] { return post("/workstation/backups"); });
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_EQ(busy.status, 409) << busy.body;
  EXPECT_EQ(busy.body, R"({"error":"A backup is already running."})");

  auto list = backup::list_backups(backups()).value();
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().filename(), "zizo-20260103-080000.ostb");
  // list_backups puts the oldest first and the route's JSON the newest first, so the last path
  // here has to be the first item in the answer.
  const fs::path newest = list.back();
  EXPECT_THAT(newest.filename().string(), ::testing::MatchesRegex(R"(zizo-[0-9]{8}-[0-9]{6}-[0-9]{3}\.ostb)"));
  EXPECT_THAT(made.body, HasSubstr(fmt::format(R"("items":[{{"name":"{}")", newest.filename().string())));
  EXPECT_TRUE(fs::exists(backups() / "notes.txt"));
  EXPECT_TRUE(fs::exists(backups() / "x.OSTB"));
  struct stat info {};
  ASSERT_EQ(::stat(newest.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto file = platform::read_file(newest).value();
  EXPECT_THAT(file, StartsWith("OSTWSB1\n"));
  auto dump = backup::open(file, backup::key_from_hex(kHexKey).value());
  ASSERT_TRUE(dump) << dump.error();
  // The sealed file is exactly 48 bytes longer than the dump, and the opening mark checked above
  // takes 8 of them. A change to the format has to change this sum.
  EXPECT_EQ(file.size(), 48 + dump->size());
  EXPECT_THAT(*dump, StartsWith("PGDMP")) << "pg_dump's custom format";
  EXPECT_THAT(*dump, HasSubstr("kept"));
}

TEST_F(Maintenance, ADumpThatFailsIsTheBackupsError) {
  server_ = std::make_unique<PagesServer>(*db_, "http://127.0.0.1:9/", [this](setup::SetupState& state) {
    state.backup_settings = settings();
    // A port with no server behind it makes pg_dump fail to connect, so the error text comes from
    // the program itself.
    state.backup_settings.db_port = static_cast<std::uint16_t>(zizo::testing::free_port());
    state.backup_lock = lock_;
  });
  auto failed = post("/workstation/backups");
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body, StartsWith(R"({"error":"pg_dump: )"));
  // The pattern is a backslash, an n and the closing quote and brace: a line end as JSON would
  // write it at the end of the error.
  EXPECT_THAT(failed.body, Not(HasSubstr("\\n\"}"))) << "trimmed";
  EXPECT_TRUE(backup::list_backups(backups()).value().empty());
}

TEST_F(Maintenance, DisconnectWithTheCloudDown) {
  ASSERT_TRUE(db_->sql("insert into public.zizo_sync_state (key, value) values ('cloud_url', 'http://127.0.0.1:9')"));
  ASSERT_TRUE(keychain::secret_set("cloud_token", "station-token"));
  ASSERT_TRUE(platform::replace_file(dir_.path() / "role.txt", "serving"));
  auto page = server_->send(get("/workstation/disconnect", "text/html", cookie_));
  EXPECT_THAT(page.body, HasSubstr("Email of an administrator of Sunrise &amp; Co Lab"));
  EXPECT_THAT(page.body, HasSubstr("name=accept_loss"));

  // The space after the password makes it wrong, for a password is compared as typed. The next
  // form has spaces and capitals in the email and gets past this check, so the email is trimmed
  // and its case ignored.
  auto wrong = post("/workstation/disconnect", {{"email", "head@clinic.test"}, {"password", "right horse "}});
  EXPECT_THAT(wrong.body, HasSubstr("That is not the email and password of an administrator of Sunrise &amp; Co Lab."));
  auto no_box = post("/workstation/disconnect", {{"email", " HEAD@clinic.test "}, {"password", "right horse"}});
  EXPECT_THAT(no_box.body, HasSubstr("Tick the box to disconnect while work may not have been sent."));
  {
    // Held only to the end of this block, so the disconnect further down can take the lock for its
    // own backup.
    auto held = lock_.try_take();
    auto busy = post("/workstation/disconnect",
                     {{"email", "head@clinic.test"}, {"password", "right horse"}, {"accept_loss", "1"}});
    EXPECT_THAT(busy.body, HasSubstr("A backup is running. Try again in a minute."));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "reset.request"));

  zizo::testing::LogCapture log;
  auto done = post("/workstation/disconnect",
                   {{"email", "head@clinic.test"}, {"password", "right horse"}, {"accept_loss", "1"}});
  EXPECT_EQ(done.status, 200);
  EXPECT_THAT(done.body, HasSubstr("<title>Disconnected"));
  EXPECT_THAT(done.body, HasSubstr("Set this PC up again"));
  EXPECT_THAT(log.text(), HasSubstr("disconnect: the cloud was not told: cloud unreachable: "));
  EXPECT_EQ(platform::read_file(dir_.path() / "reset.request").value_or(""), "1");
  EXPECT_FALSE(fs::exists(dir_.path() / "role.txt"));
  // The token is overwritten with "-", not removed, so a reader of this secret finds a value after
  // a disconnect.
  EXPECT_EQ(keychain::secret_get("cloud_token").value(), std::optional<std::string>("-"));
  EXPECT_EQ(backup::list_backups(backups()).value().size(), 1u);
  // The stop follows the answer by the 200 ms of exit_delay, so the checks between the two must
  // stay quick; a slow step added above would make this fail.
  EXPECT_FALSE(stopper_->requested()) << "the stop comes a moment later";
  EXPECT_TRUE(zizo::testing::eventually([&] { return stopper_->requested(); }));
  EXPECT_FALSE(stopper_->failure()) << "an orderly stop: the process exits 0";
}

// Only an administrator of this PC's clinic disconnects it, revoked or not:
// clearing a PC's records is never open to whoever sits at a desk.
TEST_F(Maintenance, DisconnectAsksForAnAdministratorOfThisClinicEvenWhenRevoked) {
  auto other =
      db_->value("insert into public.organizations (name, slug) values ('Elsewhere', 'elsewhere') returning id");
  db_->account(other, "boss@other.test", "her horse");
  ASSERT_TRUE(db_->sql("insert into public.zizo_sync_state (key, value) values ('revoked', '1')"));
  auto page = server_->send(get("/workstation/disconnect", "text/html", cookie_));
  EXPECT_THAT(page.body, HasSubstr("Ostrel has already disconnected this PC from the clinic."));
  EXPECT_THAT(page.body, HasSubstr("Email of an administrator of Sunrise &amp; Co Lab"));
  EXPECT_THAT(page.body, HasSubstr("name=password"));

  const std::string not_admin = "That is not the email and password of an administrator of Sunrise &amp; Co Lab.";
  // An empty form, another clinic's administrator with the right password, and the right
  // administrator with a wrong one all get the same sentence, on a page with status 200.
  for (const auto& form : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {},
           {{"email", "boss@other.test"}, {"password", "her horse"}},
           {{"email", "head@clinic.test"}, {"password", "wrong horse"}},
       }) {
    auto refused = post("/workstation/disconnect", form);
    EXPECT_EQ(refused.status, 200);
    EXPECT_THAT(refused.body, HasSubstr(not_admin)) << form.size();
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "reset.request"));

  // No accept_loss here: once the PC is revoked, the box is not asked for.
  auto done = post("/workstation/disconnect", {{"email", "head@clinic.test"}, {"password", "right horse"}});
  EXPECT_THAT(done.body, HasSubstr("<title>Disconnected"));
  EXPECT_EQ(platform::read_file(dir_.path() / "reset.request").value_or(""), "1");
}

// The cloud is told with the PC's token; whatever it answers, the PC leaves.
TEST_F(Maintenance, DisconnectTellsTheCloud) {
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud cloud(runtime);
  ASSERT_TRUE(db_->sql("insert into public.zizo_sync_state (key, value) values ('cloud_url', '" + cloud.url() + "')"));
  struct ToldCase {
    std::uint16_t status;
    std::string body;
    std::string logged;  // empty: the cloud was told
  };
  // The message field wins over error_description when both are there, and a body that is not JSON
  // adds nothing after the status, hence the line end right after "500: ". A 200 whose body cannot
  // be read also counts as not told.
  const ToldCase cases[] = {
      {200, "{}", ""},
      {401, R"({"message":"This workstation was revoked","error_description":"no"})",
       "disconnect: the cloud was not told: cloud said 401: This workstation was revoked"},
      {503, R"({"error_description":"down for upkeep"})",
       "disconnect: the cloud was not told: cloud said 503: down for upkeep"},
      {500, "oops", "disconnect: the cloud was not told: cloud said 500: \n"},
      {200, "not json", "disconnect: the cloud was not told: cloud answer: "},
  };
  for (const auto& c : cases) {
    // Each disconnect leaves "-" as the token, so it is put back for the next round. The clinic,
    // account and desk need no such care: the running server leaves them in place, and the same
    // cookie and password work in each round.
    ASSERT_TRUE(keychain::secret_set("cloud_token", "station-token"));
    cloud.script("/sync/v1/unpair", {http::json_response(c.status, c.body)});
    zizo::testing::LogCapture log;
    auto done = post("/workstation/disconnect",
                     {{"email", "head@clinic.test"}, {"password", "right horse"}, {"accept_loss", "1"}});
    EXPECT_THAT(done.body, HasSubstr("<title>Disconnected")) << c.body;
    auto requests = cloud.requests();
    // One request even after a 503 or 500: the disconnect tells the cloud once and does not try
    // again.
    ASSERT_EQ(requests.size(), 1u) << c.body;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path(), "/sync/v1/unpair");
    EXPECT_EQ(requests[0].headers.get("authorization").value_or(""), "Workstation station-token");
    EXPECT_EQ(requests[0].body, "{}");
    if (c.logged.empty())
      EXPECT_THAT(log.text(), Not(HasSubstr("the cloud was not told"))) << c.body;
    else
      EXPECT_THAT(log.text(), HasSubstr(c.logged)) << c.body;
    EXPECT_EQ(keychain::secret_get("cloud_token").value(), std::optional<std::string>("-"));
  }
}

}  // namespace
}  // namespace zizo::workstation::pages_test
