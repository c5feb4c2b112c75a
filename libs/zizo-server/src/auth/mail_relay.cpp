// A workstation's mail leaves through the relay hook its serve start installs;
// the cloud checks the address before it mails for a workstation.
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/mail.hpp"

#include <boost/describe.hpp>

#include <atomic>

namespace zizo::server::auth {
namespace {

using Hook = std::function<void(api::sync::MailJob)>;

// Set once and never freed: jobs may reach it from any thread for the life of
// the process.
std::atomic<const Hook*> relay_hook{nullptr};

struct Exists {
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(Exists, (), (exists))

}  // namespace

void relay_mail(api::sync::MailJob job) {
  const Hook* hook = relay_hook.load(std::memory_order_acquire);
  if (!hook) {
    log::warn("zizo_server::auth::mail", "mail relay not set: one email not sent");
    return;
  }
  (*hook)(std::move(job));
}

void set_mail_relay(Hook hook) {
  auto installed = std::make_unique<const Hook>(std::move(hook));
  const Hook* empty = nullptr;
  if (relay_hook.compare_exchange_strong(empty, installed.get(), std::memory_order_acq_rel)) installed.release();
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
