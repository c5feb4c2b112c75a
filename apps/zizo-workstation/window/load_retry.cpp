/*
 * Turns a failed page load into at most one waiting GLib timer that loads the same address again.
 * The failure paths drop what ended on purpose and pass the rest through again, which lets only
 * the target's origin reach retry; changed brings the pause back down once a server has answered.
 * The timer and the methods share their state without a lock, so all calls belong on the main
 * loop's thread, and the object must outlive a waiting timer, which holds a bare pointer to it.
 */
#include "load_retry.hpp"

#include "webview_trace.hpp"
#include "zizo/platform/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace zizo::workstation::window {
namespace {

constexpr std::string_view kLog = "zizo_workstation::window";

// Scheme, host and port, or nothing for an address that does not parse.
std::optional<std::string> origin_of(std::string_view url) {
  std::string text(url);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  auto origin = fmt::format("{}://{}:{}", g_uri_get_scheme(parsed), host ? host : "", g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = origin_of(a);
  return first && first == origin_of(b);
}

// A load that another replaced or the window turned away ended as asked, and
// a certificate refused stays refused however often it is asked for.
bool worth_retrying(const GError& error) {
  if (error.domain == WEBKIT_NETWORK_ERROR) return error.code != WEBKIT_NETWORK_ERROR_CANCELLED;
  return error.domain != WEBKIT_POLICY_ERROR && error.domain != G_TLS_ERROR && error.domain != WEBKIT_PLUGIN_ERROR &&
         error.domain != WEBKIT_DOWNLOAD_ERROR;
}

}  // namespace

LoadRetry::LoadRetry(WebKitWebView* view, std::optional<std::filesystem::path> trace)
    : view_(view), trace_(std::move(trace)) {}

void LoadRetry::aim(std::string url) {
  target_ = std::move(url);
  pause_ = kFirstRetryPause;
  // A retry still waiting would load the old address over the new one.
  if (pending_) g_source_remove(std::exchange(pending_, 0));
}

void LoadRetry::failed(std::string_view failing_uri, const GError& error) {
  auto detail = fmt::format("{} {}: {}", g_quark_to_string(error.domain), error.code, error.message);
  if (trace_) trace_event(*trace_, failing_uri, "load-failed", detail);
  if (!worth_retrying(error)) {
    log::info(kLog, "window: a page did not load: {}", detail);
    return;
  }
  again(failing_uri, detail);
}

void LoadRetry::again(std::string_view uri, std::string_view why) {
  // Until the first aim the target is empty, so a failure of the splash is only logged.
  if (target_.empty() || !same_origin(uri, target_)) {
    log::info(kLog, "window: a page did not load: {}", why);
    return;
  }
  retry(std::string(uri), why);
}

void LoadRetry::process_ended(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* uri = webkit_web_view_get_uri(view_);
  std::string shown = uri ? uri : "";
  auto detail =
      reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's process crashed" : "the page's process ran out of memory";
  if (trace_) trace_event(*trace_, shown, "process-ended", detail);
  again(shown, detail);
}

void LoadRetry::changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // WebKit's own error page has no answer from a server behind it.
  WebKitWebResource* page = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response = page ? webkit_web_resource_get_response(page) : nullptr;
  if (response && webkit_uri_response_get_status_code(response) > 0) pause_ = kFirstRetryPause;
}

void LoadRetry::retry(std::string uri, std::string_view why) {
  log::warn(kLog, "window: the page did not load ({}); trying again in {} ms", why, pause_.count());
  if (pending_) g_source_remove(pending_);
  pending_uri_ = std::move(uri);
  pending_ = g_timeout_add(static_cast<guint>(pause_.count()), fire, this);
  // The pauses run 1, 2, 4, 8 and 16 seconds, then stay at 30, since 32 is over the limit.
  pause_ = std::min(pause_ * 2, kLongestRetryPause);
}

gboolean LoadRetry::fire(gpointer data) {
  auto& self = *static_cast<LoadRetry*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id must be forgotten, or a later aim would
  // remove a source that no longer exists.
  self.pending_ = 0;
  webkit_web_view_load_uri(self.view_, self.pending_uri_.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace zizo::workstation::window
