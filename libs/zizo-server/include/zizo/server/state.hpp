#pragma once
// The server's shared state: built once at start (by the workstation's serve
// process or the cloud server) and shared read-only, as
// std::shared_ptr<const AppState>, by the routes, handlers and tasks.

#include "zizo/server/account_relay.hpp"
#include "zizo/server/auth/attempt_limiter.hpp"
#include "zizo/server/auth/mail_outbox.hpp"
#include "zizo/server/auth/workspace_attempts.hpp"
#include "zizo/server/clinic_requests.hpp"
#include "zizo/server/config.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/mailer.hpp"
#include "zizo/server/realtime/hub.hpp"
#include "zizo/server/schema/cache.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace zizo::server {

class Runtime;
namespace updates {
struct Releases;
}

// What GET /health reports, kept apart from the database so that /health
// answers as fast as the listener does: healthy until a watch finds the
// database server gone, then never again (the process ends and is started anew).
class Health {
 public:
  void database_lost() noexcept { database_lost_.store(true, std::memory_order_relaxed); }
  bool ok() const noexcept { return !database_lost_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> database_lost_{false};
};

// The desks that remember people (auth.zizo_station_sessions): a
// workstation's. Where no program provides them, the station routes answer
// that desks are remembered by a workstation only.
struct Stations {};

// The cloud a workstation is paired with: staff of other clinics sign in
// there, workspaces are made there, invitations lead there.
struct PairedCloud {
  std::string url;
};

// The cloud's sync service for paired workstations (/sync/v1), with the key
// that seals what it keeps for the clinics (their certificate keys). A
// workstation provides none and serves no sync route.
struct SyncService {
  std::string seal_key;  // 32 bytes
};

// Shared read-only by every handler and task (the hub, the limiter and the
// counter guard themselves).
struct AppState {
  std::string signing_secret;
  ServerConfig config;
  std::shared_ptr<db::Pool> pool;  // the API pool (zizo_api)
  std::shared_ptr<Health> health = std::make_shared<Health>();
  // Guards itself: the sessions and the listener change it through a state
  // they share read-only.
  mutable realtime::RealtimeHub realtime;
  // The process's one attempt limiter (sign-in failures, the mail hold).
  std::shared_ptr<auth::AttemptLimiter> attempts = std::make_shared<auth::AttemptLimiter>();
  // The workspace sign-ups of the last hour, per e-mail.
  std::shared_ptr<auth::WorkspaceAttempts> workspace_attempts = std::make_shared<auth::WorkspaceAttempts>();
  // The few threads that post mail to the e-mail service; they start with the
  // first mail, so a workstation (which relays its mail) never starts them.
  std::shared_ptr<auth::MailOutbox> mail_outbox = std::make_shared<auth::MailOutbox>();
  // What the program provides (its main puts them here; the routes and
  // handlers ask for them, never which program runs). None: not provided.
  std::shared_ptr<const Mailer> mailer = Mailer::none();
  std::shared_ptr<const Stations> stations;               // a workstation's
  std::shared_ptr<const PairedCloud> paired_cloud;        // a workstation's
  std::shared_ptr<const AccountRelay> accounts;           // a workstation's: account changes go to its cloud
  std::shared_ptr<ClinicRequestCounter> clinic_requests;  // the cloud's: requests per clinic
  // The gateway's schema catalogue, loaded by the start before any request.
  std::shared_ptr<schema::SchemaStore> schema = std::make_shared<schema::SchemaStore>();
  std::shared_ptr<const updates::Releases> releases;  // the cloud's: the release manifest and the update route
  std::shared_ptr<const SyncService> sync_service;    // the cloud's
  // The runtime the routes are served on, whose pools a coroutine route awaits:
  // the blocking pool for the database, the slow pool for outside calls. Set by
  // whoever owns both; a state without it answers such routes 503.
  Runtime* runtime = nullptr;
};

// The catalogue a request works on from start to end.
inline std::shared_ptr<const schema::SchemaCache> schema_snapshot(const AppState& state) {
  return state.schema->snapshot();
}

}  // namespace zizo::server
