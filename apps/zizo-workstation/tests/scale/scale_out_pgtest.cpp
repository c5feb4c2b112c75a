// Several cloud copies as an operator runs them, all from Debian's packages
// on loopback: one PostgreSQL, PgBouncer in transaction mode in front of it,
// two zizo-cloud copies through PgBouncer with their statements unprepared
// (reaching PostgreSQL directly only for their listener and their migration's
// lock), and HAProxy in front of both, setting x-forwarded-for from an address
// of its own that the copies trust. The balancer and the pooler run with the
// settings the README gives operators, the files of deploy/ as they are; the
// test adds only what names this machine's addresses, and a request log. Everything below goes
// through HAProxy. Where PgBouncer or HAProxy is not installed the program
// says so before its first test, and CTest reports it skipped.

#include "zizo/api/json/document.hpp"
#include "zizo/platform/child.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/cloud_process.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/program_needs.hpp"
#include "zizo/testing/realtime_rows.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/websocket_client.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/sync/clock.hpp"
#include "zizo/workstation/sync/role.hpp"
#include "zizo/workstation/sync/round.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zizo::workstation::scale_test {
namespace {

namespace fs = std::filesystem;
namespace http = server::http;
using testing::eventually;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kPgBouncer = "/usr/sbin/pgbouncer";
constexpr const char* kHaproxy = "/usr/sbin/haproxy";
// The balancer's own address towards the copies, the one they trust; clients
// reach it from 127.0.0.1.
constexpr std::string_view kBalancer = "127.0.0.3";
// The settings every site shares, as the README hands them to operators.
const fs::path kDeploy = fs::path(ZIZO_SOURCE_DIR) / "deploy";

const bool kNeedsThePrograms = testing::program_needs([]() -> std::expected<void, std::string> {
  for (const char* program : {kPgBouncer, kHaproxy})
    if (!fs::exists(program))
      return std::unexpected(std::string(program) + " is not installed (scripts/setup installs it)");
  return {};
});

// Joins the desk channel of `clinic`'s patients as `person`: answered, then
// the system frame that says the subscription holds.
void join_desk_channel(testing::WebsocketClient& channel, const std::string& clinic, const std::string& person) {
  channel.send(
      fmt::format(R"(["1","1","realtime:desk","phx_join",{{"config":{{"postgres_changes":[{{"table":"patients",)"
                  R"("filter":"organization_id=eq.{}"}}]}},"access_token":"{}"}}])",
                  clinic, person));
  ASSERT_THAT(channel.read().value_or(""), HasSubstr(R"("status":"ok")"));
  ASSERT_THAT(channel.read().value_or(""), HasSubstr(R"("system")"));
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A string member of a JSON reply, or a marker saying why there is none.
std::string member(const std::string& body, std::string_view name) {
  auto value = api::json::parse(body);
  if (!value) return "<not json: " + body + ">";
  const auto* found = value->find(name);
  const auto* text = found ? found->get_if<std::string>() : nullptr;
  return text ? *text : "<no " + std::string(name) + " in " + body + ">";
}

http::Request json_post(std::string target, std::string body, const std::string& bearer = {}) {
  auto request = testing::make("POST", std::move(target), std::move(body));
  request.headers.set("content-type", "application/json");
  if (!bearer.empty()) request.headers.set("authorization", "Bearer " + bearer);
  return request;
}

// A program of the test's, its output in a file, killed however the test
// ends. Run as the database account when the tests run as root: PgBouncer
// refuses root, as PostgreSQL does.
class Program {
 public:
  Program(std::vector<std::string> argv, const fs::path& log, bool as_database_account) {
    auto output = platform::AppendFile::open(log);
    if (!output) throw std::runtime_error(output.error());
    output_.emplace(std::move(*output));
    auto account = platform::database_account();
    if (as_database_account && account && *account) {
      auto& who = **account;
      std::vector<std::string> dropped{"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                                       "--regid=" + std::to_string(who.gid), "--clear-groups", "--pdeathsig=KILL"};
      argv.insert(argv.begin(), dropped.begin(), dropped.end());
    }
    auto child = platform::Child::spawn({.argv = std::move(argv), .env = {}, .output = &*output_});
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
  }
  bool running() { return !child_->try_wait(); }

 private:
  std::optional<platform::AppendFile> output_;
  std::optional<platform::Child> child_;
};

// Clients registering visits through the balancer, every answer kept: one
// about 20 times a second, or a few as fast as each is answered. A copy is
// killed only between two writes (`between`): a request the copy was
// answering dies with it, and no balancer can tell whether it was done.
class Writer {
 public:
  struct Answer {
    std::uint16_t status = 0;
    std::string body;
    std::string copy;  // the copy that answered, as the balancer names it
    std::int64_t row = 0;
    std::chrono::steady_clock::time_point sent;
    std::chrono::steady_clock::duration took{};
  };

  // While it lives, no write is under way and none starts.
  class Between {
   public:
    explicit Between(Writer& writer) : writer_(writer) {
      std::unique_lock hold(writer_.mutex_);
      writer_.paused_ = true;
      writer_.changed_.wait(hold, [&] { return writer_.in_flight_ == 0; });
    }
    Between(const Between&) = delete;
    Between& operator=(const Between&) = delete;
    ~Between() {
      {
        std::lock_guard hold(writer_.mutex_);
        writer_.paused_ = false;
      }
      writer_.changed_.notify_all();
    }

   private:
    Writer& writer_;
  };

  // `every`: the pause from one write's start to the next of each client;
  // nothing: none.
  explicit Writer(std::function<http::Response(std::int64_t)> write, int clients = 1,
                  std::optional<std::chrono::milliseconds> every = std::chrono::milliseconds(50))
      : write_(std::move(write)), every_(every) {
    for (int i = 0; i < clients; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Writer() { stop(); }

  void stop() {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  Between between() { return Between(*this); }
  std::vector<Answer> answers() const {
    std::lock_guard hold(answers_mutex_);
    return answers_;
  }
  std::size_t answered() const {
    std::lock_guard hold(answers_mutex_);
    return answers_.size();
  }
  // Writes `copy` answered with success from the `from`th answer on.
  long served_by(std::string_view copy, std::size_t from) const {
    std::lock_guard hold(answers_mutex_);
    return std::count_if(answers_.begin() + static_cast<long>(std::min(from, answers_.size())), answers_.end(),
                         [&](const Answer& a) { return a.copy == copy && a.status / 100 == 2; });
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      std::int64_t row = 0;
      {
        std::unique_lock hold(mutex_);
        changed_.wait(hold, [&] { return stopping_ || !paused_; });
        if (stopping_) return;
        ++in_flight_;
        row = ++rows_;
      }
      auto sent = std::chrono::steady_clock::now();
      auto answer = write_(row);
      {
        std::lock_guard keep(answers_mutex_);
        answers_.push_back({answer.status, answer.body, std::string(answer.headers.get("x-copy").value_or("")), row,
                            sent, std::chrono::steady_clock::now() - sent});
      }
      {
        std::lock_guard hold(mutex_);
        --in_flight_;
      }
      changed_.notify_all();
      if (every_) {
        next = std::max(next + *every_, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
      }
    }
  }

  std::function<http::Response(std::int64_t)> write_;
  std::optional<std::chrono::milliseconds> every_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool stopping_ = false;
  int in_flight_ = 0;
  std::int64_t rows_ = 0;
  mutable std::mutex answers_mutex_;
  std::vector<Answer> answers_;
  std::vector<std::thread> threads_;
};

// The failed answers among `answers`, one line each.
std::vector<std::string> failures(const std::vector<Writer::Answer>& answers) {
  std::vector<std::string> failed;
  for (const auto& a : answers)
    if (a.status / 100 != 2) failed.push_back(fmt::format("row {}: {} from {}: {}", a.row, a.status, a.copy, a.body));
  return failed;
}

// The columns of a server's row in HAProxy's statistics (CSV), by their names.
std::map<std::string, std::string> haproxy_server_row(const std::string& csv, std::string_view backend,
                                                      std::string_view server) {
  auto split = [](std::string_view line) {
    std::vector<std::string> cells;
    for (std::size_t start = 0;;) {
      auto comma = line.find(',', start);
      cells.emplace_back(line.substr(start, comma - start));
      if (comma == std::string_view::npos) return cells;
      start = comma + 1;
    }
  };
  std::istringstream lines(csv);
  std::string line;
  std::vector<std::string> names;
  std::map<std::string, std::string> row;
  while (std::getline(lines, line)) {
    if (line.starts_with("# ")) {
      names = split(std::string_view(line).substr(2));
      continue;
    }
    auto cells = split(line);
    if (cells.size() < 2 || cells[0] != backend || cells[1] != server) continue;
    for (std::size_t i = 0; i < std::min(names.size(), cells.size()); ++i) row[names[i]] = cells[i];
    // "* " marks a check under way; the status is the last one's.
    if (row["check_status"].starts_with("* ")) row["check_status"].erase(0, 2);
  }
  return row;
}

// PgBouncer on `port` in front of PostgreSQL on `postgres_port`, with the
// shared settings of deploy/ as the README gives them, its files in `dir`;
// answering once this returns.
void run_pgbouncer(const fs::path& dir, int postgres_port, int port, std::optional<Program>& pgbouncer) {
  fs::create_directories(dir);
  write_file(dir / "users.txt", "\"postgres\" \"\"\n\"zizo_api\" \"\"\n");
  // The shared settings beside the site's own file, where the pooler's account may read them.
  ASSERT_TRUE(fs::copy_file(kDeploy / "pgbouncer.ini", dir / "ostrel.ini", fs::copy_options::overwrite_existing));
  write_file(dir / "pgbouncer.ini",
             fmt::format(R"([databases]
* = host=127.0.0.1 port={}

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = {}
unix_socket_dir =
auth_type = trust
auth_file = {}
%include {}
)",
                         postgres_port, port, (dir / "users.txt").string(), (dir / "ostrel.ini").string()));
  if (auto account = platform::database_account(); account && *account) {
    ASSERT_TRUE(platform::give_to(dir, **account));
  }
  pgbouncer.emplace(std::vector<std::string>{kPgBouncer, (dir / "pgbouncer.ini").string()}, dir / "pgbouncer.log",
                    true);
  ASSERT_TRUE(eventually(
      [&] { return testing::accepts_connections(static_cast<std::uint16_t>(port)) || !pgbouncer->running(); }));
  ASSERT_TRUE(pgbouncer->running()) << platform::read_file(dir / "pgbouncer.log").value_or("");
}

// A copy as an operator runs it behind a pooler on `pooler_port`; `log`
// names its output files.
testing::CloudOptions copy_behind(const fs::path& folder, const std::string& database, int pooler_port,
                                  const std::string& name, const std::string& log = {}, std::uint16_t port = 0) {
  return testing::CloudOptions{
      .program = ZIZO_CLOUD_BIN,
      .data = folder / name,
      .name = log.empty() ? name : log,
      .secrets = folder / "secrets.json",
      .port = port,
      .env = {{"OSTREL_CLOUD_DATABASE_URL",
               fmt::format("host=127.0.0.1 port={} user=postgres dbname={}", pooler_port, database)},
              {"OSTREL_CLOUD_DIRECT_DATABASE_URL", testing::cluster().tcp_conninfo(database)},
              {"OSTREL_CLOUD_DB_PREPARED", "off"},
              {"OSTREL_CLOUD_TRUSTED_PROXIES", std::string(kBalancer)}},
  };
}

// The database a test's copies share: the pooler drops the time zone a
// connection asks for, so the database's own is the one every session gets.
std::string shared_database(std::string_view prefix) {
  auto& cluster = testing::cluster();
  auto database = cluster.create_database(prefix).value();
  auto admin = server::db::Pool::open(cluster.conninfo(database), {.max_connections = 1}).value();
  auto altered = admin->acquire().value()->query(fmt::format("alter database \"{}\" set timezone = 'UTC'", database));
  EXPECT_TRUE(altered) << altered.error().message;
  return database;
}

class ScaleOut : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<testing::TempDir>("zizo-scale", 0755);
    auto& cluster = testing::cluster();
    database_ = shared_database("scale");
    admin_ = server::db::Pool::open(cluster.conninfo(database_), {.max_connections = 2}).value();
    // 300 sockets and their clients' own descriptors: more than a default soft limit.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    start_pgbouncer(cluster.port());
    for (auto* copy : {&one_, &two_}) {
      *copy = std::make_unique<testing::CloudProcess>(copy_options(copy == &one_ ? "one" : "two"));
      ASSERT_TRUE((*copy)->healthy()) << (*copy)->process().errors();
    }
    ASSERT_NO_FATAL_FAILURE(start_haproxy());
    // Both copies in service: answers through the balancer come from each in turn.
    ASSERT_TRUE(eventually([&] {
      return send(testing::make("GET", "/health")).status == 200 && send(testing::make("GET", "/health")).status == 200;
    })) << platform::read_file(folder_->path() / "haproxy" / "haproxy.log").value_or("");
  }

  // A copy as an operator runs it behind the pooler and the balancer; `log`
  // names its output files (a copy started again writes new ones).
  testing::CloudOptions copy_options(const std::string& name, const std::string& log = {}, std::uint16_t port = 0) {
    return copy_behind(folder_->path(), database_, pgbouncer_port_, name, log, port);
  }

  void start_pgbouncer(int postgres_port) {
    pgbouncer_port_ = testing::free_port();
    ASSERT_NO_FATAL_FAILURE(run_pgbouncer(folder_->path() / "pgbouncer", postgres_port, pgbouncer_port_, pgbouncer_));
  }

  // `more`: copies beyond the fixture's two, by name and port.
  void start_haproxy(const std::vector<std::pair<std::string, std::uint16_t>>& more = {}) {
    auto dir = folder_->path() / "haproxy";
    fs::create_directories(dir);
    haproxy_port_ = testing::free_port();
    haproxy_stats_port_ = testing::free_port();
    std::string servers;
    for (const auto& [name, port] : more)
      servers += fmt::format("  server {} 127.0.0.1:{} source {}\n", name, port, kBalancer);
    // The site's part: its address and its copies. Each answer names the copy
    // that gave it, for the test to see both at work; the statistics show
    // what the balancer's checks found, and its log what each client was
    // answered, after how many tries.
    write_file(dir / "site.cfg", fmt::format(R"(global
  log stderr format raw local0

frontend cloud
  bind 127.0.0.1:{}
  log global
  option httplog
  default_backend copies

frontend stats
  bind 127.0.0.1:{}
  stats enable
  stats uri /stats

backend copies
  http-response set-header x-copy %[srv_name]
  server one 127.0.0.1:{} source {}
  server two 127.0.0.1:{} source {}
{})",
                                             haproxy_port_, haproxy_stats_port_, one_->port(), kBalancer, two_->port(),
                                             kBalancer, servers));
    haproxy_.emplace(std::vector<std::string>{kHaproxy, "-db", "-f", (kDeploy / "haproxy.cfg").string(), "-f",
                                              (dir / "site.cfg").string()},
                     dir / "haproxy.log", false);
    ASSERT_TRUE(eventually([&] {
      return !haproxy_->running() || testing::accepts_connections(static_cast<std::uint16_t>(haproxy_port_));
    }));
    ASSERT_TRUE(haproxy_->running()) << platform::read_file(dir / "haproxy.log").value_or("");
  }

  // What the balancer's log says it answered the clients: the status of each
  // request and how many times it was sent again.
  struct Passed {
    std::map<int, int> statuses;
    int retried = 0;
    std::string failed;  // the lines of answers that were not a success
  };
  Passed balancer_answers() {
    Passed passed;
    std::istringstream lines(platform::read_file(folder_->path() / "haproxy" / "haproxy.log").value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
      // client [date] cloud copies/server timers status bytes - - state conns/.../retries queues "request"
      std::istringstream words(line);
      std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
      if (word.size() < 12 || word[2] != "cloud") continue;
      const int status = std::atoi(word[5].c_str());
      ++passed.statuses[status];
      if (status / 100 != 2) passed.failed += line + "\n";
      auto retries = word[10].substr(word[10].rfind('/') + 1);
      if (std::atoi(retries.c_str() + (retries.starts_with('+') ? 1 : 0)) > 0) ++passed.retried;
    }
    return passed;
  }

  // What the balancer's checks last found of a copy ("UP", "DOWN", "UP 1/2"
  // on the way down...).
  std::string balancer_status(std::string_view copy) {
    auto stats = testing::LoopbackClient(static_cast<std::uint16_t>(haproxy_stats_port_))
                     .send(testing::make("GET", "/stats;csv"));
    return haproxy_server_row(stats.body, "copies", copy)["status"];
  }

  // One request through the balancer, on a connection of its own.
  http::Response send(const http::Request& request) {
    return testing::LoopbackClient(static_cast<std::uint16_t>(haproxy_port_)).send(request);
  }
  testing::WebsocketClient websocket(const std::string& target) {
    return testing::WebsocketClient(static_cast<std::uint16_t>(haproxy_port_), target);
  }

  // A new clinic made through the balancer: its id and its administrator's token.
  std::pair<std::string, std::string> new_clinic(const std::string& slug) {
    auto made =
        send(json_post("/auth/v1/workspace",
                       fmt::format(R"({{"organization":{{"name":"Lab","slug":"{}"}},)"
                                   R"("admin":{{"full_name":"A B","email":"admin@{}.ng","password":"long-enough"}}}})",
                                   slug, slug)));
    EXPECT_EQ(made.status, 200) << made.body;
    auto clinic = testing::realtime_value(*admin_, "select id::text from public.organizations where slug = $1", slug);
    return {clinic, member(made.body, "access_token")};
  }

  // A visit registered through the gateway, as a stock client writes one.
  http::Response register_visit(const std::string& clinic, const std::string& token, std::int64_t id) {
    auto request = json_post("/rest/v1/patients",
                             fmt::format(R"({{"id":{},"organization_id":"{}","slip_number":"S-{}","first_name":"Ada",)"
                                         R"("surname":"Obi","age":"30","sex":"F","phone":"08030000000"}})",
                                         id, clinic, id),
                             token);
    request.headers.set("prefer", "return=minimal");
    return send(request);
  }

  // How many of the rows the successful answers name are there.
  std::string rows_of(const std::string& clinic, const std::vector<Writer::Answer>& answers, std::int64_t first) {
    std::string ids;
    for (const auto& a : answers)
      if (a.status / 100 == 2) ids += (ids.empty() ? "" : ",") + std::to_string(first + a.row);
    return testing::realtime_value(
        *admin_,
        "select count(*)::text from public.patients where organization_id = $1::uuid and id = any($2::bigint[])",
        clinic, "{" + ids + "}");
  }

  // A token as the copies' authentication service signs it.
  std::string token(const std::string& user) {
    auto secrets = api::json::parse(platform::read_file(folder_->path() / "secrets.json").value()).value();
    api::json::Object claims{{"role", "authenticated"}, {"sub", user}, {"exp", server::tokens::unix_now() + 600}};
    return server::tokens::sign_jwt(*secrets.find("signing_key")->get_if<std::string>(), claims).value();
  }

  std::unique_ptr<testing::TempDir> folder_;
  std::string database_;
  std::shared_ptr<server::db::Pool> admin_;
  int pgbouncer_port_ = 0;
  int haproxy_port_ = 0;
  int haproxy_stats_port_ = 0;
  std::optional<Program> pgbouncer_;
  std::unique_ptr<testing::CloudProcess> one_;
  std::unique_ptr<testing::CloudProcess> two_;
  std::optional<Program> haproxy_;
};

TEST_F(ScaleOut, TwoCopiesBehindABalancerAndAPoolerServeAsOne) {
  // A clinic's workspace, and its session refreshed twice: the balancer takes
  // turns, so one of the two is answered by the copy that did not sign in.
  auto workspace = send(json_post("/auth/v1/workspace",
                                  R"({"organization":{"name":"Scale Lab","slug":"scale-lab"},)"
                                  R"("admin":{"full_name":"A B","email":"admin@scale.ng","password":"long-enough"}})"));
  ASSERT_EQ(workspace.status, 200) << workspace.body;
  auto admin = member(workspace.body, "access_token");
  auto refresh = member(workspace.body, "refresh_token");
  for (int turn = 0; turn < 2; ++turn) {
    auto renewed =
        send(json_post("/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":")" + refresh + "\"}"));
    ASSERT_EQ(renewed.status, 200) << turn << renewed.body;
    refresh = member(renewed.body, "refresh_token");
  }

  // A workstation paired through the balancer.
  auto paired = send(json_post("/sync/v1/pair", R"({"name":"PC"})", admin));
  ASSERT_EQ(paired.status, 200) << paired.body;
  const auto clinic = member(paired.body, "organization_id");
  auto pc = testing::migrated_db("scale-pc").value();
  auto pc_folder = folder_->path() / "pc";
  fs::create_directories(pc_folder);
  ::setenv("OSTREL_WORKSTATION_DATA", pc_folder.c_str(), 1);
  ::setenv("OSTREL_WORKSTATION_SECRETS", (pc_folder / "secrets.json").c_str(), 1);
  ASSERT_TRUE(keychain::secret_set("cloud_token", member(paired.body, "token")));
  ASSERT_TRUE(keychain::secret_set("tls_ca_key", serve::new_ca_secret().value()));
  ASSERT_TRUE(sync::sync_state_set(*pc.admin, "cloud_url", fmt::format("http://127.0.0.1:{}/", haproxy_port_)));
  ASSERT_TRUE(sync::sync_state_set(*pc.admin, "organization_id", clinic));
  serve::SyncStatus status;
  auto role = sync::RoleSignal::make({});
  const auto clock = sync::SyncClock::real();
  auto rounds = [&] {
    for (int i = 0; i < 20; ++i) {
      auto outcome = sync::run_round(*pc.admin, status, role, clock);
      if (!outcome.more) return outcome.more.error().text();
      if (!*outcome.more) return std::string("done");
    }
    return std::string("more after 20 rounds");
  };
  ASSERT_EQ(rounds(), "done");

  // 300 sockets from one address, as the desks of a large clinic behind one
  // router hold them: a change feed and a channel each for 150 desks of 10
  // people. Every one of them hears the workstation's next patient, so one
  // on each copy hears what a push through the other wrote.
  std::vector<std::string> people;
  for (int i = 0; i < 10; ++i) people.push_back(token(testing::insert_user(*admin_, clinic)));
  std::vector<testing::WebsocketClient> feeds;
  std::vector<testing::WebsocketClient> channels;
  // As a desk does, each says it is there now and then: a socket silent for
  // 90 seconds is one the server lets go.
  auto keep_alive = [&] {
    for (auto& feed : feeds) feed.send("alive");
    for (auto& channel : channels) channel.send(R"([null,"h","phoenix","heartbeat",{}])");
  };
  for (int desk = 0; desk < 150; ++desk) {
    const auto& person = people[desk % people.size()];
    feeds.push_back(websocket("/api/v1/changes?token=" + person));
    ASSERT_EQ(feeds.back().read(), "ready") << desk;
    channels.push_back(websocket("/realtime/v1/websocket?vsn=2.0.0"));
    ASSERT_NO_FATAL_FAILURE(join_desk_channel(channels.back(), clinic, person)) << desk;
    if (desk % 25 == 24) keep_alive();
  }
  ASSERT_TRUE(eventually([&] {
    auto listening = testing::listeners(*admin_);
    return std::count(listening.begin(), listening.end(), ',') == 1;
  })) << "each copy listens, directly";

  // Its id from the PC's own blocks, as a desk of the PC takes one.
  auto taken = pc.admin->acquire().value()->query("select public.zizo_take_ids('patients', 1)::text");
  ASSERT_TRUE(taken) << taken.error().message;
  const std::string patient(taken->row(0).text(0));
  auto made = pc.admin->acquire().value()->query(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " net_amount, total_amount, paid_amount, payment_status)"
      " values ($2::bigint, $1::uuid, 'S-' || $2, 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid')",
      server::db::uuid(clinic), patient);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(rounds(), "done");
  // The first frame of each that names patients; heartbeat replies and other
  // tables the round touched may come before it.
  auto first_of = [](testing::WebsocketClient& client, std::string_view wanted) {
    for (int frame = 0; frame < 50; ++frame) {
      auto text = client.read();
      if (!text) return std::string("<ended>");
      if (text->find(wanted) != std::string::npos) return *text;
    }
    return std::string("<not among the first 50 frames>");
  };
  for (std::size_t desk = 0; desk < feeds.size(); ++desk) {
    EXPECT_EQ(first_of(feeds[desk], "patients"), "patients") << desk;
    auto event = first_of(channels[desk], "postgres_changes");
    EXPECT_THAT(event, StartsWith(R"(["1",null,"realtime:desk","postgres_changes")")) << desk;
    EXPECT_THAT(event, HasSubstr(R"("id":")" + patient + R"(")")) << desk;
  }
  EXPECT_EQ(testing::realtime_value(*admin_, "select count(*)::text from public.patients where id = " + patient), "1");
}

// A copy killed and started again, three times, while eight clients write
// through the balancer as fast as they are answered, and each time over a
// record of its scripts that an earlier version left, as a new version's
// first start finds it: the balancer sends the writes meant for it to the
// other copy while it is down; its start applies every script beside the
// other copy's writes, changes nothing that is already as the scripts make
// it and takes no lock those writes wait on; and it is back in turn each
// time. Every write succeeds.
TEST_F(ScaleOut, ACopyKilledAndStartedAgainCostsTheWritersNothing) {
  auto [clinic, token] = new_clinic("restart-lab");
  constexpr std::int64_t kFirst = 43000000;
  Writer writer([&](std::int64_t row) { return register_visit(clinic, token, kFirst + row); }, 8, std::nullopt);
  ASSERT_TRUE(eventually([&] { return writer.served_by("one", 0) >= 3 && writer.served_by("two", 0) >= 3; }))
      << ::testing::PrintToString(failures(writer.answers()));
  const auto began = std::chrono::steady_clock::now();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto between = writer.between();
      one_->process().signal(SIGKILL);
      ASSERT_TRUE(one_->process().wait(std::chrono::seconds(30)));
    }
    // Down until the balancer's checks find it gone, as a supervisor starts
    // a process again after a pause.
    ASSERT_TRUE(eventually([&] { return balancer_status("one") == "DOWN"; }));
    auto stale = admin_->acquire().value()->query(
        "update public.zizo_start_scripts set scripts_sha256 = 'the scripts of an earlier version'");
    ASSERT_TRUE(stale) << stale.error().message;
    auto since = writer.answered();
    one_ = std::make_unique<testing::CloudProcess>(copy_options("one", fmt::format("one-{}", round), one_->port()));
    ASSERT_TRUE(one_->healthy()) << one_->process().errors();
    EXPECT_THAT(one_->process().output(), HasSubstr("start: sync.sql took ")) << "the start applied its scripts";
    ASSERT_TRUE(eventually([&] { return writer.served_by("one", since) >= 3; })) << "the copy is not back in turn";
  }
  writer.stop();
  auto answers = writer.answers();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_THAT(failures(answers), ::testing::IsEmpty())
      << "of " << answers.size() << " writes, " << static_cast<long>(answers.size() / seconds) << " a second";
  EXPECT_EQ(rows_of(clinic, answers, kFirst), std::to_string(answers.size()));
}

// Writes through the shipped balancer while copies cannot take them: one
// whose start waits (the balancer started again meanwhile, as a deploy or a
// host's restart does, so that it takes every copy for up until its first
// check says otherwise), one at its connection cap throughout, then two
// copies stopped together while the first serves. Each answers 503 before
// acting on a request, or refuses the connection, and the balancer sends the
// request to another copy: no client is answered 503, by a copy or by the
// balancer itself (its log says what each client was answered, and that
// some requests were sent again), and every write acknowledged is kept. The
// starting copy comes back in turn once its start ends.
TEST_F(ScaleOut, NoWriteIsAnswered503WhileACopyServes) {
  auto [clinic, admin] = new_clinic("slow-start-lab");
  constexpr std::int64_t kFirst = 45000000;
  // A third copy, whose every connection its own clients' subscribed sockets hold.
  constexpr int kCap = 4;
  auto options = copy_options("full");
  options.env.emplace_back("OSTREL_CLOUD_MAX_CONNECTIONS", std::to_string(kCap));
  auto full = std::make_unique<testing::CloudProcess>(std::move(options));
  ASSERT_TRUE(full->healthy()) << full->process().errors();
  const auto person = token(testing::insert_user(*admin_, clinic));
  std::vector<testing::WebsocketClient> held;
  for (int socket = 0; socket < kCap; ++socket) {
    held.emplace_back(full->port(), "/realtime/v1/websocket?vsn=2.0.0");
    ASSERT_NO_FATAL_FAILURE(join_desk_channel(held.back(), clinic, person)) << socket;
  }

  // The second copy started again as a new version adding an index finds its
  // table, the build waiting for a write under way.
  two_->process().signal(SIGKILL);
  ASSERT_TRUE(two_->process().wait(std::chrono::seconds(30)));
  ASSERT_TRUE(admin_->acquire().value()->exec_script("drop index public.zizo_sync_log_org_pos"));
  auto write_under_way = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(write_under_way) << write_under_way.error().message;
  ASSERT_TRUE(write_under_way->exec_script(
      "begin; insert into public.zizo_sync_log (table_name, key) values ('patients', '{\"id\": 0}')"));
  two_ = std::make_unique<testing::CloudProcess>(copy_options("two", "two-slow", two_->port()));
  ASSERT_TRUE(two_->starting_says("starting: building an index")) << two_->process().errors();

  haproxy_.reset();
  ASSERT_NO_FATAL_FAILURE(start_haproxy({{"full", full->port()}}));
  Writer writer([&](std::int64_t row) { return register_visit(clinic, admin, kFirst + row); }, 4, std::nullopt);
  ASSERT_TRUE(eventually([&] { return balancer_status("two") == "DOWN" && writer.served_by("one", 0) >= 50; }));
  ASSERT_TRUE(write_under_way->exec_script("commit"));
  ASSERT_TRUE(two_->healthy()) << two_->process().errors();
  auto since = writer.answered();
  ASSERT_TRUE(eventually([&] { return writer.served_by("two", since) >= 3; })) << "the copy is not back in turn";

  // Two copies stop together, the first serving on.
  for (auto* stopping : {two_.get(), full.get()}) stopping->process().signal(SIGTERM);
  for (auto* stopping : {two_.get(), full.get()}) EXPECT_EQ(stopping->process().wait(std::chrono::seconds(30)), 0);
  since = writer.answered();
  ASSERT_TRUE(eventually([&] { return writer.served_by("one", since) >= 50; }));
  writer.stop();

  auto answers = writer.answers();
  auto passed = balancer_answers();
  EXPECT_THAT(failures(answers), ::testing::IsEmpty()) << "of " << answers.size() << " writes\n" << passed.failed;
  EXPECT_EQ(rows_of(clinic, answers, kFirst), std::to_string(answers.size()));
  std::cout << "[ balancer ] " << answers.size() << " writes, " << passed.retried << " of them sent again\n";
  EXPECT_EQ(passed.statuses[503], 0) << "of " << answers.size() << " writes";
  EXPECT_GT(passed.retried, 0) << "no copy answered 503 or refused a connection: the test tried nothing";
}

// PostgreSQL restarted under the copies while a client writes: the writes
// that come while it is down may fail, and from a moment after it is back
// every one is answered at once and succeeds, rather than waiting or failing
// for as long as the pooler waits to log in again.
TEST_F(ScaleOut, WritesSucceedAgainAMomentAfterTheDatabaseIsBack) {
  auto [clinic, token] = new_clinic("db-restart-lab");
  constexpr std::int64_t kFirst = 44000000;
  Writer writer([&](std::int64_t row) { return register_visit(clinic, token, kFirst + row); });
  ASSERT_TRUE(eventually([&] { return writer.served_by("one", 0) + writer.served_by("two", 0) >= 10; }));
  auto restarted = testing::cluster().restart();
  ASSERT_TRUE(restarted) << restarted.error();
  // The pooler tries the database again within a second of a failed login;
  // a write it held meanwhile may take as long again.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto answered_later = [&] {
    std::vector<Writer::Answer> later;
    for (auto& answer : writer.answers())
      if (answer.sent + answer.took > settled) later.push_back(std::move(answer));
    return later;
  };
  ASSERT_TRUE(eventually([&] { return answered_later().size() >= 40; }));
  writer.stop();
  auto later = answered_later();
  std::vector<std::string> slow;
  for (const auto& answer : later)
    if (answer.took > std::chrono::seconds(3))
      slow.push_back(fmt::format("row {}: {} ms", answer.row,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(answer.took).count()));
  EXPECT_THAT(failures(later), ::testing::IsEmpty()) << "of the writes answered 2 s after it was back";
  EXPECT_THAT(slow, ::testing::IsEmpty()) << "of the writes answered 2 s after it was back";
  auto answers = writer.answers();
  auto succeeded = std::count_if(answers.begin(), answers.end(), [](const auto& a) { return a.status / 100 == 2; });
  EXPECT_EQ(rows_of(clinic, answers, kFirst), std::to_string(succeeded));
}

// A copy whose every connection a subscribed socket holds refuses a new one at
// once and still answers its health check: its balancer keeps it in service
// and passes the refusal on, instead of waiting on it and then marking it down.
TEST_F(ScaleOut, AFullCopyRefusesAtOnceAndAnswersItsHealthCheck) {
  constexpr int kCap = 4;
  auto options = copy_options("full");
  options.env.emplace_back("OSTREL_CLOUD_MAX_CONNECTIONS", std::to_string(kCap));
  testing::CloudProcess full(std::move(options));
  ASSERT_TRUE(full.healthy()) << full.process().errors();

  const auto clinic = testing::insert_clinic(*admin_);
  const auto person = token(testing::insert_user(*admin_, clinic));
  std::vector<testing::WebsocketClient> held;
  for (int socket = 0; socket < kCap; ++socket) {
    held.emplace_back(full.port(), "/realtime/v1/websocket?vsn=2.0.0");
    ASSERT_NO_FATAL_FAILURE(join_desk_channel(held.back(), clinic, person)) << socket;
  }

  // A balancer of its own in front of the full copy, checking it often and
  // waiting on it no longer than a client would.
  auto dir = folder_->path() / "haproxy-full";
  fs::create_directories(dir);
  const auto port = static_cast<std::uint16_t>(testing::free_port());
  const auto stats_port = static_cast<std::uint16_t>(testing::free_port());
  write_file(dir / "haproxy.cfg", fmt::format(R"(global
  maxconn 200

defaults
  mode http
  option forwardfor
  timeout connect 5s
  timeout client 30s
  timeout server 5s
  timeout check 5s

frontend stats
  bind 127.0.0.1:{}
  stats enable
  stats uri /stats

frontend cloud
  bind 127.0.0.1:{}
  default_backend copies

backend copies
  option httpchk GET /health
  server full 127.0.0.1:{} source {} check inter 500ms fall 1 rise 1
)",
                                              stats_port, port, full.port(), kBalancer));
  Program balancer({kHaproxy, "-db", "-f", (dir / "haproxy.cfg").string()}, dir / "haproxy.log", false);
  auto checked = [&] {
    return haproxy_server_row(testing::LoopbackClient(stats_port).send(testing::make("GET", "/stats;csv")).body,
                              "copies", "full");
  };
  // Every check the balancer made found the copy full.
  std::map<std::string, std::string> row;
  ASSERT_TRUE(eventually([&] {
    if (!balancer.running() || !testing::accepts_connections(stats_port)) return false;
    row = checked();
    return row["check_status"] == "L7OK" || row["status"] == "DOWN";
  })) << platform::read_file(dir / "haproxy.log").value_or("");
  EXPECT_EQ(row["status"], "UP");
  EXPECT_EQ(row["check_status"], "L7OK") << "the health check is answered at the cap";
  EXPECT_EQ(row["chkfail"], "0");

  for (std::string path : {"/auth/v1/settings", "/health"}) {
    const auto asked = std::chrono::steady_clock::now();
    auto through = testing::LoopbackClient(port).send(testing::make("GET", path));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << path;
    if (path == "/health") {
      EXPECT_EQ(through.status, 200) << through.body;
    } else {
      EXPECT_EQ(through.status, 503) << through.body;
      EXPECT_EQ(through.body, "Too many connections.") << "the copy's own answer, passed on";
    }
  }
  for (auto& socket : held) {
    socket.send(R"([null,"h","phoenix","heartbeat",{}])");
    EXPECT_THAT(socket.read().value_or("<ended>"), HasSubstr("phx_reply")) << "the subscribed sockets stay";
  }
  EXPECT_EQ(checked()["chkfail"], "0") << "nor has a check failed since";
}

// A copy started while its pooler is not up yet waits for it, telling its
// health check so, and serves once the pooler is up.
TEST(ScaleOutStart, ACopyStartedBeforeItsPoolerServesOnceThePoolerIsUp) {
  testing::TempDir folder("zizo-scale-pooler", 0755);
  const auto database = shared_database("pooler");
  const int pooler_port = testing::free_port();
  testing::CloudProcess copy(copy_behind(folder.path(), database, pooler_port, "one"));
  http::Response health;
  auto ended = [&] { return copy.process().wait(std::chrono::milliseconds(0)).has_value(); };
  ASSERT_TRUE(eventually([&] {
    if (ended()) return true;
    if (!testing::accepts_connections(copy.port())) return false;
    health = testing::http_get(copy.port(), "/health");
    return health.status == 503 && health.body.find("does not answer yet") != std::string::npos;
  }));
  ASSERT_FALSE(ended()) << copy.process().errors();

  std::optional<Program> pgbouncer;
  ASSERT_NO_FATAL_FAILURE(
      run_pgbouncer(folder.path() / "pgbouncer", testing::cluster().port(), pooler_port, pgbouncer));
  ASSERT_TRUE(copy.healthy()) << copy.process().errors();
  auto settings = copy.send(testing::make("GET", "/auth/v1/settings"));
  EXPECT_EQ(settings.status, 200) << settings.body;
}

// A copy whose database is down behind its pooler: the pooler holds the
// copy's first connection in its queue, answering nothing, until a time limit
// of its own. The copy says what it waits for, to its health check and in its
// log, while that connection is still held, not only once it failed.
TEST(ScaleOutStart, ACopyWhoseDatabaseIsDownBehindItsPoolerSaysWhatItWaitsFor) {
  testing::TempDir folder("zizo-scale-down", 0755);
  const auto database = shared_database("down");
  const int nobody = testing::free_port();
  const int pooler_port = testing::free_port();
  std::optional<Program> pgbouncer;
  ASSERT_NO_FATAL_FAILURE(run_pgbouncer(folder.path() / "pgbouncer", nobody, pooler_port, pgbouncer));
  testing::CloudProcess copy(copy_behind(folder.path(), database, pooler_port, "one"));
  ASSERT_TRUE(copy.starting_says("starting: the database does not answer yet")) << copy.process().errors();
  auto log = copy.process().output();
  EXPECT_THAT(log, HasSubstr("start: the database's first connection has not come back after "));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("start: the database's first connection failed")))
      << "told only once the pooler let go of the connection";
}

}  // namespace

}  // namespace zizo::workstation::scale_test
