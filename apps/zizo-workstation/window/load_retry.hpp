#pragma once
// Keeps the window from staying on a page that failed to load. A load of the
// clinic application that fails on the way (the server not answering yet, a
// connection dropped or given up inside the web engine) is tried again after
// a pause that doubles up to half a minute, while WebKit's error page says
// what went wrong; a page whose web process ended is loaded again, and so is
// one whose certificate the clinic vouches for but the engine refused. A load
// replaced by another, a link the window turned away and a certificate the
// clinic does not vouch for are not retried. Every failure is logged.

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::window {

inline constexpr std::chrono::milliseconds kFirstRetryPause{1'000};
inline constexpr std::chrono::milliseconds kLongestRetryPause{30'000};

class LoadRetry {
 public:
  LoadRetry(WebKitWebView* view, std::optional<std::filesystem::path> trace);
  LoadRetry(const LoadRetry&) = delete;
  LoadRetry& operator=(const LoadRetry&) = delete;

  // The window is sent to `url`: failures on its origin are retried from now
  // on, starting again from the shortest pause.
  void aim(std::string url);
  // The view's load-failed.
  void failed(std::string_view failing_uri, const GError& error);
  // A load on the target's origin that should have worked: tried again after
  // the pause, or only logged elsewhere.
  void again(std::string_view uri, std::string_view why);
  // The view's web-process-terminated.
  void process_ended(WebKitWebProcessTerminationReason reason);
  // The view's load-changed: a page the server answered ends the failures.
  void changed(WebKitLoadEvent event);

 private:
  void retry(std::string uri, std::string_view why);
  static gboolean fire(gpointer self);

  WebKitWebView* view_;
  std::optional<std::filesystem::path> trace_;
  std::string target_;
  std::string pending_uri_;
  guint pending_ = 0;
  std::chrono::milliseconds pause_ = kFirstRetryPause;
};

}  // namespace zizo::workstation::window
