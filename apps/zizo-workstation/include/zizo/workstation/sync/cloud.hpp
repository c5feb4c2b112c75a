#pragma once
// The workstation's calls to the cloud: the HTTP client, requests that carry
// this PC's token and protocol headers, and the texts users see when the cloud
// cannot be reached. Sending blocks for up to a minute: call it on the slow
// pool (server::slow_pool), never on the blocking pool requests need.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What a user is told when a cloud request failed with `error`.
std::string cloud_error_text(std::string_view error);

}  // namespace zizo::workstation::cloud
