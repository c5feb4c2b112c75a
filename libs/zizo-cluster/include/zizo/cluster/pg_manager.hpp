#pragma once
// A program's private PostgreSQL server: fills the program folder
// (from the PostgreSQL 15 installed on this PC, or from a release archive
// whose SHA-256 is pinned), initialises the database folder with initdb and
// starts and stops the server with pg_ctl. When the program runs as root the
// database programs run as the postgres account; the data folder must then be
// reachable by that account. Blocking: run it where blocking is allowed.

#include "zizo/platform/process.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::cluster::pg_manager {

// A tar.gz holding the programs in a `bin` folder, fetched over http(s) or
// from a file:// address and refused unless its SHA-256 matches.
struct ReleaseArchive {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits
};

struct Settings {
  std::filesystem::path installation_dir;  // the program folder
  std::filesystem::path data_dir;          // the database folder
  std::filesystem::path password_file;     // holds the superuser password only while initdb runs
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string superuser = "postgres";
  std::string password;
  std::optional<ReleaseArchive> release;  // nothing: the PostgreSQL 15 of this PC
};

enum class Status { NotInstalled, Installed, Initialised, Started };

// The folder of this PC's PostgreSQL 15 programs: `pg_config --bindir` when
// that is release 15, else Debian's folder.
std::expected<std::filesystem::path, std::string> machine_bin_dir();

// Makes sure the programs are in the installation folder; an interrupted
// fill never counts as installed.
std::expected<void, std::string> install_programs(const Settings& settings);

class Instance {
 public:
  static std::expected<std::unique_ptr<Instance>, std::string> make(Settings settings);
  // Stops the server when its status is Started.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Installs the programs when missing, then runs initdb when the database
  // folder holds no postgresql.conf.
  std::expected<void, std::string> setup();
  Status status() const;
  // pg_ctl start on the port, listening on the host only; waits until it runs.
  std::expected<void, std::string> start();
  std::expected<void, std::string> stop();

  std::expected<bool, std::string> database_exists(std::string_view name);
  std::expected<void, std::string> create_database(std::string_view name);
  std::expected<void, std::string> drop_database(std::string_view name);

  // A libpq connection text for a database, as the superuser.
  std::string connection_text(std::string_view database) const;
  // The folder of pg_dump and the other programs; empty before installing.
  std::filesystem::path bin_dir() const;
  const Settings& settings() const { return settings_; }

 private:
  Instance(Settings settings, std::optional<platform::Account> account)
      : settings_(std::move(settings)), account_(std::move(account)) {}
  std::expected<platform::Outcome, std::string> run_program(std::string_view program,
                                                            std::vector<std::string> args) const;
  std::expected<void, std::string> initdb();

  Settings settings_;
  std::optional<platform::Account> account_;
};

// One libpq connection parameter: `key='value'` with quotes and backslashes escaped.
std::string conninfo_value(std::string_view key, std::string_view value);

// A libpq connection text over TCP.
std::string connection_text(std::string_view host, std::uint16_t port, std::string_view user, std::string_view password,
                            std::string_view database);

}  // namespace zizo::cluster::pg_manager
