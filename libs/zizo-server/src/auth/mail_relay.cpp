// A workstation's mail leaves through the relay hook its serve start installs;
// the cloud checks the address before it mails for a workstation.
#include "zizo/server/auth/mail_relay.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"

#include <boost/describe.hpp>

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

struct Exists {
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(Exists, (), (exists))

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
    log::warn("zizo_server::auth::mail", "mail relay not set: one email not sent");
    return;
  }
  s.hook(std::move(job));
}

std::expected<bool, db::DbError> account_in_clinic(db::Tx& tx, std::string_view address, std::string_view clinic_id) {
  auto row = tx.one<Exists>(
      "select exists (select 1 from auth.users u join public.profiles p on p.id = u.id\n"
      "                             where lower(u.email) = lower($1) and p.organization_id = $2::uuid)",
      api::unicode::trim(address), clinic_id);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->exists;
}

}  // namespace zizo::server::auth
