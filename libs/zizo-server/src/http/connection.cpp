// One connection's life: the same loop serves a plain and a TLS stream (a
// template over the stream type), with one set of deadlines for both.

#include "header_guard.hpp"
#include "server_core.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/http/upgrade.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>

namespace zizo::server::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;
using Message = bhttp::response<bhttp::string_body>;

constexpr auto kTarget = "zizo_server::http";
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Beast reads no more than the buffer's free room at a time (512 bytes for a
// fresh buffer), so the buffer is given room before reading: a header usually
// comes in one read, a body in reads of 64 KiB.
constexpr std::size_t kHeaderRoom = 4 * 1024;
constexpr std::size_t kBodyRoom = 64 * 1024;

struct Context {
  ServerCore& core;
  OpenConnection& self;
  Peer peer;
  bool over_tls;
};

// Lets the register reach the stream while it exists.
class Tracking {
 public:
  Tracking(OpenConnection& self, beast::tcp_stream& stream) : self_(self) { self_.stream = &stream; }
  ~Tracking() { self_.stream = nullptr; }
  Tracking(const Tracking&) = delete;
  Tracking& operator=(const Tracking&) = delete;

 private:
  OpenConnection& self_;
};

Peer peer_of(const tcp::socket& socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return Peer{address.to_string(), remote.port()};
}

Request plain_request(const bhttp::request<bhttp::string_body>& message, const Context& context) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.peer = context.peer;
  request.over_tls = context.over_tls;
  return request;
}

// HTTP/1.1 names the host in exactly one Host field; HTTP/1.0 may leave it out.
bool names_one_host(const bhttp::request<bhttp::string_body>& message) {
  auto hosts = message.count(bhttp::field::host);
  return hosts == 1 || (hosts == 0 && message.version() < 11);
}

// A request that did not parse, as against a client that left or went quiet.
bool malformed(const beast::error_code& error) {
  static const auto& http_errors = bhttp::make_error_code(bhttp::error::end_of_stream).category();
  return error.category() == http_errors && error != bhttp::error::end_of_stream &&
         error != bhttp::error::partial_message;
}

Message wire_message(Response&& response, bool keep_alive, bool head) {
  Message message;
  message.version(11);
  message.result(response.status);
  for (const auto& field : response.headers.fields()) message.insert(field.name, field.value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  // A HEAD answer keeps the length of the body it leaves out.
  if (head) message.body().clear();
  return message;
}

// Each write must make progress within `pause`: a client that stops reading
// loses the connection instead of holding it.
template <class Stream, class Body>
asio::awaitable<beast::error_code> write_answer(Stream& stream, bhttp::response<Body>& message,
                                                std::chrono::milliseconds pause) {
  bhttp::response_serializer<Body> serializer(message);
  while (!serializer.is_done()) {
    beast::get_lowest_layer(stream).expires_after(pause);
    auto [error, _] = co_await bhttp::async_write_some(stream, serializer, kToken);
    if (error) co_return error;
  }
  co_return beast::error_code{};
}

// A file body's file, opened, read and closed on the blocking pool. Each
// piece is given in Base64; the pieces are whole multiples of three bytes
// until the last, so they join into one Base64 text.
class Base64Pieces {
 public:
  static constexpr std::size_t kPiece = 3 * 64 * 1024;

  Base64Pieces() = default;
  ~Base64Pieces() { close(); }
  Base64Pieces(const Base64Pieces&) = delete;
  Base64Pieces& operator=(const Base64Pieces&) = delete;

  // The next piece of at most `left` bytes; empty when the file cannot be
  // read or ends early. Blocking.
  std::string next(const std::string& path, std::uint64_t left) {
    if (!file_) file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return {};
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)), '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return {};
    return tokens::base64_encode(bytes);
  }
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::FILE* file_ = nullptr;
};

// The head with the body's known length, then (unless `head_only`) the
// prefix, the file in Base64 pieces and the suffix. A file that cannot be
// read whole ends the connection: the length was promised.
template <class Stream>
asio::awaitable<beast::error_code> send_file_answer(Stream& stream, bhttp::response<bhttp::empty_body>& head,
                                                    const Base64FileBody& body, bool head_only, Base64Pieces& pieces,
                                                    asio::thread_pool& blocking, std::chrono::milliseconds pause) {
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  serializer.split(true);
  while (!serializer.is_header_done()) {
    beast::get_lowest_layer(stream).expires_after(pause);
    auto [error, _] = co_await bhttp::async_write_header(stream, serializer, kToken);
    if (error) co_return error;
  }
  if (head_only) co_return beast::error_code{};
  auto send = [&](std::string_view bytes) -> asio::awaitable<beast::error_code> {
    beast::get_lowest_layer(stream).expires_after(pause);
    auto [error, _] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), kToken);
    co_return error;
  };
  if (auto error = co_await send(body.prefix)) co_return error;
  for (std::uint64_t left = body.file_size; left > 0;) {
    auto piece = co_await run_blocking(blocking, [&] { return pieces.next(body.path, left); });
    if (piece.empty()) {
      log::error(kTarget, "http: the body file {} could not be read", body.path);
      co_return beast::error_code(asio::error::broken_pipe);
    }
    left -= std::min<std::uint64_t>(left, Base64Pieces::kPiece);
    if (auto error = co_await send(piece)) co_return error;
  }
  co_return co_await send(body.suffix);
}

// A response whose body is a file: sent, then the file closed and the body
// (with what keeps its file) let go on the blocking pool, however the
// sending ended.
template <class Stream>
asio::awaitable<beast::error_code> write_file_answer(Stream& stream, Response response, bool keep_alive, bool head_only,
                                                     asio::thread_pool& blocking, std::chrono::milliseconds pause) {
  auto body = std::move(response.file_body);
  bhttp::response<bhttp::empty_body> head;
  head.version(11);
  head.result(response.status);
  for (const auto& field : response.headers.fields()) head.insert(field.name, field.value);
  head.keep_alive(keep_alive);
  head.content_length(body->length());
  Base64Pieces pieces;
  auto error = co_await send_file_answer(stream, head, *body, head_only, pieces, blocking, pause);
  co_await run_blocking(blocking, [&] {
    pieces.close();
    body.reset();
    return true;
  });
  co_return error;
}

template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                             std::chrono::milliseconds pause) {
  buffer.reserve(kBodyRoom);
  while (!parser.is_done()) {
    beast::get_lowest_layer(stream).expires_after(pause);
    auto [error, _] = co_await bhttp::async_read_some(stream, buffer, parser, kToken);
    if (error) co_return error;
  }
  co_return beast::error_code{};
}

// A handler's exception costs its request a 500, never the connection's task.
asio::awaitable<Response> run_handler(const Endpoint& endpoint, Request& request, asio::thread_pool& pool) {
  try {
    if (endpoint.coroutine) co_return co_await endpoint.coroutine->run(request);
    if (endpoint.mode == Mode::Inline) co_return endpoint.handler(request);
    co_return co_await run_blocking(pool, [&] { return endpoint.handler(request); });
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed", request.method, request.path());
  }
  co_return empty_response(500);
}

// The router's gate, on the blocking pool; a gate that throws answers 500 in
// place of everything behind it.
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

template <class Stream>
asio::awaitable<void> take_over(const UpgradeEndpoint& endpoint, Request& request, Stream& stream,
                                beast::flat_buffer& buffer) {
  beast::get_lowest_layer(stream).expires_never();
  try {
    co_await endpoint.run(request, UpgradedStream{&stream, &buffer});
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed", request.method, request.path());
  }
}

// Whether the stream is still fit for a close_notify after this failure.
bool ends_in_order(const beast::error_code& error) {
  return !error || error == asio::error::eof || error == bhttp::error::end_of_stream ||
         error == asio::error::operation_aborted;
}

// Requests until the client leaves or goes quiet, a request ends the
// connection, the server stops, or a route takes the stream over. The failure
// that ended it, if any.
template <class Stream>
asio::awaitable<beast::error_code> serve_requests(Stream& stream, Context& context) {
  const ServerOptions& options = context.core.options;
  auto& lowest = beast::get_lowest_layer(stream);
  beast::flat_buffer buffer;
  buffer.reserve(kHeaderRoom);
  while (!context.core.stopping) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each route's own limit is set once it is known
    lowest.expires_after(options.idle_timeout);
    context.self.idle = true;
    auto [read_error, _] = co_await bhttp::async_read_header(stream, buffer, parser, kToken);
    context.self.idle = false;
    if (read_error) {
      if (!malformed(read_error)) co_return read_error;
      auto bad = wire_message(empty_response(400), false, false);
      co_return co_await write_answer(stream, bad, options.write_timeout);
    }

    Request request = plain_request(parser.get(), context);
    bool keep_alive = parser.get().keep_alive();
    Routed routed;
    Response response;
    const bool one_host = names_one_host(parser.get());
    std::optional<Response> stopped;
    if (one_host) stopped = co_await pass_gate(*context.core.router, request, context.core.blocking);
    if (!one_host) {
      response = empty_response(400);
      keep_alive = false;
    } else if (stopped) {
      response = std::move(*stopped);
      // The body was not read: the connection cannot carry another request.
      if (!parser.is_done()) keep_alive = false;
    } else {
      routed = context.core.router->find(request);
      response = std::move(routed.answer);
      if (routed.endpoint && routed.endpoint->upgrade) {
        co_await take_over(*routed.endpoint->upgrade, request, stream, buffer);
        co_return beast::error_code{};
      }
      if (!routed.endpoint) {
        // The body was not read: the connection cannot carry another request.
        if (!parser.is_done()) keep_alive = false;
      } else {
        const std::size_t limit = routed.body_limit.value_or(kBodyLimit);
        parser.body_limit(limit);
        // The parser checks a declared length only while it reads the header,
        // before the route's limit is known: check it here, before any body is read.
        const auto declared = parser.content_length();
        if (declared && *declared > limit) {
          response = empty_response(413);
          keep_alive = false;
        } else {
          if (!parser.is_done() && iequals(request.headers.get("expect").value_or(""), "100-continue")) {
            bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
            if (auto error = co_await write_answer(stream, go_on, options.write_timeout)) co_return error;
          }
          auto body_error = co_await read_body(stream, buffer, parser, options.read_timeout);
          if (body_error == bhttp::error::body_limit) {
            response = empty_response(413);
            keep_alive = false;
          } else if (body_error) {
            co_return body_error;
          } else {
            request.body = std::move(parser.get().body());
            response = co_await run_handler(*routed.endpoint, request, context.core.blocking);
          }
        }
      }
      Router::finish(routed, request, response);
    }

    if (context.core.stopping) keep_alive = false;
    refuse_unsafe_headers(response, request);
    const bool head_only = request.method == "HEAD";
    beast::error_code write_error;
    if (response.file_body) {
      write_error = co_await write_file_answer(stream, std::move(response), keep_alive, head_only,
                                               context.core.blocking, options.write_timeout);
    } else {
      auto message = wire_message(std::move(response), keep_alive, head_only);
      write_error = co_await write_answer(stream, message, options.write_timeout);
    }
    if (write_error || !keep_alive) co_return write_error;
    if (buffer.capacity() > kHeaderRoom) {
      buffer.shrink_to_fit();
      buffer.reserve(kHeaderRoom);
    }
  }
  co_return beast::error_code{};
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerCore> core,
                                       std::shared_ptr<OpenConnection> self) {
  Context context{*core, *self, peer_of(socket), core->options.tls != nullptr};
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (!core->options.tls) {
    PlainStream stream(std::move(socket));
    Tracking tracking(*self, stream);
    co_await serve_requests(stream, context);
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }

  TlsStream stream(PlainStream(std::move(socket)), core->options.tls->native());
  auto& lowest = beast::get_lowest_layer(stream);
  Tracking tracking(*self, lowest);
  if (core->stopping) co_return;
  lowest.expires_after(core->options.handshake_timeout);
  auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, kToken);
  if (handshake_error) co_return;
  auto ended = co_await serve_requests(stream, context);
  // close_notify tells the client the answer is whole. Its own close_notify is
  // not awaited (marked as received, the shutdown ends once ours is written),
  // so a finished connection never lingers; a client that does not even take
  // ours costs no more than the close deadline. A deadline that struck
  // already closed the socket.
  if (ends_in_order(ended) && lowest.socket().is_open()) {
    SSL_set_shutdown(stream.native_handle(), SSL_get_shutdown(stream.native_handle()) | SSL_RECEIVED_SHUTDOWN);
    lowest.expires_after(core->options.close_timeout);
    co_await stream.async_shutdown(kToken);
  }
}

}  // namespace zizo::server::http
