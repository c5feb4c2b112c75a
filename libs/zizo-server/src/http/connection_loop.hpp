#pragma once
// One connection's request loop, a template over its stream: the same loop
// serves a plain and a TLS stream, with one set of deadlines for both. Each
// stream kind is instantiated in its own file (connection_plain.cpp,
// connection_tls.cpp), which compile side by side; what does not depend on
// the stream is in connection.cpp.

#include "header_guard.hpp"
#include "server_core.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/upgrade.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zizo::server::http::connection {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Parser = bhttp::request_parser<bhttp::string_body>;
using Message = bhttp::response<bhttp::string_body>;

inline constexpr auto kTarget = "zizo_server::http";
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Beast reads no more than the buffer's free room at a time (512 bytes for a
// fresh buffer), so the buffer is given room before reading: a header usually
// comes in one read, a body in reads of 64 KiB.
inline constexpr std::size_t kHeaderRoom = 4 * 1024;
inline constexpr std::size_t kBodyRoom = 64 * 1024;

struct Context {
  ServerCore& core;
  OpenConnection& self;
  Peer peer;
  bool over_tls;
  std::chrono::steady_clock::time_point started;
  // The peer is a trusted proxy: each request names the client it counts against.
  bool proxied = false;
  // The connection ended with part of what its client sent unread (a request
  // answered before its body was read).
  bool unread = false;

  // When the first request header must have arrived, handshake included.
  std::chrono::steady_clock::time_point first_request_due() const {
    const auto& options = core.options;
    return started + (self.past_cap ? std::min(options.first_request_timeout, options.refused_request_timeout)
                                    : options.first_request_timeout);
  }
};

// The connection over each stream kind: the TLS one with its handshake and
// its close_notify.
asio::awaitable<void> serve_plain(asio::ip::tcp::socket socket, Context& context);
asio::awaitable<void> serve_tls(asio::ip::tcp::socket socket, Context& context);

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

Request plain_request(const bhttp::request<bhttp::string_body>& message, const Context& context);

// HTTP/1.1 names the host in exactly one Host field; HTTP/1.0 may leave it out.
bool names_one_host(const bhttp::request<bhttp::string_body>& message);

// A request that did not parse, as against a client that left or went quiet.
bool malformed(const beast::error_code& error);

// A proxied connection counted against the client its request comes from;
// false when that client already holds as many connections as one may.
bool count_client(Context& context, const Request& request);
// The answer to a request whose client holds too many connections.
Response crowded_response();
// Past the cap: whether the request is the health check, answered even then.
bool asks_health(const Request& request, const ServerOptions& options);
// The answer to any other request past the cap.
Response full_response();
// The answer to a HEAD of a route that takes the connection over.
Response not_an_upgrade();
// The answer to a request that came once the server began to stop.
Response stopping_response();

Message wire_message(Response&& response, bool keep_alive, bool head);

// A handler's exception costs its request a 500, never the connection's task.
asio::awaitable<Response> run_handler(const Endpoint& endpoint, Request& request, asio::thread_pool& pool);

// The gate's first look, on this thread: Pass without a gate, Ask for a gate
// without a first look. A look that throws answers 500.
Looked first_look(const Router& router, const Request& request);

// The router's gate, on the blocking pool; a gate that throws answers 500 in
// place of everything behind it.
asio::awaitable<std::optional<Response>> pass_gate(const Router& router, const Request& request,
                                                   asio::thread_pool& pool);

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
  std::string next(const std::string& path, std::uint64_t left);
  void close();

 private:
  std::FILE* file_ = nullptr;
};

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
  });
  co_return error;
}

template <class Stream>
asio::awaitable<beast::error_code> read_body(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                             std::chrono::milliseconds pause) {
  // Room for what is still to come, at most 64 KiB: a request without a body
  // (or whose body came with its header) takes none. 64 KiB given and taken
  // back for every GET made malloc trim its heap and the kernel flush every
  // core's TLB (madvise) once in a few requests.
  if (parser.is_done()) co_return beast::error_code{};
  const std::size_t room = std::min<std::uint64_t>(parser.content_length_remaining().value_or(kBodyRoom), kBodyRoom);
  buffer.reserve(buffer.size() + room);
  while (!parser.is_done()) {
    beast::get_lowest_layer(stream).expires_after(pause);
    auto [error, _] = co_await bhttp::async_read_some(stream, buffer, parser, kToken);
    if (error) co_return error;
  }
  co_return beast::error_code{};
}

template <class Stream>
asio::awaitable<void> take_over(const Routed& routed, Request& request, Stream& stream, beast::flat_buffer& buffer,
                                Context& context) {
  const UpgradeEndpoint& endpoint = *routed.endpoint->upgrade;
  beast::get_lowest_layer(stream).expires_never();
  auto idle = [&context](bool now_idle) { context.self.mark_idle(now_idle); };
  auto on_end = [&context](std::function<void(Ending)> end) {
    context.self.on_end = std::move(end);
    // A stop that began before the route said how it ends did not reach it.
    if (context.core.stopping) context.self.end_at_stop();
  };
  // A refusal carries what every route's answer carries (CORS), and says the
  // connection ends with it.
  auto answer = [&stream, &request, &context, &routed](Response response) -> asio::awaitable<void> {
    Router::finish(routed, request, response);
    refuse_unsafe_headers(response, request);
    auto message = wire_message(std::move(response), false, request.method == "HEAD");
    co_await write_answer(stream, message, context.core.options.write_timeout);
  };
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries
  // twice, and `answer` holds its captures on the heap.
  UpgradedStream taken{&stream, &buffer, idle, on_end, answer};
  try {
    co_await endpoint.run(request, taken);
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed", request.method, request.path());
  }
  context.self.on_end = nullptr;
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
  // Once the stop began, a connection waiting for a request (one taken from
  // the listen queue, one whose last answer said it stays open) still takes
  // one for a moment, to answer it. One answered since the stop began has
  // said it closes.
  for (bool first = true;; first = false) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each route's own limit is set once it is known
    if (context.core.stopping) {
      lowest.expires_after(options.last_request_window);
    } else if (first) {
      lowest.expires_at(context.first_request_due());
    } else {
      lowest.expires_after(options.idle_timeout);
    }
    context.self.mark_idle(true);
    auto [read_error, _] = co_await bhttp::async_read_header(stream, buffer, parser, kToken);
    context.self.mark_idle(false);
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
    // Came once the stop began: nothing is done for it, and the client (a
    // balancer) is told to take it elsewhere.
    const bool stopping = one_host && context.core.stopping;
    const bool full = one_host && !stopping && context.self.past_cap && !asks_health(request, options);
    const bool crowded = one_host && !stopping && !full && context.proxied && !count_client(context, request);
    if (one_host && !stopping && !full && !crowded) {
      Looked looked = first_look(*context.core.router, request);
      if (looked.verdict == Looked::Verdict::Stop)
        stopped = std::move(looked.answer);
      else if (looked.verdict == Looked::Verdict::Ask)
        stopped = co_await pass_gate(*context.core.router, request, context.core.blocking);
    }
    if (!one_host) {
      response = empty_response(400);
      keep_alive = false;
    } else if (stopping) {
      response = stopping_response();
      keep_alive = false;
    } else if (full) {
      response = full_response();
      keep_alive = false;
    } else if (crowded) {
      response = crowded_response();
      keep_alive = false;
    } else if (stopped) {
      response = std::move(*stopped);
      // The body was not read: the connection cannot carry another request.
      if (!parser.is_done()) keep_alive = false;
    } else {
      routed = context.core.router->find(request);
      response = std::move(routed.answer);
      if (routed.endpoint && routed.endpoint->upgrade && request.method != "HEAD") {
        co_await take_over(routed, request, stream, buffer, context);
        co_return beast::error_code{};
      }
      if (!routed.endpoint || routed.endpoint->upgrade) {
        // A HEAD cannot ask for an upgrade, and a route that takes the
        // connection over writes its own answer, body and all, which a HEAD
        // answer leaves out: the HEAD is answered here.
        if (routed.endpoint) response = not_an_upgrade();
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

    if (context.core.stopping || context.self.past_cap) keep_alive = false;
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
    if (write_error || !keep_alive) {
      context.unread = !parser.is_done();
      co_return write_error;
    }
    if (buffer.capacity() > kHeaderRoom) {
      buffer.shrink_to_fit();
      buffer.reserve(kHeaderRoom);
    }
  }
}

}  // namespace zizo::server::http::connection
