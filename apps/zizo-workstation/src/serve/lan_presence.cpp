/*
 * Makes this PC findable on the clinic network in two independent ways: an mDNS responder that
 * announces the host name, and an answerer for discovery probes. Either may fail to start; that is
 * logged, and the PC goes on without it. With a database pool at hand, a coroutine on the runtime
 * keeps the discovery answer current.
 */
#include "zizo/workstation/serve/lan_presence.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/startup.hpp"

#include <chrono>

namespace zizo::workstation::serve {
namespace {

constexpr std::string_view kLog = "zizo_workstation::serve";

}  // namespace

LanPresence::LanPresence(server::Runtime& runtime, std::shared_ptr<server::db::Pool> admin, std::string computer_name,
                         std::uint16_t http_port, std::uint16_t tls_port) {
  mdns::ResponderSettings settings{.interfaces = mdns::interfaces_from_environment()};
  settings.service.host = mdns::name_from_text(kMdnsHost);
  // mDNS announces the TLS port alone; the discovery answer below carries both ports.
  settings.service.port = tls_port;
  auto responder = mdns::Responder::start(server::io_context(runtime), std::move(settings));
  if (responder) {
    mdns_ = std::move(*responder);
  } else {
    log::warn(kLog, "{}: {}", kMdnsHost, responder.error());
  }

  // Stays empty when there is no data directory, and the answer is then built without a clinic.
  std::optional<std::string> clinic;
  if (auto data = main::data_dir()) clinic = main::read_clinic_file(*data);
  auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto answer = discovery::answer_new(http_port, tls_port, std::move(clinic), std::move(computer_name), since.count());
  auto answerer = discovery::Answerer::start(answer);
  if (!answerer) {
    log::warn(kLog, "discovery: {}", answerer.error());
    return;
  }
  answerer_ = std::move(*answerer);
  // Without a pool the answerer keeps running with the answer built above, and no refresher is
  // started.
  if (!admin) return;
  boost::asio::co_spawn(server::io_context(runtime),
                        discovery::keep_answer_current(answerer_, std::move(admin), server::blocking_pool(runtime)),
                        [](std::exception_ptr failure) {
                          if (failure) log::error(kLog, "the discovery refresher ended with an exception");
                        });
}

LanPresence::~LanPresence() {
  // The pointer is empty when the answerer failed to start.
  if (answerer_) answerer_->stop();
}

}  // namespace zizo::workstation::serve
