#pragma once
// The cloud's settings, all from its environment and fixed for the life of
// the process. A setting that is present but unusable is an error, never a
// quiet default: the operator learns of it at the start, in one line.

#include "zizo/server/realtime/limits.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::cloud {

inline constexpr std::uint16_t kDefaultPort = 8080;
inline constexpr std::uint16_t kDefaultDbPort = 55450;

struct Settings {
  std::filesystem::path data;                // OSTREL_CLOUD_DATA: cloud.lock, the secrets, an own cluster
  std::string address = "127.0.0.1";         // OSTREL_CLOUD_ADDRESS
  std::uint16_t port = kDefaultPort;         // OSTREL_CLOUD_PORT
  std::string public_url;                    // OSTREL_CLOUD_PUBLIC_URL, else http://{address}:{port}
  std::vector<std::string> trusted_proxies;  // OSTREL_CLOUD_TRUSTED_PROXIES, comma-separated
  // OSTREL_CLOUD_DATABASE_URL: a database another server runs; nothing: an
  // own cluster in the data folder on db_port.
  std::optional<std::string> database_url;
  std::uint16_t db_port = kDefaultDbPort;  // OSTREL_CLOUD_DB_PORT
  // OSTREL_CLOUD_DB_PREPARED "off": no statement kept prepared (a pooler in
  // transaction mode in front of the database).
  bool prepared_statements = true;
  // OSTREL_CLOUD_DIRECT_DATABASE_URL: the same database reached without the
  // pooler that database_url may go through, for what needs a session of
  // its own: the realtime listener (as zizo_api) and the migration's lock (as
  // the address's role). Only with database_url; none: database_url.
  std::optional<std::string> direct_database_url;
  // OSTREL_CLOUD_MAX_CONNECTIONS and _PER_ADDRESS. A clinic's desks reach the
  // cloud from one address behind their router, each holding its change feed
  // and a few kept connections: the cap per address leaves room for a large one.
  std::size_t max_connections = 512;
  std::size_t max_connections_per_address = 256;
  // OSTREL_CLOUD_REALTIME_CHANGES_PER_JOIN, _TOPICS_PER_SOCKET,
  // _SOCKETS_PER_USER, _MESSAGE_BYTES and _JOIN_SECONDS.
  server::realtime::Limits realtime;
  std::optional<std::filesystem::path> tls_cert;  // OSTREL_CLOUD_TLS_CERT and _KEY: both or neither
  std::optional<std::filesystem::path> tls_key;
  std::filesystem::path secrets;  // OSTREL_CLOUD_SECRETS, else secrets.json in the data folder
};

// A variable's value; nothing when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, where an empty value counts as unset.
Environment process_environment();

// The settings, or "NAME: why" for the first unusable one.
std::expected<Settings, std::string> read_settings(const Environment& environment);

}  // namespace zizo::cloud
