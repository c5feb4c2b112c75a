#pragma once
// The serving PC's presence on the local network while it serves: the mDNS
// announcement of its host name and HTTPS port, and the discovery answerer
// with the refresher that keeps its clinic current. Neither failing stops the
// listeners: each failure is one warning, and serving goes on without it.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/mdns/responder.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zizo::workstation::serve {

class LanPresence {
 public:
  // The answer carries the two ports, the clinic of clinic.txt, this PC's
  // name and the time serving began; `admin` (when given) feeds the refresher.
  LanPresence(server::Runtime& runtime, std::shared_ptr<server::db::Pool> admin, std::string computer_name,
              std::uint16_t http_port, std::uint16_t tls_port);
  // Stops the answerer (its thread and refresher end at once) and the responder.
  ~LanPresence();
  LanPresence(const LanPresence&) = delete;
  LanPresence& operator=(const LanPresence&) = delete;

 private:
  std::shared_ptr<discovery::Answerer> answerer_;
  std::unique_ptr<mdns::Responder> mdns_;
};

}  // namespace zizo::workstation::serve
