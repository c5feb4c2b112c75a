#include "zizo/workstation/serve/account_relay.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/cloud.hpp"

namespace zizo::workstation::serve {
namespace {

constexpr std::string_view kLog = "zizo_workstation::serve";

using api::sync::AccountChange;
using api::sync::AccountChanged;
using api::sync::AccountRefusal;

AccountRefusal not_made(std::string why) { return AccountRefusal{std::nullopt, {}, std::move(why)}; }

// The cloud's refusal is answered as it stands, with the authentication
// service's code; a failure of the moment (no reply, a status of 500 or more)
// or a reply that does not read left the change unmade, and says so.
AccountRefusal refusal_of(const cloud::Failure& failure) {
  if (failure.refused() && failure.status < 500)
    return AccountRefusal{failure.status, failure.details, failure.message};
  return not_made(failure.text());
}

// The cloud's rows, as a pull writes them; a new password ends the account's
// sessions here but `own_session`.
std::expected<void, std::string> take_rows(server::db::Pool& admin, const AccountChanged& changed,
                                           const std::optional<std::string>& own_session) {
  auto tx = server::db::Tx::begin(admin);
  if (!tx) return std::unexpected(tx.error().text());
  if (auto kept = server::auth::keep_session(*tx, own_session); !kept) return std::unexpected(kept.error().message);
  if (auto applied = sync::apply_remote_changes(*tx, changed.rows); !applied) return std::unexpected(applied.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  return {};
}

std::expected<AccountChanged, AccountRefusal> relay(server::db::Pool& admin, const AccountChange& change,
                                                    const std::optional<std::string>& own_session) {
  auto client = cloud::paired_cloud_client(admin);
  if (!client) return std::unexpected(not_made("cloud unreachable: " + client.error()));
  if (!*client) return std::unexpected(not_made("this PC is not connected to Ostrel"));
  auto changed = cloud::account(**client, change);
  if (!changed) {
    auto refusal = refusal_of(changed.error());
    log::warn(kLog, "account relay: {}", refusal.message);
    return std::unexpected(std::move(refusal));
  }
  if (auto taken = take_rows(admin, *changed, own_session); !taken) {
    log::error(kLog, "account relay: the cloud's rows could not be written here: {}", taken.error());
    return std::unexpected(AccountRefusal{500,
                                          {},
                                          "The change was made online, but this PC could not take it yet; it "
                                          "arrives with the next sync."});
  }
  return std::move(*changed);
}

}  // namespace

std::shared_ptr<const server::AccountRelay> account_relay(std::shared_ptr<server::db::Pool> admin) {
  return std::make_shared<const server::AccountRelay>(server::AccountRelay{
      [admin = std::move(admin)](const AccountChange& change, const std::optional<std::string>& own_session) {
        return relay(*admin, change, own_session);
      }});
}

}  // namespace zizo::workstation::serve
