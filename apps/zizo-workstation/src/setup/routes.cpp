#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/form.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/setup.hpp"

#include <chrono>

namespace zizo::workstation::setup {
namespace {

namespace asio = boost::asio;
namespace http = server::http;

constexpr std::string_view kLog = "zizo_workstation::setup";
constexpr std::chrono::milliseconds kProbeWait{1500};
constexpr std::string_view kSettingsUnread =
    "This PC could not read its own settings, so nothing was changed. Try again in a minute.";

asio::awaitable<http::Response> get_setup(SetupState state) {
  if (co_await server::run_blocking(*state.blocking, [&] { return is_set_up(*state.admin); }))
    co_return page::see_other("/");
  // The probe listens for its whole wait: never on the pool the requests need.
  auto notice = co_await server::run_blocking(*state.slow, [] {
    auto found = discovery::probe(discovery::ProbeSettings::from_environment(kProbeWait));
    return serving_notice(found, serve::lan_address());
  });
  co_return page::answer(setup_page(std::nullopt, notice, state.cloud_url));
}

asio::awaitable<http::Response> post_setup(SetupState state, const http::Request& request) {
  auto form = http::read_form(request, {"name", "email", "password"});
  if (!form) co_return std::move(form.error());
  // A PC that is set up (or being set up) is never paired again from this
  // open form: that would hand the clinic's PC to whoever asked.
  auto turn = state.setting_up.try_take();
  if (!turn.taken()) co_return page::see_other("/");
  auto set_up = co_await server::run_blocking(*state.blocking, [&] { return set_up_state(*state.admin); });
  if (!set_up) {
    log::error(kLog, "setup: the sync state could not be read: {}", set_up.error());
    co_return page::answer(setup_page(std::string(kSettingsUnread), std::nullopt, state.cloud_url), 503);
  }
  if (*set_up) co_return page::see_other("/");

  auto paired = co_await server::run_blocking(*state.slow, [&] {
    return pair_with_cloud(state.cloud_url, form->at("email"), form->at("password"), form->at("name"));
  });
  if (!paired) co_return page::answer(setup_page(paired.error(), std::nullopt, state.cloud_url));
  auto stored = co_await server::run_blocking(*state.blocking,
                                              [&] { return store_pairing(*state.admin, state.cloud_url, *paired); });
  if (!stored) co_return page::answer(setup_page(stored.error(), std::nullopt, state.cloud_url));

  // This browser becomes the clinic's first desk; should that fail, the PC is
  // paired all the same and the browser meets the desk pairing form next.
  auto cookie = co_await server::run_blocking(*state.blocking, [&] {
    return desks::insert_desk(*state.admin, api::unicode::trim(form->at("name")), std::nullopt);
  });
  auto response = page::answer(connected_page());
  if (cookie)
    response.headers.set("set-cookie", *cookie);
  else
    log::error(kLog, "first desk: {}", cookie.error());
  co_return response;
}

}  // namespace

http::Router routes(SetupState state) {
  http::Router routes;
  routes.route("/workstation/setup", {"GET"}, http::coroutine([state](http::Request&) { return get_setup(state); }));
  routes.route("/workstation/setup", {"POST"},
               http::coroutine([state](http::Request& request) { return post_setup(state, request); }));
  routes.merge(maintenance_routes(state));
  return routes;
}

}  // namespace zizo::workstation::setup
