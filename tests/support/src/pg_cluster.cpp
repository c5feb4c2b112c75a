#include "zizo/testing/pg_cluster.hpp"

#include "zizo/testing/leftovers.hpp"

#include "zizo/platform/process.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/server/text.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>

namespace zizo::testing {
namespace {

std::expected<platform::Outcome, std::string> run_as_db(std::vector<std::string> argv) {
  auto account = platform::database_account();
  if (!account) return std::unexpected(account.error());
  platform::Command command{.argv = std::move(argv), .as = *account};
  command.env.push_back({"LC_ALL", "C.UTF-8"});
  return platform::run(command);
}

std::expected<void, std::string> must(std::expected<platform::Outcome, std::string> outcome, std::string_view what) {
  if (!outcome) return std::unexpected(std::string(what) + ": " + outcome.error());
  if (!outcome->ok()) return std::unexpected(std::string(what) + " failed: " + outcome->output);
  return {};
}

}  // namespace

std::filesystem::path postgres_bin_dir() {
  std::filesystem::path debian = "/usr/lib/postgresql/15/bin";
  if (std::filesystem::exists(debian / "initdb")) return debian;
  auto found = platform::run({.argv = {"/usr/bin/pg_config", "--bindir"}});
  if (found && found->ok()) {
    std::string dir = found->output;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
    return dir;
  }
  return debian;
}

// Whether nothing listens on or holds `port` on any address right now.
static bool bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// A port handed out is free only until the program under test binds it, seconds
// later; another test program probing meanwhile would find it free too. So each
// port handed out is claimed by a lock on a file named after it, held by this
// process (released at its exit, even a crash) until enough later ports were
// handed out that the program has long bound it or ended. Returns false where
// another process, or this one, holds the port's claim.
static bool claim(int port) {
  static std::deque<int> held;
  constexpr std::size_t kHeld = 64;
  const char* folder = "/tmp/zizo-test-ports";
  if (::mkdir(folder, 0777) == 0) ::chmod(folder, 0777);
  std::string path = std::string(folder) + "/" + std::to_string(port);
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no claims possible here: the probe alone decides
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  held.push_back(fd);
  if (held.size() > kHeld) {
    ::close(held.front());
    held.pop_front();
  }
  return true;
}

// A port below the kernel's ephemeral range (32768 and up): one taken from that
// range is free only until the next outgoing connection of any test on the
// machine happens to be given it as its own end, before the program under test
// binds it. Picked at random, so test programs running at once seldom meet.
int free_port() {
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int tries = 0; tries < 1000; ++tries) {
    std::lock_guard lock(mutex);
    int port = pick(random);
    if (bindable(port) && claim(port)) return port;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::expected<std::unique_ptr<PgCluster>, std::string> PgCluster::start() {
  std::unique_ptr<PgCluster> c(new PgCluster());
  c->bin_dir_ = postgres_bin_dir();
  char folder[] = "/tmp/zizo-pg-XXXXXX";
  if (!::mkdtemp(folder)) return std::unexpected("mkdtemp failed");
  c->folder_ = folder;
  auto account = platform::database_account();
  if (!account) return std::unexpected(account.error());
  if (*account) {
    if (auto given = platform::give_to(c->folder_, **account); !given) return std::unexpected(given.error());
  }

  // Registered before the server starts, so nothing can outlive the test program.
  remove_when_gone(c->folder_);

  auto data = (c->folder_ / "data").string();
  auto inited = must(run_as_db({(c->bin_dir_ / "initdb").string(), "-D", data, "-U", "postgres", "--auth=trust",
                                "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"}),
                     "initdb");
  if (!inited) return std::unexpected(inited.error());

  // A port taken between asking and binding is rare; try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    c->port_ = free_port();
    auto options = "-p " + std::to_string(c->port_) + " -k " + c->folder_.string() +
                   " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
                   " -c max_connections=60";
    auto started = run_as_db({(c->bin_dir_ / "pg_ctl").string(), "-D", data, "-l", (c->folder_ / "server.log").string(),
                              "-w", "-t", "60", "-o", options, "start"});
    if (started && started->ok()) return c;
    if (attempt == 4) return std::unexpected("pg_ctl start failed: " + (started ? started->output : started.error()));
  }
  return std::unexpected("pg_ctl start failed");
}

PgCluster::~PgCluster() {
  run_as_db({(bin_dir_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "fast", "-w", "stop"});
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::expected<void, std::string> PgCluster::restart() {
  // The log file as at the start: the server started anew would otherwise
  // keep pg_ctl's output open, and the wait for its end would never end.
  return must(run_as_db({(bin_dir_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-l",
                         (folder_ / "server.log").string(), "-m", "fast", "-w", "-t", "60", "restart"}),
              "pg_ctl restart");
}

std::string PgCluster::conninfo(std::string_view database) const {
  return "host=" + folder_.string() + " port=" + std::to_string(port_) +
         " user=postgres dbname=" + std::string(database);
}

std::string PgCluster::tcp_conninfo(std::string_view database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + std::string(database);
}

std::expected<std::string, std::string> PgCluster::create_database(std::string_view prefix) {
  return made_database("template0", prefix);
}

std::expected<std::string, std::string> PgCluster::copy_database(std::string_view source, std::string_view prefix) {
  auto name = made_database(source, prefix);
  if (!name) return name;
  auto conn = server::db::Connection::open(conninfo());
  if (!conn) return std::unexpected(conn.error().message);
  // Each setting as pg_dump writes it again: a list (search_path) as the list
  // it already is, any other value as one literal.
  auto settings = conn->query(
      "select coalesce(r.rolname, ''), split_part(c, '=', 1), substr(c, strpos(c, '=') + 1)"
      "  from pg_db_role_setting s join pg_database d on d.oid = s.setdatabase"
      "  left join pg_roles r on r.oid = s.setrole, unnest(s.setconfig) c where d.datname = $1",
      std::string(source));
  if (!settings) return std::unexpected(settings.error().message);
  for (auto row : *settings) {
    std::string role(row.text(0));
    std::string setting(row.text(1));
    std::string value(row.text(2));
    auto target = role.empty() ? "alter database " + server::quote_ident(*name)
                               : "alter role " + server::quote_ident(role) + " in database " + server::quote_ident(*name);
    auto set = conn->exec_script(target + " set " + server::quote_ident(setting) + " = " +
                                 (setting == "search_path" ? value : server::quote_literal(value)));
    if (!set) return std::unexpected(set.error().message);
  }
  return name;
}

std::expected<std::string, std::string> PgCluster::made_database(std::string_view source, std::string_view prefix) {
  static std::atomic<int> counter{0};
  std::string name = std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  auto conn = server::db::Connection::open(conninfo());
  if (!conn) return std::unexpected(conn.error().message);
  auto made = conn->exec_script("create database " + server::quote_ident(name) + " template " +
                                server::quote_ident(source) + " encoding 'UTF8'");
  if (!made) return std::unexpected(made.error().message);
  ++databases_;
  return name;
}

}  // namespace zizo::testing
