#pragma once
// A taken-over connection's stream, plain or TLS, as one type: the websocket
// layer and the sessions above it are compiled once instead of once per
// stream kind. A read or a write costs one indirect call and the move of its
// handler into an erased one; the bytes pass untouched, but for the
// handshake's answer, which leaves without the field the websocket layer
// adds to name itself and its version (no answer of the server names its
// software, and the layer offers no way to leave the field out).

#include "zizo/server/http/upgrade.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zizo::server::realtime::detail {

// The first non-empty buffers of a sequence, at most as many as one system
// call takes here: a read or a write may move fewer bytes than asked, and
// its caller goes on from there.
template <class Buffer>
class Pieces {
 public:
  static constexpr std::size_t kMost = 16;

  template <class Buffers>
  explicit Pieces(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count_ < kMost; ++it) {
      if (Buffer piece(*it); piece.size() > 0) pieces_[count_++] = piece;
    }
  }

  const Buffer* begin() const { return pieces_.data(); }
  const Buffer* end() const { return pieces_.data() + count_; }

 private:
  std::array<Buffer, kMost> pieces_{};
  std::size_t count_ = 0;
};

class EitherStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  // A handler erased, with its own executor beside it: the streams post
  // completions to the handler's executor, which an erased handler's erased
  // one cannot take.
  template <class Signature>
  using Erased = boost::asio::executor_binder<boost::asio::any_completion_handler<Signature>, executor_type>;
  using Transferred = Erased<void(boost::beast::error_code, std::size_t)>;
  using Ended = Erased<void(boost::beast::error_code)>;

  explicit EitherStream(std::variant<http::PlainStream*, http::TlsStream*> stream) : stream_(stream) {}

  // Told true when a read brings bytes from the client, and false when the
  // reader asks for more with nothing left to read below it: in between, the
  // client has sent something its session has yet to take in whole. Told on
  // the stream's executor.
  void on_heard(std::function<void(bool)> heard) { heard_ = std::move(heard); }

  executor_type get_executor() { return next_layer().get_executor(); }
  // The TCP stream under either kind, so that `beast::get_lowest_layer`
  // reaches its deadlines and its socket.
  boost::beast::tcp_stream& next_layer();

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, Pieces<boost::asio::mutable_buffer> into) {
          start_read(into, erased<void(boost::beast::error_code, std::size_t)>(std::move(handler)));
        },
        token, Pieces<boost::asio::mutable_buffer>(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, Pieces<boost::asio::const_buffer> from) {
          start_write(from, erased<void(boost::beast::error_code, std::size_t)>(std::move(handler)));
        },
        token, Pieces<boost::asio::const_buffer>(buffers));
  }

  // The next bytes written, up to the end of an HTTP header, are an answer's
  // header: they leave without its Server field.
  void without_server_field() { header_.emplace(); }

  // The websocket's close ends the connection as its stream kind does.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, EitherStream& stream, Handler&& handler) {
    stream.start_teardown(role, stream.erased<void(boost::beast::error_code)>(std::forward<Handler>(handler)));
  }

 private:
  template <class Signature, class Handler>
  Erased<Signature> erased(Handler&& handler) {
    executor_type executor = boost::asio::get_associated_executor(handler, get_executor());
    return boost::asio::bind_executor(executor,
                                      boost::asio::any_completion_handler<Signature>(std::forward<Handler>(handler)));
  }

  void start_read(Pieces<boost::asio::mutable_buffer> into, Transferred handler);
  // The handler, telling `heard_` of the bytes a read brings first.
  Transferred noting(Transferred handler);
  // Bytes read from the socket that the TLS layer has yet to decrypt or hand over.
  bool holds_input() const;
  void start_write(Pieces<boost::asio::const_buffer> from, Transferred handler);
  // A write while an answer's header is held back: the bytes taken in, and
  // once the header is whole, it and what came after it written.
  void write_header(Pieces<boost::asio::const_buffer> from, Transferred handler);
  void start_teardown(boost::beast::role_type role, Ended handler);

  std::variant<http::PlainStream*, http::TlsStream*> stream_;
  std::function<void(bool)> heard_;
  std::optional<std::string> header_;
};

}  // namespace zizo::server::realtime::detail
