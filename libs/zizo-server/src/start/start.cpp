#include "zizo/server/start/start.hpp"

#include "zizo/server/realtime/listen.hpp"

namespace zizo::server {

asio::awaitable<std::expected<StartedServer, std::string>> start_server(Runtime& runtime, ServerStart start) {
  // The schema catalogue: loaded here on the API pool (on the blocking pool)
  // before the state is built; a failure ends the start with its text, and the
  // state then carries the catalogue behind its read lock.

  auto state = std::make_shared<AppState>();
  state->signing_secret = std::move(start.signing_secret);
  state->config = std::move(start.config);
  state->pool = std::move(start.api_pool);
  state->runtime = &runtime;
  if (start.mailer) state->mailer = std::move(start.mailer);
  if (start.mail_outbox) state->mail_outbox = std::move(start.mail_outbox);
  state->stations = std::move(start.stations);
  state->paired_cloud = std::move(start.paired_cloud);
  state->clinic_requests = std::move(start.clinic_requests);

  StartedServer started{.state = state, .tasks = {}};
  // First, since the routes' change feeds depend on it.
  started.tasks.push_back({"realtime listener", realtime::listen(state)});
  co_return started;
}

}  // namespace zizo::server
