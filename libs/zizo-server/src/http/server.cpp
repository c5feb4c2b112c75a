#include "zizo/server/http/server.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

namespace zizo::server::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTarget = "zizo_server::http";
constexpr auto kIdleTimeout = 60s;
constexpr auto kBodyTimeout = 300s;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

Request plain_request(const bhttp::request<bhttp::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  return request;
}

bhttp::response<bhttp::string_body> beast_response(Response&& response, bool keep_alive) {
  bhttp::response<bhttp::string_body> message;
  message.version(11);
  message.result(response.status);
  for (const auto& field : response.headers.fields()) message.insert(field.name, field.value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
}

// A handler's exception costs its request a 500, never the connection's task.
asio::awaitable<Response> run_handler(const Endpoint& endpoint, Request& request, asio::thread_pool& pool) {
  try {
    if (endpoint.mode == Mode::Inline) co_return endpoint.handler(request);
    co_return co_await run_blocking(pool, [&] { return endpoint.handler(request); });
  } catch (const std::exception& failure) {
    log::error(kTarget, "http: {} {} failed: {}", request.method, request.path(), failure.what());
  } catch (...) {
    log::error(kTarget, "http: {} {} failed", request.method, request.path());
  }
  co_return empty_response(500);
}

asio::awaitable<void> serve_connection(beast::tcp_stream stream, std::shared_ptr<const Router> router,
                                       asio::thread_pool& pool) {
  beast::flat_buffer buffer;
  while (true) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each route's own limit is set once it is known
    stream.expires_after(kIdleTimeout);
    auto [read_error, _] = co_await bhttp::async_read_header(stream, buffer, parser, kToken);
    if (read_error) {
      if (read_error != bhttp::error::end_of_stream && read_error != beast::error::timeout &&
          read_error != asio::error::connection_reset && read_error != asio::error::eof) {
        auto bad = beast_response(empty_response(400), false);
        co_await bhttp::async_write(stream, bad, kToken);
      }
      break;
    }

    Request request = plain_request(parser.get());
    bool keep_alive = parser.get().keep_alive();
    Routed routed = router->find(request);
    Response response = std::move(routed.answer);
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
          co_await bhttp::async_write(stream, go_on, kToken);
        }
        stream.expires_after(kBodyTimeout);
        auto [body_error, __] = co_await bhttp::async_read(stream, buffer, parser, kToken);
        if (body_error == bhttp::error::body_limit) {
          response = empty_response(413);
          keep_alive = false;
        } else if (body_error) {
          break;
        } else {
          request.body = std::move(parser.get().body());
          response = co_await run_handler(*routed.endpoint, request, pool);
        }
      }
    }
    Router::finish(routed, request, response);

    auto message = beast_response(std::move(response), keep_alive);
    // A HEAD answer keeps the length of the body it leaves out.
    if (request.method == "HEAD") message.body().clear();
    stream.expires_after(kBodyTimeout);
    auto [write_error, ___] = co_await bhttp::async_write(stream, message, kToken);
    if (write_error || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct Server::Impl {
  Runtime& runtime;
  std::shared_ptr<const Router> router;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  Impl(Runtime& runtime, std::shared_ptr<const Router> router)
      : runtime(runtime), router(std::move(router)), acceptor(asio::make_strand(io_context(runtime))) {}
};

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<Server::Impl> impl) {
  auto& io = io_context(impl->runtime);
  while (impl->acceptor.is_open()) {
    auto [error, socket] = co_await impl->acceptor.async_accept(asio::make_strand(io), kToken);
    if (error == asio::error::operation_aborted) break;
    if (error) {
      log::warn(kTarget, "http: accept failed: {}", error.message());
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor,
                   serve_connection(beast::tcp_stream(std::move(socket)), impl->router, blocking_pool(impl->runtime)),
                   [](std::exception_ptr failure) {
                     if (failure) log::error(kTarget, "http: a connection ended with an exception");
                   });
  }
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::listen(Runtime& runtime,
                                                                   std::shared_ptr<const Router> router,
                                                                   std::string_view address, std::uint16_t port) {
  auto impl = std::make_shared<Impl>(runtime, std::move(router));
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("not an IP address: " + std::string(address));
  tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot open a socket: " + ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec)
    return std::unexpected("cannot listen on " + std::string(address) + ":" + std::to_string(port) + ": " +
                           ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return std::unexpected("cannot listen: " + ec.message());
  impl->port = acceptor.local_endpoint(ec).port();
  asio::co_spawn(acceptor.get_executor(), accept_loop(impl), [](std::exception_ptr failure) {
    if (failure) log::error(kTarget, "http: the listener ended with an exception");
  });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::stop() {
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

}  // namespace zizo::server::http
