/*
 * Takes a PostgreSQL server from nothing to running and back by calling its own programs, and
 * judges how far it has come from files on disk rather than from a kept state. setup() must come
 * before start(), because run_program looks for initdb and pg_ctl in the folder that
 * install_programs fills. Failures travel up as text, cut down by telling_line when they come from
 * a program's output or the server's log. The database calls need a running server, and each opens
 * its own superuser connection.
 */
#include "zizo/cluster/pg_manager.hpp"

#include "zizo/cluster/pg_release.hpp"
#include "zizo/cluster/pg_runtime.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/server/text.hpp"

#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zizo::cluster::pg_manager {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDebianBinDir = "/usr/lib/postgresql/15/bin";

// The casts matter: std::isspace is undefined for a negative char, which bytes above 127 are where
// char is signed.
std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The line that says what went wrong: the last fatal or error line, else the last line.
std::string telling_line(std::string_view output) {
  std::string last;
  std::string worst;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = trim(output.substr(0, end));
    if (!line.empty()) {
      last = line;
      // The match is case-sensitive: the server writes "ERROR:", while client programs such as
      // initdb write "error:". With "FATAL: a" followed by "LOG: b", `worst` keeps the first and
      // wins over `last`.
      if (line.find("FATAL:") != std::string::npos || line.find("PANIC:") != std::string::npos ||
          line.find("ERROR:") != std::string::npos || line.find("error:") != std::string::npos)
        worst = line;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return worst.empty() ? last : worst;
}

// The server's own reason for a failed listen ("could not bind IPv4 address
// ...: Address already in use"), which its last fatal line ("could not create
// any TCP/IP sockets") leaves out; empty when there is none.
std::string bind_failure(std::string_view log) {
  // The search runs from the end, so the last failed address is the one told. Cutting at the match
  // also drops the log's own prefix before it.
  auto at = log.rfind("could not bind ");
  if (at == std::string_view::npos) return {};
  auto line = log.substr(at);
  return trim(line.substr(0, line.find('\n')));
}

// pg_ctl hands its -o options to the shell, so every value goes in single quotes.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the quoted run is closed, an
      // escaped quote added and a new run opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The first executable match in PATH order wins, as in a shell. Empty entries, which a shell reads
// as the current folder, are skipped.
std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Nothing when the program cannot be run or reports failure. The trim takes off the closing
// newline, which would otherwise become part of the folder's name.
std::optional<std::string> pg_config(const fs::path& program, std::string_view what) {
  auto outcome = platform::run({.argv = {program.string(), std::string(what)}});
  if (!outcome || !outcome->ok()) return std::nullopt;
  return trim(outcome->output);
}

// The machine's programs go in as links, so pg_dump and friends stay where the
// package manager keeps them up to date.
std::expected<void, std::string> link_machine_programs(const fs::path& into) {
  auto source = machine_bin_dir();
  if (!source) return std::unexpected(source.error());
  auto bin = into / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return std::unexpected(bin.string() + ": " + ec.message());
  // A failure to open or to advance the listing ends the loop through `ec` and is told after it.
  // The file type check has an error code of its own, so one unreadable entry is passed over
  // without ending the listing. It follows links, so a program that is itself a link is included.
  for (fs::directory_iterator it(*source, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    fs::create_symlink(it->path(), bin / it->path().filename(), ec);
    if (ec) return std::unexpected((bin / it->path().filename()).string() + ": " + ec.message());
  }
  if (ec) return std::unexpected(source->string() + ": " + ec.message());
  return {};
}

}  // namespace

std::string conninfo_value(std::string_view key, std::string_view value) {
  std::string out(key);
  out += "='";
  // Quotes and backslashes each get a backslash in front: the value a'b\c for the key password
  // gives password='a\'b\\c'.
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// A pg_config of another release, or one installed without the server programs, does not end the
// search: Debian's folder is still tried.
std::expected<fs::path, std::string> machine_bin_dir() {
  auto config = find_on_path("pg_config");
  if (config) {
    auto version = pg_config(*config, "--version");
    auto bin = pg_config(*config, "--bindir");
    // The dot belongs to the test: "PostgreSQL 15.4" passes, "PostgreSQL 16.1" and "PostgreSQL
    // 15beta1" do not.
    if (version && bin && version->starts_with("PostgreSQL 15.") && fs::exists(fs::path(*bin) / "initdb"))
      return fs::path(*bin);
  }
  if (fs::exists(fs::path(kDebianBinDir) / "initdb")) return fs::path(kDebianBinDir);
  return std::unexpected("PostgreSQL 15 is not installed on this PC (no initdb in " + std::string(kDebianBinDir) + ")");
}

std::expected<void, std::string> install_programs(const Settings& settings) {
  const auto& target = settings.installation_dir;
  if (pg_runtime::database_program_present(target)) return {};
  // Filled beside the real folder and renamed into place, so that a fill cut
  // short is never taken for installed programs.
  auto staging = target;
  // += appends to the last name without a separator, so /srv/pg gives /srv/pg.unpacking. As a
  // sibling it normally lies on the same file system, which the rename below needs.
  staging += ".unpacking";
  std::error_code ec;
  // Leftovers of an interrupted fill go first; create_symlink would fail on a name that is already
  // there.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(staging.string() + ": " + ec.message());
  if (settings.release) {
    auto scratch = target;
    scratch += ".download";
    if (auto fetched = fetch_release(*settings.release, scratch, staging); !fetched) {
      fs::remove_all(staging, ec);
      return fetched;
    }
  } else if (auto linked = link_machine_programs(staging); !linked) {
    fs::remove_all(staging, ec);
    return linked;
  }
  if (!pg_runtime::database_program_present(staging)) {
    fs::remove_all(staging, ec);
    return std::unexpected("the release archive holds no initdb, pg_ctl or postgres");
  }
  // A folder cannot be renamed onto one that holds files, so the old target goes first. If the
  // program ends between these two steps, no programs are found next time and the fill starts
  // again.
  fs::remove_all(target, ec);
  fs::rename(staging, target, ec);
  if (ec) return std::unexpected(target.string() + ": " + ec.message());
  return {};
}

std::expected<std::unique_ptr<Instance>, std::string> Instance::make(Settings settings) {
  auto account = platform::database_account();
  if (!account) return std::unexpected(account.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Instance>(new Instance(std::move(settings), std::move(*account)));
}

Instance::~Instance() {
  // A destructor has no way to return the error, so a failed stop is dropped here; call stop()
  // beforehand where the outcome matters.
  if (status() == Status::Started) (void)stop();
}

fs::path Instance::bin_dir() const {
  auto found = pg_runtime::database_program_dirs(settings_.installation_dir);
  return found.empty() ? fs::path() : found.front();
}

// Tested from the furthest state back, since a running server's folder also holds postgresql.conf.
// Only the file's presence counts: postmaster.pid means Started without its process being looked
// up.
Status Instance::status() const {
  std::error_code ec;
  if (fs::exists(settings_.data_dir / "postmaster.pid", ec)) return Status::Started;
  if (fs::exists(settings_.data_dir / "postgresql.conf", ec)) return Status::Initialised;
  if (pg_runtime::database_program_present(settings_.installation_dir)) return Status::Installed;
  return Status::NotInstalled;
}

std::expected<platform::Outcome, std::string> Instance::run_program(std::string_view program,
                                                                    std::vector<std::string> args) const {
  auto bin = bin_dir();
  if (bin.empty()) return std::unexpected("the database programs are not installed");
  platform::Command command;
  command.argv.push_back((bin / std::string(program)).string());
  command.argv.insert(command.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  // Keeps messages untranslated, because telling_line searches for the English words.
  command.env = {{"LC_ALL", "C.UTF-8"}};
  // Inherited values could point a program at another folder or server; what it needs is passed as
  // arguments instead.
  command.unset = {"PGDATA", "PGPORT", "PGHOST", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGOPTIONS"};
  command.as = account_;
  // The server outlives pg_ctl; in a session of its own, a Ctrl+C in the
  // terminal reaches only the serve process, which then stops it in order.
  command.new_session = true;
  return platform::run(command);
}

std::expected<void, std::string> Instance::setup() {
  if (auto installed = install_programs(settings_); !installed) return installed;
  std::error_code ec;
  // This makes setup() repeatable: an initialised folder is left as it is, and a changed password
  // or superuser in the settings has no effect on it.
  if (fs::exists(settings_.data_dir / "postgresql.conf", ec)) return {};
  return initdb();
}

std::expected<void, std::string> Instance::initdb() {
  auto base = settings_.data_dir.parent_path();
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(base.string() + ": " + ec.message());
  if (account_) {
    // initdb, running as the database account, makes the database folder here.
    if (::chown(base.c_str(), account_->uid, account_->gid) != 0)
      return std::unexpected(base.string() + ": " + std::strerror(errno));
    // A folder that exists already, for instance one made empty by hand, must belong to the
    // account too: initdb sets its permissions, which takes ownership.
    if (fs::exists(settings_.data_dir, ec)) {
      if (auto given = platform::give_to(settings_.data_dir, *account_); !given) return given;
    }
  }
  // The superuser password reaches disk only for initdb's run, readable by its owner alone.
  struct RemovePassword {
    // A reference into settings_, which outlives this guard. The guard stands before the write, so
    // the file is also removed when the write or the chown fails.
    const fs::path& path;
    ~RemovePassword() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_password{settings_.password_file};
  if (auto written = platform::replace_file(settings_.password_file, settings_.password + "\n", 0600); !written)
    return std::unexpected(settings_.password_file.string() + ": " + platform::error_text(written.error()));
  // With mode 0600 only the owner can read the file, so without this initdb, running as the other
  // account, could not.
  if (account_ && ::chown(settings_.password_file.c_str(), account_->uid, account_->gid) != 0)
    return std::unexpected(settings_.password_file.string() + ": " + std::strerror(errno));
  // The scram setting covers socket and TCP connections alike, so every login needs the password.
  // The locale also becomes the server's message language, which keeps its log readable for
  // telling_line and bind_failure.
  auto outcome = run_program("initdb", {"-D", settings_.data_dir.string(), "-U", settings_.superuser,
                                        "--pwfile=" + settings_.password_file.string(), "--auth=scram-sha-256",
                                        "--encoding=UTF8", "--locale=C.UTF-8", "--no-instructions"});
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->ok()) return std::unexpected("initdb failed: " + telling_line(outcome->output));
  return {};
}

std::expected<void, std::string> Instance::start() {
  auto log = settings_.data_dir / "start.log";
  std::string options = "-p " + std::to_string(settings_.port) + " -h " + shell_quoted(settings_.host);
  // The socket lives in the database folder, which the database account owns;
  // a path too long for a socket address leaves the server on TCP alone.
  auto socket = (settings_.data_dir / (".s.PGSQL." + std::to_string(settings_.port))).string();
  // The strict comparison leaves room for the closing zero byte. Linux has 108 bytes there, so 107
  // characters fit: with port 54321 the socket name and its slash take 15, leaving 92 for the
  // folder.
  options += " -k " + shell_quoted(socket.size() < sizeof(sockaddr_un::sun_path) ? settings_.data_dir.string() : "");
  // pg_ctl appends to the log: only what this start wrote tells why it failed.
  std::error_code ec;
  auto earlier = fs::file_size(log, ec);
  // On a first start there is no log yet, and everything in it then belongs to this start.
  if (ec) earlier = 0;
  // Generous: after a power cut the server replays its journal before it answers.
  auto outcome = run_program("pg_ctl", {"start", "-D", settings_.data_dir.string(), "-l", log.string(), "-w", "-t",
                                        "180", "-s", "-o", options});
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->ok()) return {};
  auto logged = platform::read_file(log);
  std::string_view written = logged ? std::string_view(*logged) : std::string_view();
  // With 1200 bytes before and 1500 now, the last 300 are examined. The min keeps the cut within
  // the text if the log has become shorter or could not be read.
  written.remove_prefix(std::min<std::size_t>(earlier, written.size()));
  auto line = telling_line(written);
  // Nothing in the log means the server may not have come far enough to write, so pg_ctl's own
  // output is used.
  if (line.empty()) return std::unexpected("pg_ctl start failed: " + telling_line(outcome->output));
  if (auto bind = bind_failure(written); !bind.empty()) line += "; " + bind;
  return std::unexpected(line);
}

std::expected<void, std::string> Instance::stop() {
  // A fast stop ends open sessions and rolls back their transactions instead of waiting for
  // clients to leave; -w returns once the server is down or pg_ctl's time limit has passed.
  auto outcome = run_program("pg_ctl", {"stop", "-D", settings_.data_dir.string(), "-m", "fast", "-w", "-s"});
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->ok()) return std::unexpected("pg_ctl stop failed: " + telling_line(outcome->output));
  return {};
}

std::string connection_text(std::string_view host, std::uint16_t port, std::string_view user, std::string_view password,
                            std::string_view database) {
  return conninfo_value("host", host) + " " + conninfo_value("port", std::to_string(port)) + " " +
         conninfo_value("user", user) + " " + conninfo_value("password", password) + " " +
         conninfo_value("dbname", database);
}

std::string Instance::connection_text(std::string_view database) const {
  // The qualified name is needed: inside the class, the member of the same name hides the free
  // function.
  return pg_manager::connection_text(settings_.host, settings_.port, settings_.superuser, settings_.password, database);
}

namespace {

// Connects to the `postgres` database, which initdb creates, so it is there before any other.
// PostgreSQL refuses to drop the database a session is connected to, hence a neutral one.
std::expected<server::db::Connection, std::string> maintenance(const Instance& instance) {
  auto conn = server::db::Connection::open(instance.connection_text("postgres"));
  if (!conn) return std::unexpected(conn.error().text());
  return std::move(*conn);
}

}  // namespace

std::expected<bool, std::string> Instance::database_exists(std::string_view name) {
  auto conn = maintenance(*this);
  if (!conn) return std::unexpected(conn.error());
  auto rows = conn->query("select 1 from pg_catalog.pg_database where datname = $1", name);
  if (!rows) return std::unexpected(rows.error().text());
  return rows->rows() > 0;
}

std::expected<void, std::string> Instance::create_database(std::string_view name) {
  auto conn = maintenance(*this);
  if (!conn) return std::unexpected(conn.error());
  // CREATE DATABASE takes no bound parameters, unlike the query in database_exists, so the name is
  // quoted into the text. A name already in use is an error.
  if (auto made = conn->exec_script("create database " + server::quote_ident(name)); !made)
    return std::unexpected(made.error().text());
  return {};
}

std::expected<void, std::string> Instance::drop_database(std::string_view name) {
  auto conn = maintenance(*this);
  if (!conn) return std::unexpected(conn.error());
  // A missing database counts as success, but PostgreSQL refuses the drop while other sessions are
  // connected to it, so close their pools first.
  if (auto dropped = conn->exec_script("drop database if exists " + server::quote_ident(name)); !dropped)
    return std::unexpected(dropped.error().text());
  return {};
}

}  // namespace zizo::cluster::pg_manager
