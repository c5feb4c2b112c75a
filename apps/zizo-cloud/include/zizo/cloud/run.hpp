#pragma once
// The cloud program: its settings read, its data folder locked (one cloud per
// folder: cloud.lock), its secrets, its database (its own cluster in the
// folder, or OSTREL_CLOUD_DATABASE_URL) migrated without the workstation's
// script, the shared server start, and one HTTP server (TLS when a
// certificate is named) until SIGINT or SIGTERM: then the server gets 10 s to
// finish, the pools close, an own cluster stops, and run ends with success.
// Several clouds may run over one database: nothing kept in the process is
// needed by another copy.

#include "zizo/cloud/secrets.hpp"
#include "zizo/cloud/settings.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/state.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::cloud {

inline constexpr std::chrono::seconds kShutdownGrace{10};

// The server's configuration in its cloud role.
server::ServerConfig cloud_config(const Settings& settings, const Secrets& secrets);

// Runs for the life of the process; success after an orderly stop, else one line.
boost::asio::awaitable<std::expected<void, std::string>> run(server::Runtime& runtime, const Settings& settings);

// `zizo-cloud add-owner <email> <name>`: the control centre's first owner, with
// the password read from standard input. The address is trimmed and
// lower-cased as sign-in does; one that an operator already has is refused.
// Blocking; takes the data folder's lock like a running cloud.
std::expected<void, std::string> add_owner(const Settings& settings, std::string_view email, std::string_view name,
                                           std::string_view password);

}  // namespace zizo::cloud
