// The workstation's maintenance routes: sync status, update state and apply,
// the backups, and taking the PC out of its clinic.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/api/updates/version.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/form.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/spawn.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/setup.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/cloud.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/not_taken.hpp"
#include "zizo/workstation/sync/state.hpp"
#include "zizo/workstation/update.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace zizo::workstation::setup {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = server::http;

constexpr std::string_view kLog = "zizo_workstation::setup";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

struct JsonError {
  std::string error;
};
BOOST_DESCRIBE_STRUCT(JsonError, (), (error))

http::Response json_error(std::uint16_t status, std::string text) {
  return http::json_response(status, api::json::to_json(JsonError{std::move(text)}));
}

http::Response plain(std::uint16_t status, std::string text) {
  return http::text_response(status, std::move(text), kPlain);
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

http::Response status(const SetupState& state) {
  return http::json_response(200, status_json(state.sync_status->copy()));
}

http::Response app(const SetupState&) {
  auto data = main::data_dir();
  if (!data) return plain(500, data.error());
  return http::json_response(200, api::json::to_json(app_state(*data, zizo::kVersion)));
}

struct Applying {
  std::string applying;
};
BOOST_DESCRIBE_STRUCT(Applying, (), (applying))

http::Response apply_update(const SetupState&, const http::Request& request) {
  if (!request.headers.get("x-ostrel-update")) return plain(400, "Not an update request");
  auto data = main::data_dir();
  if (!data) return plain(409, data.error());
  auto staged = update::read_staged_update(*data);
  if (!staged || !api::updates::version_is_newer(staged->version, zizo::kVersion))
    return plain(409, "There is no update ready yet.");
  for (auto [name, content] :
       {std::pair<std::string_view, std::string_view>{"reopen-window", "1"}, {"apply-update.request", staged->version}})
    if (auto written = platform::replace_file(*data / name, content); !written)
      return plain(409, platform::path_error(*data / name, written.error()));
  return http::json_response(200, api::json::to_json(Applying{staged->version}));
}

http::Response backups_answer() {
  auto list = backups_json();
  if (!list) return json_error(500, list.error());
  return http::json_response(200, std::move(*list));
}

asio::awaitable<http::Response> backups(SetupState state) {
  co_return co_await server::run_blocking(*state.blocking, [] { return backups_answer(); });
}

asio::awaitable<http::Response> backup_now(SetupState state) {
  auto turn = state.backup_lock.try_take();
  if (!turn.taken()) co_return json_error(409, "A backup is already running.");
  auto made = co_await backup::make_backup(*state.slow, state.backup_settings);
  if (!made) {
    log::error(kLog, "backup now: {}", made.error());
    co_return json_error(500, made.error());
  }
  co_return co_await server::run_blocking(*state.blocking, [] { return backups_answer(); });
}

// What the disconnect page shows besides its message.
struct DisconnectView {
  bool set_up = false;
  std::string clinic;
  CloudStanding standing = CloudStanding::takes;
  bool needs_accept = false;
  std::string backups;  // where the disconnect's backup goes
};

CloudStanding cloud_standing(server::db::Pool& admin) {
  auto refusal = sync::not_taken(admin);
  if (refusal && *refusal)
    return (*refusal)->reason == sync::kWorkstationRevoked ? CloudStanding::revoked : CloudStanding::superseded;
  auto elsewhere = sync::sync_state_get(admin, sync::kPairedElsewhere);
  return elsewhere && *elsewhere ? CloudStanding::shared : CloudStanding::takes;
}

DisconnectView disconnect_view(const SetupState& state) {
  DisconnectView view;
  view.set_up = is_set_up(*state.admin);
  if (!view.set_up) return view;
  view.clinic = clinic_name(*state.admin);
  view.standing = cloud_standing(*state.admin);
  view.needs_accept = view.standing != CloudStanding::revoked &&
                      !serve::cloud_reached_recently(state.sync_status->copy(), seconds_now());
  auto backups = backup::backups_dir();
  view.backups = backups ? backups->string() : std::string("the data folder's backups");
  return view;
}

http::Response disconnect_answer(const DisconnectView& view, std::optional<std::string> message) {
  return page::answer(disconnect_form(message, view.clinic, view.standing, view.needs_accept, view.backups));
}

asio::awaitable<http::Response> disconnect_page(SetupState state) {
  auto view = co_await server::run_blocking(*state.blocking, [&] { return disconnect_view(state); });
  if (!view.set_up) co_return page::see_other("/workstation/setup");
  co_return disconnect_answer(view, std::nullopt);
}

// Where the cloud is told from: its address, and the epoch this database
// syncs under, which the cloud holds against the epoch it takes.
struct CloudToTell {
  std::string url;
  std::optional<std::string> epoch;
};

// Why the cloud was not told, or nothing once told (or when there is no
// cloud to tell).
struct Untold {
  std::string text;
  // How the cloud stands to this PC by its refusal: it takes another copy of
  // this database in its place, or keeps the pairing for another machine.
  std::optional<CloudStanding> standing;
};

std::optional<CloudStanding> standing_by_refusal(const cloud::Failure& failure) {
  if (!failure.refused() || failure.status != 409) return std::nullopt;
  if (failure.details == api::sync::kEpochSuperseded || failure.details == api::sync::kAnotherCopySyncs)
    return CloudStanding::superseded;
  if (failure.details == api::sync::kPairedElsewhere) return CloudStanding::shared;
  return std::nullopt;
}

// Tells the cloud this PC leaves. Blocking: the slow pool.
std::optional<Untold> tell_cloud(const std::optional<CloudToTell>& cloud) {
  if (!cloud) return std::nullopt;
  auto token = keychain::secret_get("cloud_token");
  if (!token || !*token) return std::nullopt;
  auto client = cloud::cloud_client(cloud->url, **token);
  if (!client) return Untold{"cloud unreachable: " + client.error()};
  auto told = cloud::unpair(*client, cloud->epoch);
  if (told) return std::nullopt;
  return Untold{told.error().text(), standing_by_refusal(told.error())};
}

// Forgets the clinic: the cloud token, the role and clinic files, and asks the
// next start for an empty database; the first failure's text, or nothing.
std::optional<std::string> forget_clinic() {
  auto data = main::data_dir();
  if (!data) return data.error();
  if (auto stored = keychain::secret_set("cloud_token", "-"); !stored) return stored.error();
  for (auto name : {"role.txt", "clinic.txt"}) {
    std::error_code ignored;
    fs::remove(*data / name, ignored);
  }
  if (auto written = platform::replace_file(*data / "reset.request", "1"); !written)
    return platform::path_error(*data / "reset.request", written.error());
  return std::nullopt;
}

asio::awaitable<void> stop_later(std::chrono::milliseconds delay, std::shared_ptr<serve::Shutdown> stopper) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  stopper->request();
}

asio::awaitable<http::Response> disconnect(SetupState state, const http::Request& request) {
  auto form = http::read_form(request, {});
  if (!form) co_return std::move(form.error());
  auto field = [&](const char* name) -> std::string {
    auto found = form->find(name);
    return found == form->end() ? std::string() : found->second;
  };
  auto view = co_await server::run_blocking(*state.blocking, [&] { return disconnect_view(state); });
  if (!view.set_up) co_return page::see_other("/workstation/setup");
  auto refuse = [&](std::string message) { return disconnect_answer(view, std::move(message)); };

  // A revoked PC still holds the clinic's records: clearing them is for the
  // clinic's administrator alone, as on any PC.
  std::string email = api::unicode::to_lower(api::unicode::trim(field("email")));
  std::string not_admin = fmt::format("That is not the email and password of an administrator of {}.", view.clinic);
  if (!state.tries->attempt(email)) co_return refuse(std::string(desks::kTooManyTries));
  auto admin = co_await server::run_blocking(
      *state.blocking, [&] { return desks::check_administrator(*state.admin, email, field("password")); });
  if (!admin) log::error(kLog, "disconnect: {}", admin.error());
  if (!admin || !*admin) co_return refuse(not_admin);
  if (view.needs_accept && form->find("accept_loss") == form->end())
    co_return refuse("Tick the box to disconnect while work may not have been sent.");

  auto turn = state.backup_lock.try_take();
  if (!turn.taken()) co_return refuse("A backup is running. Try again in a minute.");
  // The data folder must take reset.request before the cloud is told: a PC
  // that told the cloud and then could not clear itself would be orphaned.
  auto ready = co_await server::run_blocking(*state.blocking, []() -> std::optional<std::string> {
    auto data = main::data_dir();
    if (!data) return data.error();
    auto probe = *data / "reset.request.check";
    if (auto written = platform::replace_file(probe, ""); !written)
      return platform::path_error(*data / "reset.request", written.error());
    std::error_code ignored;
    fs::remove(probe, ignored);
    return std::nullopt;
  });
  if (ready) co_return refuse(*ready);
  auto made = co_await backup::make_backup(*state.slow, state.backup_settings);
  if (!made) co_return refuse("The backup could not be made, so nothing was changed: " + made.error());

  // A copy the cloud takes another in place of shares that one's token: told,
  // an earlier cloud would end the pairing of the PC that serves. A copy on
  // another machine than the one paired tells it too: the cloud leaves the
  // pairing to that machine, which it takes at once when it comes back.
  auto standing = view.standing;
  if (standing == CloudStanding::superseded) {
    log::warn(kLog,
              "disconnect: the cloud is not told: it takes another copy of this PC's database, whose "
              "pairing stays");
  } else {
    auto cloud = co_await server::run_blocking(*state.blocking, [&]() -> std::optional<CloudToTell> {
      auto url = sync::sync_state_get(*state.admin, "cloud_url");
      if (!url || !*url) return std::nullopt;
      auto epoch = sync::sync_state_get(*state.admin, sync::kEpoch);
      return CloudToTell{**url, epoch ? *epoch : std::nullopt};
    });
    if (auto untold = co_await server::run_blocking(*state.slow, [&] { return tell_cloud(cloud); })) {
      log::warn(kLog, "disconnect: the cloud was not told: {}", untold->text);
      if (untold->standing) standing = *untold->standing;
    }
  }
  if (auto failed = co_await server::run_blocking(*state.blocking, [] { return forget_clinic(); }))
    co_return refuse(*failed);
  log::warn(kLog, "disconnect: this PC was disconnected from its clinic; backup kept at {}", made->string());
  server::spawn_logged(co_await asio::this_coro::executor, stop_later(state.exit_delay, state.stopper),
                       "disconnect stop");
  co_return page::answer(disconnected_page(view.clinic, made->string(), standing));
}

}  // namespace

http::Router maintenance_routes(const SetupState& state) {
  http::Router routes;
  routes.route(
      "/workstation/status", {"GET"}, [state](http::Request&) { return status(state); }, http::Mode::Inline);
  routes.route("/workstation/app", {"GET"}, [state](http::Request&) { return app(state); });
  routes.route("/workstation/update/apply", {"POST"},
               [state](http::Request& request) { return apply_update(state, request); });
  routes.route("/workstation/backups", {"GET"}, http::coroutine([state](http::Request&) { return backups(state); }));
  routes.route("/workstation/backups", {"POST"},
               http::coroutine([state](http::Request&) { return backup_now(state); }));
  routes.route("/workstation/disconnect", {"GET"},
               http::coroutine([state](http::Request&) { return disconnect_page(state); }));
  routes.route("/workstation/disconnect", {"POST"},
               http::coroutine([state](http::Request& request) { return disconnect(state, request); }));
  return routes;
}

}  // namespace zizo::workstation::setup
