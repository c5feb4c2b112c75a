#include "zizo/server/http/tls_stream.hpp"

#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace zizo::server::http {
namespace {

namespace asio = boost::asio;
using tls_detail::Step;
using Next = Step::Next;

long control(BIO*, int command, long, void*) {
  // OpenSSL flushes after each handshake flight; the stream sends what there
  // is after every call anyway.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int created(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* buffers_method(int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int)) {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "connection buffers");
  if (!method) throw std::bad_alloc();
  BIO_meth_set_read(method, read);
  BIO_meth_set_write(method, write);
  BIO_meth_set_ctrl(method, control);
  BIO_meth_set_create(method, created);
  return method;
}

// A call that did not finish: waiting for input, or the failure it reported,
// taken off the thread's error queue.
Step unfinished(SSL* ssl, int result) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return {Next::wants_input};
    case SSL_ERROR_ZERO_RETURN:
      return {Next::failed, 0, asio::error::eof};
    default: {
      const unsigned long code = ERR_get_error();
      ERR_clear_error();
      if (code == 0) return {Next::failed, 0, asio::ssl::error::stream_truncated};
      return {Next::failed, 0, boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category())};
    }
  }
}

int clamped(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

TlsStream::TlsStream(next_layer_type next, SSL_CTX* context)
    : next_(std::move(next)), send_ended_(next_.get_executor()) {
  static BIO_METHOD* const method = buffers_method(&take_input, &add_output);
  ssl_ = SSL_new(context);
  BIO* bio = ssl_ ? BIO_new(method) : nullptr;
  if (!bio) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // A renegotiation would make a write wait for input, which a websocket's
  // reader is already waiting for.
  SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
  // Otherwise OpenSSL frees a connection's record buffers whenever they are
  // empty, so every request of a keep-alive connection allocated and freed
  // two of about 17 KiB, which malloc pays for dearly when the connection's
  // steps run on different threads. An idle connection keeps them instead.
  SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

bool TlsStream::holds_input() const { return input_.size() > 0 || SSL_pending(ssl_) > 0; }

void TlsStream::mark_shutdown_received() { SSL_set_shutdown(ssl_, SSL_get_shutdown(ssl_) | SSL_RECEIVED_SHUTDOWN); }

Step TlsStream::handshake_step() {
  const int result = SSL_do_handshake(ssl_);
  return result == 1 ? Step{} : unfinished(ssl_, result);
}

Step TlsStream::shutdown_step() {
  int result = SSL_shutdown(ssl_);
  // 0: ours is made and the peer's is still to come; asking again waits for it.
  if (result == 0) result = SSL_shutdown(ssl_);
  return result == 1 ? Step{} : unfinished(ssl_, result);
}

Step TlsStream::read_step(asio::mutable_buffer into) {
  if (into.size() == 0) return {};
  // Nothing to decrypt: the socket first, not a call that finds nothing.
  if (input_.size() == 0 && SSL_pending(ssl_) == 0) return {Next::wants_input};
  const int result = SSL_read(ssl_, into.data(), clamped(into.size()));
  if (result > 0) return {Next::finished, static_cast<std::size_t>(result)};
  return unfinished(ssl_, result);
}

Step TlsStream::write_step(asio::const_buffer from) {
  if (from.size() == 0) return {};
  const int result = SSL_write(ssl_, from.data(), clamped(from.size()));
  if (result > 0) return {Next::finished, static_cast<std::size_t>(result)};
  Step step = unfinished(ssl_, result);
  // Only a renegotiation, which is refused, makes a write want input.
  if (step.next == Next::wants_input) step = {Next::failed, 0, asio::error::operation_not_supported};
  return step;
}

boost::system::error_code TlsStream::input_failed(boost::system::error_code error) const {
  if (error != asio::error::eof || (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN)) return error;
  return asio::ssl::error::stream_truncated;
}

void TlsStream::start_send() {
  std::swap(output_, sending_);
  send_running_ = true;
}

void TlsStream::finish_send() {
  sending_.clear();
  // A large answer's cipher text is not kept for the rest of a keep-alive
  // connection; the buffers of small ones are.
  if (sending_.capacity() > kKeptRoom) sending_.shrink_to_fit();
  send_running_ = false;
  send_ended_.cancel();
}

int TlsStream::take_input(BIO* bio, char* into, int size) {
  auto& self = *static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (self.input_.size() == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(size), self.input_.size());
  std::memcpy(into, self.input_.data().data(), taken);
  self.input_.consume(taken);
  return static_cast<int>(taken);
}

int TlsStream::add_output(BIO* bio, const char* from, int size) {
  auto& self = *static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const auto length = static_cast<std::size_t>(size);
  std::memcpy(self.output_.prepare(length).data(), from, length);
  self.output_.commit(length);
  return size;
}

}  // namespace zizo::server::http
