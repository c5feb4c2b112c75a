#include "zizo/server/start/start.hpp"

#include "zizo/server/realtime/listen.hpp"
#include "zizo/server/schema/load.hpp"
#include "zizo/server/usage/record.hpp"

namespace zizo::server {

asio::awaitable<std::expected<StartedServer, std::string>> start_server(Runtime& runtime, ServerStart start) {
  // The gateway's schema catalogue, read once on the API pool: the server
  // does not run without it.
  auto schema = co_await run_blocking(blocking_pool(runtime), [&] { return schema::load_schema(*start.api_pool); });
  if (!schema) co_return std::unexpected("schema catalogue: " + schema.error());

  auto state = std::make_shared<AppState>();
  state->schema->replace(std::move(*schema));
  state->signing_secret = std::move(start.signing_secret);
  state->config = std::move(start.config);
  state->pool = std::move(start.api_pool);
  state->runtime = &runtime;
  if (start.mailer) state->mailer = std::move(start.mailer);
  if (start.mail_outbox) state->mail_outbox = std::move(start.mail_outbox);
  state->stations = std::move(start.stations);
  state->paired_cloud = std::move(start.paired_cloud);
  state->accounts = std::move(start.accounts);
  state->clinic_requests = std::move(start.clinic_requests);
  state->releases = std::move(start.releases);
  state->sync_service = std::move(start.sync_service);

  StartedServer started{.state = state, .tasks = {}};
  // First, since the routes' change feeds depend on it. It hears of the stop
  // before the database goes, so that losing its connection then is no fault.
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  started.tasks.push_back({"realtime listener",
                           realtime::listen(state, realtime::ListenOptions{.conninfo = std::move(start.listen_conninfo),
                                                                           .stopping = stopping})});
  started.at_stop.push_back([stopping] { stopping->store(true); });
  if (state->clinic_requests) {
    started.tasks.push_back({"usage recorder", usage::record_usage_every(state, usage::kRecordEvery)});
    started.at_stop.push_back([state] { usage::record_usage_now(*state); });
  }
  co_return started;
}

}  // namespace zizo::server
