#include "either_stream.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zizo::server::realtime::detail {

boost::beast::tcp_stream& EitherStream::next_layer() {
  if (auto* plain = std::get_if<http::PlainStream*>(&stream_)) return **plain;
  return std::get<http::TlsStream*>(stream_)->next_layer();
}

void EitherStream::start_read(Pieces<boost::asio::mutable_buffer> into, Transferred handler) {
  auto read = [&](Transferred given) {
    std::visit([&](auto* stream) { stream->async_read_some(into, std::move(given)); }, stream_);
  };
  if (!heard_) return read(std::move(handler));
  if (!holds_input()) heard_(false);
  read(noting(std::move(handler)));
}

EitherStream::Transferred EitherStream::noting(Transferred handler) {
  namespace asio = boost::asio;
  auto executor = handler.get_executor();
  // The reader's cancellation reaches the read below as before.
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto noted = [heard = heard_, handler = std::move(handler)](boost::beast::error_code error,
                                                              std::size_t bytes) mutable {
    if (bytes > 0) heard(true);
    std::move(handler)(error, bytes);
  };
  return asio::bind_executor(executor, asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>(
                                           asio::bind_cancellation_slot(slot, std::move(noted))));
}

bool EitherStream::holds_input() const {
  const auto* tls = std::get_if<http::TlsStream*>(&stream_);
  return tls && (*tls)->holds_input();
}

void EitherStream::start_write(Pieces<boost::asio::const_buffer> from, Transferred handler) {
  std::visit([&](auto* stream) { stream->async_write_some(from, std::move(handler)); }, stream_);
}

void EitherStream::start_teardown(boost::beast::role_type role, Ended handler) {
  using boost::beast::websocket::async_teardown;
  std::visit([&](auto* stream) { async_teardown(role, *stream, std::move(handler)); }, stream_);
}

}  // namespace zizo::server::realtime::detail
