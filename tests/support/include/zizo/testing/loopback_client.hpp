#pragma once
// A plain blocking HTTP/1.1 client on loopback for the server tests.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <string>

namespace zizo::testing {

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  bhttp::response<bhttp::string_body> send(bhttp::request<bhttp::string_body> request) {
    request.version(11);
    request.set(bhttp::field::host, "127.0.0.1");
    request.prepare_payload();
    bhttp::write(socket_, request);
    return read(request.method() == bhttp::verb::head);
  }

  // Raw bytes, for requests a well-behaved client would not send.
  void write_raw(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // An answer to HEAD has a length but no body.
  bhttp::response<bhttp::string_body> read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(socket_, buffer_, parser);
    return parser.release();
  }

  // True when the server has closed its side.
  bool closed() {
    boost::system::error_code ec;
    char byte;
    boost::asio::read(socket_, boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof;
  }

 private:
  boost::asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline bhttp::request<bhttp::string_body> make(bhttp::verb verb, std::string target, std::string body = {}) {
  bhttp::request<bhttp::string_body> r{verb, target, 11};
  r.body() = std::move(body);
  return r;
}

}  // namespace zizo::testing
