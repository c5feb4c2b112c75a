/*
 * Answers discovery probes over UDP from a thread of its own. start() binds the socket and
 * launches the thread, which sends the prepared JSON back to whoever sent the exact probe.
 * keep_answer_current refreshes the clinic in that JSON between waits, until stop() ends both the
 * thread and the waits. The mutex guards the answer, its bytes and the list of waiters; the stop
 * flag is read without it.
 */
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zizo::workstation::discovery {

// The channel holds one message, so a wake sent before the waiter starts to receive is kept, not
// lost.
struct Answerer::Wake {
  explicit Wake(boost::asio::any_io_executor executor) : channel(executor, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

namespace {

// A probe is taken only when it is exactly the probe: a longer datagram is cut
// at this size and so never matches.
constexpr std::size_t kReceiveBuffer = 64;
// How long a receive waits before the loop looks at the stop flag again.
constexpr timeval kReceiveTimeout{0, 500'000};

}  // namespace

std::expected<std::shared_ptr<Answerer>, std::string> Answerer::start(const Answer& answer, std::uint16_t port) {
  // Closed by hand on the failures before the Answerer exists; from then on its destructor closes
  // it.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof kReceiveTimeout) != 0) {
    // Built before the close, which could overwrite errno.
    std::string reason = "udp port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return std::unexpected(reason);
  }
  // With port 0 the system picks a port, so the real number is read back for port_.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::shared_ptr<Answerer> answerer(new Answerer(fd, ntohs(address.sin_port), answer));
  try {
    // The thread gets a raw pointer: a shared one would keep the object alive, and the destructor
    // that stops the thread would not run. This is sound because the destructor joins before the
    // members go.
    answerer->thread_ = std::thread([raw = answerer.get()] { raw->answer_probes(); });
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string("thread: ") + failure.what());
  }
  // Linux takes at most 15 characters for a thread name; this one has 14.
  pthread_setname_np(answerer->thread_.native_handle(), "zizo-discovery");
  return answerer;
}

Answerer::Answerer(int fd, std::uint16_t port, const Answer& answer)
    : fd_(fd), port_(port), answer_(answer), bytes_(answer_to_json(answer)) {}

Answerer::~Answerer() {
  stop();
  // Joined before the descriptor is closed, so the thread cannot receive on a number that was
  // given to another file.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void Answerer::stop() {
  // Only the first call does the work, so an explicit stop() followed by the destructor is fine.
  if (stopped_.exchange(true)) return;
  // Wakes the receive at once rather than after its timeout.
  ::shutdown(fd_, SHUT_RDWR);
  // The flag is set before the lock is taken. A waiter that got the lock earlier is in the list
  // and is woken; one that gets it later sees the flag and does not wait.
  std::lock_guard lock(mutex_);
  for (auto& wake : waiting_) wake->channel.try_send(boost::system::error_code{});
  waiting_.clear();
}

Answer Answerer::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

void Answerer::set_clinic(const std::string& clinic) {
  std::lock_guard lock(mutex_);
  if (answer_.clinic == clinic) return;
  answer_.clinic = clinic;
  bytes_ = answer_to_json(answer_);
}

void Answerer::answer_probes() {
  char buffer[kReceiveBuffer];
  while (!stopped_) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    auto got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // A timeout gives -1, fails the size test and so leads back to the stop flag.
    if (got != static_cast<ssize_t>(kProbe.size()) || std::string_view(buffer, kProbe.size()) != kProbe) continue;
    std::string reply;
    {
      // Copied under the lock so that sending does not hold up set_clinic().
      std::lock_guard lock(mutex_);
      reply = bytes_;
    }
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
}

// Gives true when stopped, at once if that had already happened, and false when the time ran out.
boost::asio::awaitable<bool> Answerer::wait_stopped(std::chrono::milliseconds wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(executor);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) co_return true;
    waiting_.push_back(wake);
  }
  boost::asio::steady_timer timer(executor, wait);
  // The first to finish cancels the other. as_tuple returns the cancellation as a value instead of
  // throwing it.
  co_await (wake->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) ||
            timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  std::lock_guard lock(mutex_);
  // Needed after a timeout, or the list would grow with each wait; after stop() it is already
  // empty.
  std::erase(waiting_, wake);
  co_return stopped_.load();
}

boost::asio::awaitable<void> keep_answer_current(std::shared_ptr<Answerer> answerer,
                                                 std::shared_ptr<server::db::Pool> admin,
                                                 boost::asio::thread_pool& blocking,
                                                 std::chrono::milliseconds interval) {
  while (true) {
    auto clinic = co_await server::run_blocking(blocking, [&] {
      auto stored = sync::sync_state_get(*admin, "organization_id");
      // A failed read and a missing value both give an empty clinic; the next round asks again.
      return stored && *stored ? **stored : std::string();
    });
    answerer->set_clinic(clinic);
    if (co_await answerer->wait_stopped(interval)) co_return;
  }
}

}  // namespace zizo::workstation::discovery
