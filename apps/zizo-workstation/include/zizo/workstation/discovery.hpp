#pragma once
// LAN discovery: the serving PC answers a small UDP probe with a JSON
// description of itself; a PC that needs the serving PC broadcasts the probe,
// collects the answers for a while and picks one. Datagrams are outside
// input: whatever is not exactly the probe, or not a well-formed answer, is
// skipped.

#include "zizo/server/db/pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/describe/class.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zizo::workstation::discovery {

inline constexpr std::uint16_t kPort = 47802;
inline constexpr std::string_view kProbe = "OSTREL-ZIZO?1";
inline constexpr std::string_view kApp = "ostrel-zizo";
inline constexpr std::chrono::seconds kRefreshInterval{30};
inline constexpr std::chrono::seconds kChoiceListening{3};

// A serving workstation's description of itself (not the desk's Answer).
struct Answer {
  std::string app;
  std::uint32_t v = 0;
  std::uint16_t port = 0;      // plain HTTP, where other PCs check /health
  std::uint16_t tls_port = 0;  // HTTPS, what a window loads
  std::string clinic;          // the organisation id as the PC knows it, or empty
  std::string name;            // the PC's name
  std::int64_t since = 0;      // when it started serving, seconds since 1970 (UTC)
  friend bool operator==(const Answer&, const Answer&) = default;
  static constexpr std::string_view json_name = "Answer";
};
BOOST_DESCRIBE_STRUCT(Answer, (), (app, v, port, tls_port, clinic, name, since))

Answer answer_new(std::uint16_t port, std::uint16_t tls_port, std::optional<std::string> clinic, std::string name,
                  std::int64_t since);

// One compact JSON object, members in the record's order.
std::string answer_to_json(const Answer& answer);

// The answer a datagram holds: one JSON object with every member once, in any
// order, others ignored, nothing after it but white space. Else nothing.
std::optional<Answer> read_answer(std::string_view datagram);

// An answer counts only from this application, with a version and both ports.
bool acceptable(const Answer& answer);

// An accepted answer and the address it came from.
struct Found {
  Answer answer;
  boost::asio::ip::address address;
  friend bool operator==(const Found&, const Found&) = default;
};

// "{ip}:{port}", or "[{ip}]:{port}" for IPv6.
std::string socket_address_text(const boost::asio::ip::address& address, std::uint16_t port);

// "https://{address}:{tls_port}/": what a window loads to show the serving PC.
std::string answer_url(const Found& found);

struct ProbeSettings {
  std::chrono::milliseconds listening{kChoiceListening};
  std::uint16_t port = kPort;
  boost::asio::ip::address_v4 broadcast = boost::asio::ip::address_v4::broadcast();
  std::chrono::milliseconds resend{700};

  // The broadcast address from OSTREL_DISCOVERY_BROADCAST (an IPv4 address),
  // else 255.255.255.255.
  static ProbeSettings from_environment(std::chrono::milliseconds listening);
};

// Sends the probe to the broadcast address and to 127.0.0.1 every `resend`
// and collects the accepted answers for the listening time, each once, in the
// order they came; a loopback answer is dropped when any other came. Blocks
// for the whole listening time: call it from the blocking pool.
std::vector<Found> probe(const ProbeSettings& settings);

// The serving PC among the found: with a clinic, the newest of that clinic's
// (by `since`, then IPv4 before IPv6 and the lower address); without one, the
// only PC found, if only one was.
std::optional<Found> choose(std::vector<Found> found, std::string_view clinic);

// Probes for three seconds on the blocking pool, then chooses.
boost::asio::awaitable<std::optional<Found>> find_serving_workstation(
    boost::asio::thread_pool& blocking, std::optional<std::string> clinic,
    ProbeSettings settings = ProbeSettings::from_environment(kChoiceListening));

// True when GET http://{address}/health answers 2xx within 3 seconds. Blocking.
bool peer_healthy(std::string_view address);

// The serving PC's answering side: a UDP socket on every address and a thread
// "zizo-discovery" that answers each probe with the current answer.
class Answerer {
 public:
  // Binds the port (0: one the system picks); fails with the reason.
  static std::expected<std::shared_ptr<Answerer>, std::string> start(const Answer& answer, std::uint16_t port = kPort);
  ~Answerer();
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  // Ends the thread at once; later probes go unanswered.
  void stop();
  std::uint16_t port() const { return port_; }
  Answer answer() const;
  // Answers carry this clinic from now on.
  void set_clinic(const std::string& clinic);
  // Waits the given time or until stop(), whichever comes first; true once stopped.
  boost::asio::awaitable<bool> wait_stopped(std::chrono::milliseconds wait);

  struct Wake;  // how a waiting refresher hears of stop()

 private:
  Answerer(int fd, std::uint16_t port, const Answer& answer);
  void answer_probes();

  int fd_;
  std::uint16_t port_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  Answer answer_;
  std::string bytes_;
  std::vector<std::shared_ptr<Wake>> waiting_;
  std::thread thread_;
};

// At once and then every interval: the clinic of the sync state's
// organization_id (empty when it is absent or cannot be read) goes into the
// answers. Ends when the answerer stops.
boost::asio::awaitable<void> keep_answer_current(std::shared_ptr<Answerer> answerer,
                                                 std::shared_ptr<server::db::Pool> admin,
                                                 boost::asio::thread_pool& blocking,
                                                 std::chrono::milliseconds interval = kRefreshInterval);

}  // namespace zizo::workstation::discovery
