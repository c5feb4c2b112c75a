#pragma once
// The real `zizo-cloud` started by a test as an operator starts it: its data
// folder, secrets file and ports in its environment (free ports unless the
// test names them), its output in files beside the folder, stopped (its own
// database with it) however the test ends.

#include "zizo/testing/eventually.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/serve_process.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::testing {

struct CloudOptions {
  std::filesystem::path program;  // the zizo-cloud binary
  std::filesystem::path data;     // OSTREL_CLOUD_DATA; the logs go to its parent
  std::string name = "cloud";     // names the log files
  std::filesystem::path secrets;  // OSTREL_CLOUD_SECRETS; empty: the default in the data folder
  std::uint16_t port = 0;         // 0: a free one
  std::uint16_t db_port = 0;      // 0: a free one
  // More of the environment (OSTREL_CLOUD_DATABASE_URL...), after the above.
  std::vector<std::pair<std::string, std::string>> env;
};

class CloudProcess {
 public:
  explicit CloudProcess(CloudOptions options) : options_(std::move(options)) {
    if (options_.port == 0) options_.port = static_cast<std::uint16_t>(free_port());
    if (options_.db_port == 0) options_.db_port = static_cast<std::uint16_t>(free_port());
    std::vector<std::pair<std::string, std::string>> env{
        {"OSTREL_CLOUD_DATA", options_.data.string()},
        {"OSTREL_CLOUD_PORT", std::to_string(options_.port)},
        {"OSTREL_CLOUD_DB_PORT", std::to_string(options_.db_port)},
        {"NO_COLOR", "1"},
    };
    if (!options_.secrets.empty()) env.emplace_back("OSTREL_CLOUD_SECRETS", options_.secrets.string());
    env.insert(env.end(), options_.env.begin(), options_.env.end());
    process_ = std::make_unique<ServeProcess>(ServeOptions{
        .program = options_.program,
        .cwd = options_.data.parent_path(),
        .name = options_.name,
        .env = std::move(env),
        .unset = {"OSTREL_CLOUD_ADDRESS", "OSTREL_CLOUD_PUBLIC_URL", "OSTREL_CLOUD_TRUSTED_PROXIES",
                  "OSTREL_CLOUD_DATABASE_URL", "OSTREL_CLOUD_SECRETS", "OSTREL_CLOUD_TLS_CERT", "OSTREL_CLOUD_TLS_KEY",
                  "OSTREL_CLOUD_DB_PREPARED", "OSTREL_CLOUD_DIRECT_DATABASE_URL", "OSTREL_CLOUD_MAX_CONNECTIONS",
                  "OSTREL_CLOUD_MAX_CONNECTIONS_PER_ADDRESS", "OSTREL_CLOUD_REALTIME_CHANGES_PER_JOIN",
                  "OSTREL_CLOUD_REALTIME_TOPICS_PER_SOCKET", "OSTREL_CLOUD_REALTIME_SOCKETS_PER_USER",
                  "OSTREL_CLOUD_REALTIME_MESSAGE_BYTES", "OSTREL_CLOUD_REALTIME_JOIN_SECONDS"},
        .args = {},
        .database_dir = database_dir(),
    });
  }

  // The program answers GET /health with 200 within `limit`; false when it
  // ended first or never did.
  bool healthy(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return answers_health([](const server::http::Response& health) { return health.status == 200; }, limit);
  }

  // While its start waits, the program answers GET /health 503 with `wanted`
  // in the body within `limit`; false when it ended first or never did.
  bool starting_says(std::string_view wanted, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return answers_health(
        [&](const server::http::Response& health) {
          return health.status == 503 && health.body.find(wanted) != std::string::npos;
        },
        limit);
  }

  // A request to the program over plain HTTP on loopback.
  server::http::Response send(server::http::Request request) {
    return LoopbackClient(options_.port).send(std::move(request));
  }

  std::uint16_t port() const { return options_.port; }
  std::uint16_t db_port() const { return options_.db_port; }
  const std::filesystem::path& data() const { return options_.data; }
  // The own cluster's database folder.
  std::filesystem::path database_dir() const { return options_.data / "postgres" / "data"; }
  ServeProcess& process() { return *process_; }

 private:
  // A connection that fails is asked again: a start that waited hands its
  // port from the listener that said so to the server, and one taken then is
  // closed unanswered or refused.
  template <class Wanted>
  bool answers_health(Wanted wanted, std::chrono::milliseconds limit) {
    auto ended = [&] { return process_->wait(std::chrono::milliseconds(0)).has_value(); };
    return eventually(
               [&] {
                 if (ended()) return true;
                 if (!accepts_connections(options_.port)) return false;
                 try {
                   return wanted(http_get(options_.port, "/health"));
                 } catch (const std::exception&) {
                   return false;
                 }
               },
               limit) &&
           !ended();
  }

  CloudOptions options_;
  std::unique_ptr<ServeProcess> process_;
};

}  // namespace zizo::testing
