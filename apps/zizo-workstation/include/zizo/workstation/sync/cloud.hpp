#pragma once
// The workstation's calls to the cloud: the HTTP client, requests that carry
// this PC's token and protocol headers, the one reading of every reply, the
// typed calls, and the texts users see when the cloud cannot be reached.
// Sending blocks for up to a minute: call it on the slow pool
// (server::slow_pool), never on the blocking pool requests need, and never
// while a database transaction is held.
//
// Every call fails with one of three texts: "cloud unreachable: {}" (no
// reply), "cloud answer: {}" (a success status whose body does not read) and
// "cloud said {status}: {message}" (any other status).

#include "zizo/api/json/value.hpp"
#include "zizo/api/sync/account.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/api/sync/cloud.hpp"
#include "zizo/api/sync/mail.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::db {
class Pool;
}  // namespace zizo::server::db

namespace zizo::workstation::cloud {

// An HTTP client with a 60-second limit on a whole request and 15 seconds to connect.
struct HttpClient {
  std::shared_ptr<void> handle;  // the libcurl easy handle
};
std::expected<HttpClient, std::string> cloud_http_client();

struct CloudClient {
  HttpClient http;
  std::string url;  // without a trailing "/"
  std::string token;
};
std::expected<CloudClient, std::string> cloud_client(std::string_view url, std::string_view token);

// The client of the cloud this PC is paired with, from the address it stored
// and the token in its keychain; nothing while it is not paired (or neither
// can be read).
std::expected<std::optional<CloudClient>, std::string> paired_cloud_client(server::db::Pool& admin);

struct CloudRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A request to the cloud's `path` with authorization "Workstation {token}",
// x-zizo-protocol "1" and x-zizo-schema "2".
CloudRequest cloud_request(const CloudClient& client, std::string_view method, std::string_view path);

struct CloudAnswer {
  int status = 0;
  std::string body;
};

// Sends the request; fails with the transport's error text.
std::expected<CloudAnswer, std::string> send(const CloudClient& client, const CloudRequest& request);

// A POST of `body` as application/json.
CloudRequest cloud_post(const CloudClient& client, std::string_view path, std::string body);

// Sends the request: the body of a 2xx reply, else "cloud unreachable: {}" or
// "cloud said {}: {}" with the body's `message`, else its
// `error_description`, else nothing.
std::expected<std::string, std::string> exchange(const CloudClient& client, const CloudRequest& request);

// The typed calls, each strictly read ("cloud answer: {}" when it does not).
std::expected<api::sync::Snapshot, std::string> snapshot(const CloudClient& client,
                                                         const std::optional<std::string>& table,
                                                         const std::optional<api::json::Value>& after);
std::expected<api::sync::Pulled, std::string> pull(const CloudClient& client, std::string_view after);
// `restored_from`: the log position a restored database had pulled to (Push).
std::expected<api::sync::Pushed, std::string> push(const CloudClient& client,
                                                   std::span<const api::sync::Change> changes,
                                                   const std::optional<std::string>& restored_from = std::nullopt);
// The same for changes read from the log, sent as the database wrote them.
std::expected<api::sync::Pushed, std::string> push(const CloudClient& client,
                                                   std::span<const api::sync::StoredChange> changes,
                                                   const std::optional<std::string>& restored_from = std::nullopt);
// `job` is a mail job's JSON text.
std::expected<api::sync::MailSent, std::string> mail(const CloudClient& client, std::string job);
std::expected<api::sync::Lease, std::string> lease(const CloudClient& client, const api::sync::LeaseRequest& request);
std::expected<api::sync::Reserved, std::string> reserve(const CloudClient& client, std::string_view entity,
                                                        std::int32_t count);
std::expected<api::sync::ClinicKeys, std::string> clinic_keys(const CloudClient& client, std::string_view ca_key_pem);
// Any JSON reply is the cloud's confirmation.
std::expected<void, std::string> unpair(const CloudClient& client);
// An account change made at the cloud, which keeps the accounts. Its refusal
// keeps the status, the authentication service's code (the reply's
// `details`) and the message; a refusal without status when the cloud did
// not make the change for a failure of the moment (no reply, a status of 500
// or more), or when its reply does not read.
std::expected<api::sync::AccountChanged, api::sync::AccountRefusal> account(const CloudClient& client,
                                                                            const api::sync::AccountChange& change);

// The status of a "cloud said {}: {}" text; nothing for the other texts.
std::optional<int> refusal_status(std::string_view error);

// What a user is told when a cloud request failed with `error`.
std::string cloud_error_text(std::string_view error);

}  // namespace zizo::workstation::cloud
