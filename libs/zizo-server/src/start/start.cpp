#include "zizo/server/start/start.hpp"

#include "zizo/server/usage/record.hpp"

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
  state->sync_service = std::move(start.sync_service);

  StartedServer started{.state = state, .tasks = {}};
  // The realtime listener: {"realtime listener", realtime::listen(state)},
  // the first task, since the routes' change feeds depend on it.
  if (state->clinic_requests) {
    started.tasks.push_back({"usage recorder", usage::record_usage_every(state, usage::kRecordEvery)});
    started.at_stop.push_back([state] { usage::record_usage_now(*state); });
  }
  co_return started;
}

}  // namespace zizo::server
