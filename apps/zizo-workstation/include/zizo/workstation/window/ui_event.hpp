#pragma once
// What the window's background tasks ask of the main thread, and the one
// channel they send it through.

#include <functional>
#include <string>
#include <variant>

namespace zizo::workstation::window {

struct UiEvent {
  // The splash page's progress object, run as window.setProgress(json).
  struct Progress {
    std::string json;
  };
  // Load the local application at https://localhost:{tls port}/.
  struct HandOver {};
  // Load this absolute URL (the serving workstation of a standby PC).
  struct Load {
    std::string url;
  };
  std::variant<Progress, HandOver, Load> what;
};

// Queues an event for the main thread in the order sent; false once the loop
// has ended, and the event is dropped. Any thread may call it.
using Proxy = std::function<bool(UiEvent)>;

}  // namespace zizo::workstation::window
