#pragma once
// The workstation's calls to the cloud: the HTTP client, requests that carry
// this PC's token and protocol headers, the one reading of every reply, the
// typed calls, and the texts users see when the cloud cannot be reached.
// Sending blocks for up to a minute: call it on the slow pool
// (server::slow_pool), never on the blocking pool requests need, and never
// while a database transaction is held.
//
// Every call fails with a `Failure`: its kind and status are what callers
// decide on; its text is for the log and the status page.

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
  std::string machine;  // machine::this_machine(), read once per client
};
std::expected<CloudClient, std::string> cloud_client(std::string_view url, std::string_view token);

// The client of the cloud this PC is paired with, from the address it stored
// and the token in its keychain; nothing while it is not paired (or neither
// can be read).
std::expected<std::optional<CloudClient>, std::string> paired_cloud_client(server::db::Pool& admin);

// Why a call to the cloud did not give its answer.
struct Failure {
  enum class Kind {
    unreachable,  // no reply: the connection or the exchange failed, or the client's limits ran out
    refused,      // a reply with a status outside 2xx
    unreadable,   // a 2xx reply that does not read as the call's answer
  };
  Kind kind = Kind::unreachable;
  // A refusal's status; 0 for the other kinds.
  int status = 0;
  // A refusal's `message`, else its `error_description` (empty when neither
  // is text, or the body is not JSON: a proxy's error page); else the
  // transport's or the reader's account of what went wrong.
  std::string message;
  // A refusal's `details` when it is text: the code the cloud's
  // authentication service refused with.
  std::string details;
  // A refusal's `hint` when it is text: what the PC acts on besides (a
  // thing done elsewhere, api::sync::DoneElsewhere).
  std::string hint;
  // No reply, though the request had gone out: the cloud may have acted on it.
  bool sent = false;

  bool refused() const { return kind == Kind::refused; }
  // Whether the cloud may have done what it was asked: it answered success in
  // a form that does not read, a server error, or nothing after the request
  // had gone out.
  bool may_have_acted() const;
  // "cloud unreachable: {message}", "cloud said {status}: {message}" or
  // "cloud answer: {message}".
  std::string text() const;
};

struct CloudRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A request to the cloud's `path` with authorization "Workstation {token}",
// x-zizo-protocol "1", x-zizo-schema "2" and the machine's marks
// (api::sync::kMachineHeader) when it has any.
CloudRequest cloud_request(const CloudClient& client, std::string_view method, std::string_view path);

struct CloudAnswer {
  int status = 0;
  std::string body;
};

// Sends the request; fails only when no reply came (`Kind::unreachable`).
std::expected<CloudAnswer, Failure> send(const CloudClient& client, const CloudRequest& request);

// A POST of `body` as application/json.
CloudRequest cloud_post(const CloudClient& client, std::string_view path, std::string body);

// Sends the request: the body of a 2xx reply, else why not.
std::expected<std::string, Failure> exchange(const CloudClient& client, const CloudRequest& request);

// Where this PC's own log stands, named with its pushes and pulls so that the
// cloud can tell when it went back (Push): how far it is settled, the epoch,
// and after a restore the cloud's position the restored data had pulled to.
struct LogPlace {
  std::string pushed_to;
  std::optional<std::string> epoch;
  std::optional<std::string> restored_from;
};

// The typed calls, each strictly read (`Kind::unreadable` when it does not).
std::expected<api::sync::Snapshot, Failure> snapshot(const CloudClient& client, const std::optional<std::string>& table,
                                                     const std::optional<api::json::Value>& after);
// A pull names the place's settled position and epoch (not its restore).
std::expected<api::sync::Pulled, Failure> pull(const CloudClient& client, std::string_view after,
                                               const std::optional<LogPlace>& place = std::nullopt);
std::expected<api::sync::Pushed, Failure> push(const CloudClient& client, std::span<const api::sync::Change> changes,
                                               const std::optional<LogPlace>& place = std::nullopt);
// The same for changes read from the log, sent as the database wrote them.
std::expected<api::sync::Pushed, Failure> push(const CloudClient& client,
                                               std::span<const api::sync::StoredChange> changes,
                                               const std::optional<LogPlace>& place = std::nullopt);
// `job` is a mail job's JSON text.
std::expected<api::sync::MailSent, Failure> mail(const CloudClient& client, std::string job);
std::expected<api::sync::Lease, Failure> lease(const CloudClient& client, const api::sync::LeaseRequest& request);
std::expected<api::sync::Reserved, Failure> reserve(const CloudClient& client, std::string_view entity,
                                                    std::int32_t count);
std::expected<api::sync::ClinicKeys, Failure> clinic_keys(const CloudClient& client, std::string_view ca_key_pem);
// `rows`: the rows' JSON array, as public.zizo_numbered_rows writes it.
std::expected<api::sync::NumbersTaken, Failure> numbers_taken(const CloudClient& client, std::string_view rows);
// Any JSON reply is the cloud's confirmation. Names the epoch this PC's
// database syncs under, so that the cloud refuses (409 epoch_superseded) to
// end the pairing a copy it takes in this one's place shares.
std::expected<void, Failure> unpair(const CloudClient& client, const std::optional<std::string>& epoch = std::nullopt);
// An account change made at the cloud, which keeps the accounts.
std::expected<api::sync::AccountChanged, Failure> account(const CloudClient& client,
                                                          const api::sync::AccountChange& change);

// What a user is told when a cloud request had no reply.
std::string cloud_error_text(const Failure& failure);

}  // namespace zizo::workstation::cloud
