/*
 * Carries a websocket's reads, writes and teardown to a plain or a TLS stream, picked by
 * std::visit from the variant's pointers, which are not owned here. With heard_ set, a read goes
 * through noting(), which reports incoming bytes. With header_ set, writes gather in
 * write_header() until the blank line arrives; after that they go straight through.
 */
#include "either_stream.hpp"

#include "zizo/platform/ascii.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>
#include <string_view>

namespace zizo::server::realtime::detail {
namespace {

// `header` (ending with its blank line) without its Server field.
std::string without_server_line(std::string_view header) {
  // Each line keeps its CRLF, so the closing blank line survives and the result is still a whole
  // header.
  std::string kept;
  kept.reserve(header.size());
  for (std::size_t at = 0; at < header.size();) {
    auto end = header.find("\r\n", at);
    end = end == std::string_view::npos ? header.size() : end + 2;
    auto line = header.substr(at, end - at);
    constexpr std::string_view kServer = "server:";
    if (!ascii::iequals(line.substr(0, kServer.size()), kServer)) kept += line;
    at = end;
  }
  return kept;
}

}  // namespace

boost::beast::tcp_stream& EitherStream::next_layer() {
  if (auto* plain = std::get_if<http::PlainStream*>(&stream_)) return **plain;
  return std::get<http::TlsStream*>(stream_)->next_layer();
}

void EitherStream::start_read(Pieces<boost::asio::mutable_buffer> into, Transferred handler) {
  auto read = [&](Transferred given) {
    std::visit([&](auto* stream) { stream->async_read_some(into, std::move(given)); }, stream_);
  };
  if (!heard_) return read(std::move(handler));
  // A plain stream holds no input of its own, so each of its reads tells false; a TLS stream with
  // leftover bytes stays quiet.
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
    // Told before the handler runs, because the handler may start the next read at once, and that
    // read's false must come after this true.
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
  if (header_) return write_header(from, std::move(handler));
  std::visit([&](auto* stream) { stream->async_write_some(from, std::move(handler)); }, stream_);
}

void EitherStream::write_header(Pieces<boost::asio::const_buffer> from, Transferred handler) {
  namespace asio = boost::asio;
  std::size_t taken = 0;
  for (const auto& piece : from) {
    header_->append(static_cast<const char*>(piece.data()), piece.size());
    taken += piece.size();
  }
  const auto end = header_->find("\r\n\r\n");
  if (end == std::string::npos) {
    auto executor = handler.get_executor();
    // These bytes are reported as written while they only sit in header_; posting keeps the
    // handler from running inside the initiating call.
    asio::post(executor, [handler = std::move(handler), taken]() mutable {
      std::move(handler)(boost::beast::error_code{}, taken);
    });
    return;
  }
  auto text = std::make_shared<std::string>(without_server_line(std::string_view(*header_).substr(0, end + 4)) +
                                            header_->substr(end + 4));
  header_.reset();
  auto executor = handler.get_executor();
  auto written = asio::bind_executor(
      executor, [text, handler = std::move(handler), taken](boost::beast::error_code error, std::size_t) mutable {
        // Reports the caller's bytes, not those sent: if 150 came in and a 20-byte Server line was
        // cut, 130 leave but 150 is the answer, or the caller would send its tail again. The
        // captured text keeps the buffer alive until then.
        std::move(handler)(error, error ? 0 : taken);
      });
  std::visit([&](auto* stream) { asio::async_write(*stream, asio::buffer(*text), std::move(written)); }, stream_);
}

void EitherStream::start_teardown(boost::beast::role_type role, Ended handler) {
  using boost::beast::websocket::async_teardown;
  std::visit([&](auto* stream) { async_teardown(role, *stream, std::move(handler)); }, stream_);
}

}  // namespace zizo::server::realtime::detail
