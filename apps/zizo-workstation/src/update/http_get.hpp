#pragma once
// One GET with libcurl for the update code: a new handle each call, at most
// five redirects and those to https only. Blocking: run it on the slow pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::update {

struct GetLimits {
  std::optional<std::chrono::milliseconds> whole;    // the whole exchange
  std::optional<std::chrono::milliseconds> connect;  // the connection
  std::optional<std::chrono::seconds> read;          // waiting for each piece of the answer
  std::optional<std::string> trusted_authority;      // PEM; none: the system's authorities
};

// Gets each piece of a success answer's body as it arrives; false stops the transfer.
using Sink = std::function<bool(std::string_view piece)>;

// The answer's status (after redirects), or the HTTP client's error text.
// Bodies of other statuses are dropped.
std::expected<long, std::string> http_get(const std::string& url, const GetLimits& limits, const Sink& sink);

// "404 Not Found": the status and its standard reason.
std::string status_text(long status);

}  // namespace zizo::workstation::update
