#include "zizo/server/auth/mail_relay.hpp"

#include "zizo/platform/log.hpp"

#include <atomic>
#include <mutex>

namespace zizo::server::auth {
namespace {

struct Slot {
  std::once_flag once;
  MailRelayHook hook;  // written once, under `once`, and never again
  std::atomic<bool> set{false};
};

Slot& slot() {
  static Slot instance;
  return instance;
}

}  // namespace

void set_mail_relay(MailRelayHook hook) {
  auto& s = slot();
  std::call_once(s.once, [&] {
    s.hook = std::move(hook);
    s.set.store(true, std::memory_order_release);
  });
}

void relay_mail(api::sync::MailJob job) {
  auto& s = slot();
  if (!s.set.load(std::memory_order_acquire)) {
    log::warn("zizo_server::auth", "mail relay not set: one email not sent");
    return;
  }
  s.hook(std::move(job));
}

}  // namespace zizo::server::auth
