// What a connection does whatever its stream: the request as the routes see
// it, the answer as the wire carries it, the handler and the gate; and which
// stream a new connection takes.

#include "connection_loop.hpp"

#include "zizo/server/http/client_address.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::http {
namespace connection {

// Runs when only the header has been read, so the body is not set here; serve_requests moves it in
// once the route is known and the body has arrived.
Request plain_request(const bhttp::request<bhttp::string_body>& message, const Context& context) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = message.version();
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.peer = context.peer;
  request.over_tls = context.over_tls;
  return request;
}

bool names_one_host(const bhttp::request<bhttp::string_body>& message) {
  auto hosts = message.count(bhttp::field::host);
  // Beast gives the version as 10 or 11. Two Host fields are refused for either version.
  return hosts == 1 || (hosts == 0 && message.version() < 11);
}

bool malformed(const beast::error_code& error) {
  // Beast's HTTP error category is taken from a sample error code, once. Timeouts and socket
  // errors belong to other categories and so never count as malformed.
  static const auto& http_errors = bhttp::make_error_code(bhttp::error::end_of_stream).category();
  // These two share the category but mean the client closed, between requests or partway through
  // one. serve_requests answers a malformed request with 400 and ends without an answer for the
  // rest.
  return error.category() == http_errors && error != bhttp::error::end_of_stream &&
         error != bhttp::error::partial_message;
}

bool count_client(Context& context, const Request& request) {
  const auto& options = context.core.options;
  auto client = client_address(context.peer, request.headers, options.trusted_proxies);
  // Counted under the client's address, not the proxy's, as one proxy carries many clients.
  if (context.core.connections.count_as(context.self, client, options.max_connections_per_peer)) return true;
  // A client at its limit may keep trying, so the warning is written only when one is due; the
  // refusal does not depend on it.
  if (context.core.crowded_log_due())
    log::warn(kTarget,
              "http: {} holds {} connections through a proxy, the most one address may; its new ones are refused",
              client, options.max_connections_per_peer);
  return false;
}

Response crowded_response() {
  Response response = empty_response(503);
  response.headers.set("content-type", "text/plain; charset=utf-8");
  response.body = "Too many connections from one address.";
  return response;
}

bool asks_health(const Request& request, const ServerOptions& options) {
  return (request.method == "GET" || request.method == "HEAD") && request.path() == options.health_path;
}

Response full_response() {
  Response response = empty_response(503);
  response.headers.set("content-type", "text/plain; charset=utf-8");
  response.body = "Too many connections.";
  return response;
}

Response stopping_response() {
  Response response = empty_response(503);
  response.headers.set("content-type", "text/plain; charset=utf-8");
  response.body = "Stopping.";
  return response;
}

Response not_an_upgrade() {
  Response response = empty_response(405);
  response.headers.set("allow", "GET");
  return response;
}

// Builds the message in an order that matters: version and fields, then the connection's fate,
// then the body and its length. The early returns below therefore still carry the right Connection
// header.
Message wire_message(Response&& response, bool keep_alive, bool head) {
  Message message;
  message.version(11);
  message.result(response.status);
  // insert, unlike set, keeps repeated fields, such as several Set-Cookie lines.
  for (const auto& field : response.headers.fields()) message.insert(field.name, field.value);
  // Reads the version set above: under HTTP/1.1 staying open needs no header, while closing adds
  // "Connection: close".
  message.keep_alive(keep_alive);
  // 1xx, 204 and 304 answers have no content and no Content-Length (RFC 9110
  // 8.6): a client or proxy that read one on them could take the next
  // answer's bytes for a body.
  const auto status = message.result();
  if (bhttp::to_status_class(status) == bhttp::status_class::informational || status == bhttp::status::no_content ||
      status == bhttp::status::not_modified)
    return message;
  message.body() = std::move(response.body);
  // A HEAD answer keeps the length of the body it leaves out. A handler that
  // gave a HEAD no body gives no length either, rather than a wrong one: a
  // HEAD answer ends with its header, length or none.
  if (head && message.body().empty()) return message;
  // Works out Content-Length from the body, so the body may be cleared only afterwards: a HEAD
  // answer for 1200 bytes says 1200 and sends none.
  message.prepare_payload();
  if (head) message.body().clear();
  return message;
}

// The file is opened on the first call and its position carries over, so later calls read on from
// there. The caller lowers `left` each time: a file of 200000 bytes gives pieces of 196608 and
// then 3392 bytes. Only the last can need Base64 padding.
std::string Base64Pieces::next(const std::string& path, std::uint64_t left) {
  if (!file_) file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return {};
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)), '\0');
  // A file shorter than promised gives an empty piece, which send_file_answer takes as failure and
  // ends the connection.
  if (std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return {};
  return tokens::base64_encode(bytes);
}

// Clearing the pointer lets the destructor call this again after write_file_answer has already
// closed the file.
void Base64Pieces::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

asio::awaitable<Response> run_handler(const Endpoint& endpoint, Request& request, asio::thread_pool& pool) {
  try {
    // A coroutine endpoint is taken first, whatever its mode. The await stays inside the try so
    // that what the coroutine throws is caught here.
    if (endpoint.coroutine) co_return co_await endpoint.coroutine->run(request);
    if (endpoint.mode == Mode::Inline) co_return endpoint.handler(request);
    // The lambda may hold the request by reference because this coroutine stays suspended, with
    // its caller's request alive, until the handler has returned.
    co_return co_await run_blocking(pool, [&] { return endpoint.handler(request); });
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed", request.method, request.path());
  }
  co_return empty_response(500);
}

Looked first_look(const Router& router, const Request& request) {
  if (!router.gate()) return Looked::pass();
  const FirstLook* look = router.first_look();
  if (!look) return Looked::ask();
  try {
    return (*look)(request);
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed at the gate: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed at the gate", request.method, request.path());
  }
  // Reached only after a throw: the request is stopped, not passed on to the gate or the route.
  return Looked::stop(empty_response(500));
}

// An empty result lets the request through; a Response is sent in place of the route's answer. The
// gate may block, so it runs on the pool, not on the connection's thread.
asio::awaitable<std::optional<Response>> pass_gate(const Router& router, const Request& request,
                                                   asio::thread_pool& pool) {
  const Gate* gate = router.gate();
  if (!gate) co_return std::nullopt;
  try {
    co_return co_await run_blocking(pool, [&] { return (*gate)(request); });
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed at the gate: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed at the gate", request.method, request.path());
  }
  co_return empty_response(500);
}

}  // namespace connection

using tcp = asio::ip::tcp;

Peer peer_of(const tcp::socket& socket) {
  boost::beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  // The lookup fails when the client has already gone; the peer is then left empty.
  if (ec) return {};
  auto address = remote.address();
  // A socket serving both IP versions reports an IPv4 client as a mapped IPv6 address. It is
  // turned back so that its text can match an IPv4 entry in the trusted proxies.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return Peer{address.to_string(), remote.port()};
}

// The context holds plain references to the core and the connection, so the two shared pointers,
// kept in this coroutine's frame, hold them alive until serving ends.
asio::awaitable<void> serve_connection(tcp::socket socket, Peer peer, std::shared_ptr<ServerCore> core,
                                       std::shared_ptr<OpenConnection> self) {
  const bool over_tls = core->options.tls != nullptr;
  // Must come before the context is built, which moves the peer away.
  const bool proxied = trusted_proxy(peer.address, core->options.trusted_proxies);
  // The time is taken before any TLS handshake, so first_request_due counts the handshake against
  // the first request's deadline.
  connection::Context context{*core, *self, std::move(peer), over_tls, std::chrono::steady_clock::now(), proxied};
  boost::beast::error_code ignored;
  // Failure is ignored: without the option small writes may be delayed, but the connection still
  // works.
  socket.set_option(tcp::no_delay(true), ignored);
  if (over_tls) {
    co_await connection::serve_tls(std::move(socket), context);
  } else {
    co_await connection::serve_plain(std::move(socket), context);
  }
}

}  // namespace zizo::server::http
