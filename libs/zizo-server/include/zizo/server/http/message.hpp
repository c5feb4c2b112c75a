#pragma once
// Plain HTTP request and response values: what handlers see and return. They
// carry no socket and no Asio or Beast type, so handler code stays cheap to build.

#include "zizo/platform/ascii.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::http {

// Header names compare without regard to ASCII case; order and repeats are kept.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
    bool operator==(const Field&) const = default;
  };

  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every value of that name with one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<Field> fields_;
};

// Header names and other protocol words compare without ASCII case.
using ascii::iequals;

// The other end of a connection as its socket sees it.
struct Peer {
  std::string address;  // "192.168.1.20"; an IPv4 peer of an IPv6 socket in its IPv4 form
  std::uint16_t port = 0;
  bool operator==(const Peer&) const = default;
};

struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
  // Set by the server from the socket: a client's own x-forwarded-for or
  // forwarded header is just a header and never changes them.
  Peer peer;
  bool over_tls = false;
  // The route's "{name}" and "{*path}" segments, filled by the router.
  std::map<std::string, std::string, std::less<>> params;
  // As sent: 10 for HTTP/1.0, 11 for HTTP/1.1.
  unsigned version = 11;

  // The path part of the target and the query after "?", not decoded.
  std::string_view path() const;
  std::string_view query() const;
  std::optional<std::string_view> param(std::string_view name) const;
};

// A body too large to hold in memory: `prefix`, then the bytes of the file at
// `path` in standard Base64, then `suffix`; its length is known before it is
// sent. `owner` keeps the file (and whatever holds it) until the response is
// done with, however the sending ends; the server lets go of it, and reads the
// file, on the blocking pool.
struct Base64FileBody {
  std::string prefix;
  std::string path;
  std::uint64_t file_size = 0;
  std::string suffix;
  std::shared_ptr<const void> owner;

  std::uint64_t length() const;
};

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  // When set it is the body, and `body` is empty.
  std::shared_ptr<const Base64FileBody> file_body;

  bool operator==(const Response&) const = default;
};

// A response with a body and its content type.
Response text_response(std::uint16_t status, std::string body, std::string_view content_type);
inline Response json_response(std::uint16_t status, std::string body) {
  return text_response(status, std::move(body), "application/json");
}
// A status with an empty body.
inline Response empty_response(std::uint16_t status) { return Response{status, {}, {}, {}}; }

}  // namespace zizo::server::http
