#pragma once
// The server's side of TLS over a connection's TCP stream. OpenSSL works on
// two buffers of the stream's own: cipher text read from the socket waits in
// one until OpenSSL takes it, cipher text OpenSSL made waits in the other
// until it is sent. A read goes to the socket first when nothing is left to
// decrypt, and a write joins an answer's pieces into one record, so a
// keep-alive request costs one SSL_read and one SSL_write.
//
// One read and one write may be pending at once (a websocket's reader and its
// sender), on the connection's one thread; a handshake or a shutdown runs
// alone. Deadlines are the TCP stream's
// (`beast::get_lowest_layer(stream).expires_after`).
//
// OpenSSL reports a failure through the thread's error queue, which must be
// empty before each call: every failure is taken off the queue where it is
// read, so the stream never leaves one behind.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/role.hpp>

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace zizo::server::http {

namespace tls_detail {

// What one OpenSSL call left its operation to do.
struct Step {
  enum class Next { finished, wants_input, failed };
  Next next = Next::finished;
  std::size_t bytes = 0;
  boost::system::error_code error;
};

}  // namespace tls_detail

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  TlsStream(next_layer_type next, SSL_CTX* context);
  ~TlsStream();
  // OpenSSL's callbacks hold the stream's address.
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }
  const next_layer_type& next_layer() const { return next_; }

  // Completes with (error_code).
  template <class Token>
  auto async_handshake(Token&& token) {
    return run<void(boost::system::error_code)>([this] { return handshake_step(); }, false,
                                                std::forward<Token>(token));
  }

  // Sends close_notify; waits for the peer's unless it is marked received
  // (SSL_RECEIVED_SHUTDOWN). Completes with (error_code).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return run<void(boost::system::error_code)>([this] { return shutdown_step(); }, false,
                                                std::forward<Token>(token));
  }

  // A client's close_notify ends a read with asio::error::eof; a connection
  // cut without one, with asio::ssl::error::stream_truncated.
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    auto into = first_of<boost::asio::mutable_buffer>(buffers);
    return run<void(boost::system::error_code, std::size_t)>([this, into] { return read_step(into); }, true,
                                                             std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    auto from = gathered(buffers);
    return run<void(boost::system::error_code, std::size_t)>([this, from] { return write_step(from); }, false,
                                                             std::forward<Token>(token));
  }

  // The client's close_notify taken as received: a shutdown then only sends
  // ours, so a finished connection never lingers.
  void mark_shutdown_received();

  // Whether bytes read from the socket wait to be decrypted or handed over:
  // a read then completes without the socket.
  bool holds_input() const;

  // A websocket's close ends with close_notify and does not wait for the
  // client's.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
    stream.mark_shutdown_received();
    stream.async_shutdown(std::forward<Handler>(handler));
  }

 private:
  template <class Signature, class Action>
  struct Operation;

  // Plaintext a write takes at most, and what it joins into one record.
  static constexpr std::size_t kMaxWrite = 64 * 1024;
  static constexpr std::size_t kJoined = 16 * 1024;
  // A whole record with its header and the largest overhead.
  static constexpr std::size_t kInputRoom = 16 * 1024 + 512;
  // What a sent buffer may keep for the next answer.
  static constexpr std::size_t kKeptRoom = 32 * 1024;

  template <class Signature, class Action, class Token>
  auto run(Action action, bool reader, Token&& token) {
    return boost::asio::async_compose<Token, Signature>(
        Operation<Signature, Action>{*this, std::move(action), reader}, token, next_);
  }

  // The first buffer of a sequence that is not empty.
  template <class Buffer, class Buffers>
  static Buffer first_of(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (Buffer piece(*it); piece.size() > 0) return piece;
    return {};
  }

  // The first piece alone when it is large; small pieces joined.
  template <class Buffers>
  boost::asio::const_buffer gathered(const Buffers& buffers) {
    const std::size_t total = boost::asio::buffer_size(buffers);
    const auto first = first_of<boost::asio::const_buffer>(buffers);
    if (first.size() >= std::min(total, kJoined)) return boost::asio::buffer(first, kMaxWrite);
    joined_.resize(std::min(total, kJoined));
    const std::size_t copied = boost::asio::buffer_copy(boost::asio::buffer(joined_), buffers);
    return boost::asio::buffer(joined_.data(), copied);
  }

  tls_detail::Step handshake_step();
  tls_detail::Step shutdown_step();
  tls_detail::Step read_step(boost::asio::mutable_buffer into);
  tls_detail::Step write_step(boost::asio::const_buffer from);
  // What a failed socket read means to the operation that wanted input.
  boost::system::error_code input_failed(boost::system::error_code error) const;

  // Moves what is to be sent into the buffer being sent.
  void start_send();
  void finish_send();

  static int take_input(BIO* bio, char* into, int size);
  static int add_output(BIO* bio, const char* from, int size);

  next_layer_type next_;
  SSL* ssl_ = nullptr;
  boost::beast::flat_buffer input_;
  boost::beast::flat_buffer output_;
  boost::beast::flat_buffer sending_;
  bool send_running_ = false;
  // Wakes an operation waiting for another's send to end.
  boost::asio::steady_timer send_ended_;
  std::string joined_;
};

// Runs one OpenSSL step after another until it is finished or fails: sends
// what each step made, and reads the socket when a step wants input. A read
// leaves what it made to a send already under way, which sends everything
// there is before it ends; other operations wait until no send runs and
// nothing is left to send, so their bytes are with the socket when they
// complete.
template <class Signature, class Action>
struct TlsStream::Operation {
  TlsStream& stream;
  Action action;
  bool reader;
  tls_detail::Step step{};
  bool waited = false;
  boost::asio::coroutine coroutine{};

  template <class Self>
  void operator()(Self& self, boost::system::error_code error = {}, std::size_t moved = 0) {
    using Next = tls_detail::Step::Next;
    BOOST_ASIO_CORO_REENTER(coroutine) {
      for (;;) {
        step = action();
        while (reader ? stream.output_.size() > 0 && !stream.send_running_
                      : stream.output_.size() > 0 || stream.send_running_) {
          waited = true;
          if (stream.send_running_) {
            stream.send_ended_.expires_at(boost::asio::steady_timer::time_point::max());
            BOOST_ASIO_CORO_YIELD stream.send_ended_.async_wait(std::move(self));
            continue;
          }
          stream.start_send();
          BOOST_ASIO_CORO_YIELD boost::asio::async_write(stream.next_, stream.sending_.data(), std::move(self));
          stream.finish_send();
          if (error) {
            step = {Next::failed, 0, error};
            break;
          }
        }
        if (step.next != Next::wants_input) break;
        waited = true;
        BOOST_ASIO_CORO_YIELD stream.next_.async_read_some(stream.input_.prepare(kInputRoom), std::move(self));
        if (error) {
          step = {Next::failed, 0, stream.input_failed(error)};
          break;
        }
        stream.input_.commit(moved);
      }
      // Never complete from inside the call that started the operation.
      if (!waited) {
        BOOST_ASIO_CORO_YIELD boost::asio::post(stream.next_.get_executor(), std::move(self));
      }
      if constexpr (std::is_same_v<Signature, void(boost::system::error_code)>)
        self.complete(step.error);
      else
        self.complete(step.error, step.bytes);
    }
  }
};

}  // namespace zizo::server::http
