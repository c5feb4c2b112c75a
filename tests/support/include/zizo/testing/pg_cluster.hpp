#pragma once
// A throwaway PostgreSQL 15 cluster for one test program: initdb into a
// temporary folder, a free port, the Unix socket in that folder, run as the
// postgres account when the tests run as root; stopped and removed when the
// test program ends, however it ends (leftovers.hpp).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::testing {

class PgCluster {
 public:
  static std::expected<std::unique_ptr<PgCluster>, std::string> start();
  ~PgCluster();

  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Connection text for a database of the cluster as the superuser postgres.
  std::string conninfo(std::string_view database = "postgres") const;
  // The same over TCP on 127.0.0.1, for clients that need a host and port.
  std::string tcp_conninfo(std::string_view database = "postgres") const;
  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& bin_dir() const { return bin_dir_; }

  // Stops the server at once (its connections cut) and starts it again on
  // the same port, as a database server that restarts under its clients.
  std::expected<void, std::string> restart();

  // Creates an empty database with a name of its own and returns its name.
  std::expected<std::string, std::string> create_database(std::string_view prefix = "t");
  // The same as a copy of `source` (which no one may be connected to), its
  // database-wide settings with it, which a copy does not carry by itself.
  std::expected<std::string, std::string> copy_database(std::string_view source, std::string_view prefix);

 private:
  PgCluster() = default;
  std::expected<std::string, std::string> made_database(std::string_view source, std::string_view prefix);
  std::filesystem::path folder_;
  std::filesystem::path bin_dir_;
  int port_ = 0;
  int databases_ = 0;
};

// The cluster of this test program (started once by the pg test main).
PgCluster& cluster();

// A TCP port free on every address at the moment of asking, below the
// ephemeral range that outgoing connections take their own ends from.
int free_port();

// The folder of PostgreSQL 15's server programs.
std::filesystem::path postgres_bin_dir();

}  // namespace zizo::testing
