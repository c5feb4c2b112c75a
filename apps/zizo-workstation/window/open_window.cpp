/*
 * Opens the GTK window with one WebKit view, shows the splash from memory and starts watch_start
 * on the server's runtime. What that task reports crosses from the runtime's threads through a
 * locked queue to an idle callback, and only there, on the main thread, becomes a script call or a
 * page load. WebKit's signals go the other way, into the link rules, the certificate check and
 * LoadRetry. The window's state and the queue are never freed, because callbacks hold bare
 * pointers to them. open_window returns only on an error before the main loop starts.
 */
#include "zizo/workstation/window/open_window.hpp"

#include "load_retry.hpp"
#include "webview_trace.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/links.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/window/splash.hpp"
#include "zizo/workstation/window/start_task.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/detached.hpp>

#include <fmt/format.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zizo::workstation::window {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "zizo_workstation::window";
// The address WebKit gives a page loaded from a string without a base address, as the splash is.
// on_script_message knows the splash by it.
constexpr std::string_view kSplashUri = "about:blank";

// The page's window.ipc.postMessage, on WebKit's own message handler.
constexpr const char* kBridge =
    "window.ipc={postMessage:function(m){window.webkit.messageHandlers.ipc.postMessage(String(m));}};";

// Used on the main thread only, by the signal handlers and by apply, so it has no lock.
struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  fs::path data_dir;
  // Hosts whose clinic certificate was accepted and reloaded at once already.
  std::set<std::string> reloaded_hosts;
  std::optional<fs::path> trace;
  // Empty only until the view exists. It is filled before a handler is connected or an event
  // applied, so those use it without a check.
  std::optional<LoadRetry> retry;
};

// Events from the runtime's threads, applied on the main thread in the order sent.
struct EventQueue {
  std::mutex lock;
  std::deque<UiEvent> events;
  // True from the moment an idle callback is queued until drain has taken the events, so a burst
  // of events shares one callback.
  bool drain_scheduled = false;
  Window* window = nullptr;
};

void apply(Window& w, const UiEvent& event) {
  if (const auto* progress = std::get_if<UiEvent::Progress>(&event.what)) {
    // The JSON is put into the script as an object literal. The guard in front makes the call do
    // nothing on a page that has no setProgress.
    auto script = fmt::format("window.setProgress && window.setProgress({})", progress->json);
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (std::holds_alternative<UiEvent::HandOver>(event.what)) {
    auto url = fmt::format("https://localhost:{}/", serve::tls_port());
    // Aimed before the load, so that a failure of this very load is already on the target's origin
    // and a retry waiting for an older address is dropped.
    w.retry->aim(url);
    webkit_web_view_load_uri(w.view, url.c_str());
  } else if (const auto* load = std::get_if<UiEvent::Load>(&event.what)) {
    w.retry->aim(load->url);
    webkit_web_view_load_uri(w.view, load->url.c_str());
  }
  if (w.trace) trace_page(w.view, *w.trace);
}

gboolean drain(gpointer data) {
  auto* queue = static_cast<EventQueue*>(data);
  std::deque<UiEvent> events;
  {
    std::lock_guard guard(queue->lock);
    events.swap(queue->events);
    // Cleared under the same lock as the swap. Cleared later, an event pushed in between would see
    // a callback still scheduled, queue none, and wait until some later event came.
    queue->drain_scheduled = false;
  }
  // Applied without the lock, so the runtime's threads can go on sending while WebKit works.
  for (const auto& event : events) apply(*queue->window, event);
  return G_SOURCE_REMOVE;
}

// The queue lives as long as the process: the loop never returns.
Proxy make_proxy(EventQueue* queue) {
  return [queue](UiEvent event) {
    std::lock_guard guard(queue->lock);
    queue->events.push_back(std::move(event));
    if (!queue->drain_scheduled) {
      queue->drain_scheduled = true;
      g_idle_add(drain, queue);
    }
    return true;
  };
}

// Any one of three signs is enough: GTK_THEME such as Adwaita:dark, the desktop's dark preference,
// or a theme name such as Adwaita-dark.
bool dark_theme() {
  if (const char* theme = std::getenv("GTK_THEME"); theme && std::string_view(theme).ends_with(":dark")) return true;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  bool dark = prefer_dark || (name && std::string_view(name).ends_with("-dark"));
  g_free(name);
  return dark;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A response decision is not a navigation decision, so it must leave before the cast below.
  // FALSE leaves the choice to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The address goes to the link rules and WebKit is told to drop the request, so this window
    // stays on its page.
    links::on_new_window(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (links::allow_navigation(url)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A request for a new window that got past the policy: no window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  links::on_new_window(uri ? uri : "");
  return nullptr;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  auto& w = *static_cast<Window*>(data);
  // Only the splash speaks; the clinic application has nothing to say here.
  const char* uri = webkit_web_view_get_uri(w.view);
  // The bridge is injected into the top frame of every page, so this address check is what limits
  // the messages to the splash. A value that is not a string is dropped too.
  if (!uri || std::string_view(uri) != kSplashUri || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  on_ipc_message(w.data_dir, text, start_this_program);
  g_free(text);
}

// The clinic's certificate authority is not the system's: a certificate that
// tls/ca.crt vouches for, for the host asked, is accepted and the page loaded
// again at once. On a busy PC the engine has refused it once more on that
// load: a refusal after the acceptance waits for the retry's pause, so a
// certificate the engine never takes cannot make the window spin.
gboolean on_tls_errors(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                       gpointer data) {
  auto& w = *static_cast<Window*>(data);
  GUri* parsed = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  // Each FALSE here hands the failure on to load-failed as a G_TLS_ERROR, which LoadRetry logs and
  // does not retry.
  if (!parsed) return FALSE;
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  int port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  if (host.empty()) return FALSE;
  auto ca_path = (w.data_dir / "tls" / "ca.crt").string();
  // Read again on each refusal, so an authority file written while the window is open, as a
  // standby does, counts without a restart. A missing or unreadable file means the certificate
  // stays refused.
  GTlsCertificate* authority = g_tls_certificate_new_from_file(ca_path.c_str(), nullptr);
  if (!authority) return FALSE;
  // The identity makes the check cover the host name as well as the signature. An address without
  // a port gives -1, which becomes the https port 443.
  GSocketConnectable* identity = g_network_address_new(host.c_str(), port > 0 ? port : 443);
  GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity, authority);
  g_object_unref(identity);
  g_object_unref(authority);
  // Any flag refuses: another host's name, a date out of range or an unknown issuer.
  if (flags != 0) return FALSE;
  // Must come before the new load, which would otherwise be refused for the same reason.
  webkit_web_context_allow_tls_certificate_for_host(w.context, certificate, host.c_str());
  // insert reports true only the first time, and the set is never emptied, so a host gets one
  // immediate reload for the life of the process. For localhost the first refusal reloads at once
  // and the second waits for LoadRetry's pause.
  if (w.reloaded_hosts.insert(host).second)
    webkit_web_view_load_uri(view, failing_uri);
  else
    w.retry->again(failing_uri, "the clinic's certificate was refused after it was accepted");
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.retry->changed(event);
  if (event == WEBKIT_LOAD_FINISHED && w.trace) trace_page(view, *w.trace);
}

// WebKit's error page stays up until the retry, so the user sees why.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data) {
  // A missing address becomes empty text, which has no origin, so such a failure is logged and not
  // retried.
  static_cast<Window*>(data)->retry->failed(failing_uri ? failing_uri : "", *error);
  return FALSE;
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  static_cast<Window*>(data)->retry->process_ended(reason);
}

// The user does not zoom the application: Ctrl with the wheel, plus, minus or 0.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // TRUE stops the event before the view sees it; a plain scroll goes through.
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_0:
      return TRUE;
    default:
      return FALSE;
  }
}

// Closing ends this process only; the supervisor and the server keep running.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // _exit runs no destructors and no exit handlers, so lines still held by the log would be lost
  // without this.
  log::flush();
  _exit(0);
}

WebKitWebContext* browser_context(const fs::path& data_dir) {
  auto folder = (data_dir / "webview").string();
  auto cache = (data_dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  auto cookie_file = (data_dir / "webview" / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so only the one made here is given
  // up.
  g_object_unref(data);
  return context;
}

}  // namespace

std::expected<void, std::string> open_window(server::Runtime& runtime) {
  // Taken before GTK starts, and handed to watch_start as well, so both the time to open and the
  // time to hand over count from here.
  const auto started = std::chrono::steady_clock::now();
  auto data_dir = main::data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  GError* error = nullptr;
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets a text. The error can be null even then, hence the fallback.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "no display";
    if (error) g_error_free(error);
    return std::unexpected("the window could not open: " + text);
  }

  auto* w = new Window{.data_dir = *data_dir};
  // Unset and empty both leave tracing off.
  if (const char* trace = std::getenv("OSTREL_WINDOW_TRACE"); trace && *trace) w->trace = fs::path(trace);
  auto* queue = new EventQueue{.window = w};
  Proxy proxy = make_proxy(queue);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), "Ostrel");
  gtk_window_set_default_size(GTK_WINDOW(w->window), 1280, 800);
  gtk_window_set_icon_name(GTK_WINDOW(w->window), "ostrel");

  const bool dark = dark_theme();
  // WebKit draws prefers-color-scheme from this setting.
  if (dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The splash's own two background colours, so nothing flashes before its first paint.
  const GdkRGBA background =
      dark ? GdkRGBA{23 / 255.0, 24 / 255.0, 26 / 255.0, 1.0} : GdkRGBA{242 / 255.0, 239 / 255.0, 232 / 255.0, 1.0};

  w->context = browser_context(*data_dir);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected before the page's own scripts run, so they find window.ipc from the start, and only
  // in the top frame, so embedded frames do not get it.
  WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The name has to match both messageHandlers.ipc in the bridge and the detail of the signal
  // connected below.
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message), w);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w->context, "user-content-manager",
                                         content, "website-policies", policies, "settings", settings, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  if (!w->view) return std::unexpected("the window could not open: the webview could not be made");
  webkit_web_view_set_background_color(w->view, &background);
  w->retry.emplace(w->view, w->trace);

  // All handlers are connected before the splash is loaded, so its first load already passes
  // through them.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(w->view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_ended), w);
  g_signal_connect(w->view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(w->view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), nullptr);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  auto page = splash_page(kVersion);
  webkit_web_view_load_html(w->view, page.c_str(), nullptr);
  gtk_widget_show_all(w->window);
  gtk_window_present(GTK_WINDOW(w->window));

  log::info(kLog, "start: window open in {} ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // Started last, when the view and its handlers are ready. Events sent before gtk_main runs are
  // not lost: they wait in the queue, and the idle callback takes them once the loop turns.
  boost::asio::co_spawn(server::io_context(runtime),
                        watch_start(proxy, *data_dir, started, real_world(runtime, *data_dir)), boost::asio::detached);
  gtk_main();
  // The loop ends only through the close handler, which ends the process.
  _exit(0);
}

}  // namespace zizo::workstation::window
