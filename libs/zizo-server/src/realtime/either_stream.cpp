#include "either_stream.hpp"

#include <boost/beast/websocket/teardown.hpp>

namespace zizo::server::realtime::detail {

boost::beast::tcp_stream& EitherStream::next_layer() {
  if (auto* plain = std::get_if<http::PlainStream*>(&stream_)) return **plain;
  return std::get<http::TlsStream*>(stream_)->next_layer();
}

void EitherStream::start_read(Pieces<boost::asio::mutable_buffer> into, Transferred handler) {
  std::visit([&](auto* stream) { stream->async_read_some(into, std::move(handler)); }, stream_);
}

void EitherStream::start_write(Pieces<boost::asio::const_buffer> from, Transferred handler) {
  std::visit([&](auto* stream) { stream->async_write_some(from, std::move(handler)); }, stream_);
}

void EitherStream::start_teardown(boost::beast::role_type role, Ended handler) {
  using boost::beast::websocket::async_teardown;
  std::visit([&](auto* stream) { async_teardown(role, *stream, std::move(handler)); }, stream_);
}

}  // namespace zizo::server::realtime::detail
