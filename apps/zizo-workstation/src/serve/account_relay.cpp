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

constexpr std::string_view kChangedMeanwhile =
    "The password was changed meanwhile, perhaps by an earlier try this PC did not hear back about. Sign in with the "
    "new password.";

AccountRefusal not_made(std::string why) { return AccountRefusal{std::nullopt, {}, std::move(why)}; }

// The cloud's refusal is answered as it stands, with the authentication
// service's code; a failure of the moment (no reply, a status of 500 or more)
// or a reply that does not read has no answer, and says whether the cloud
// may have made the change all the same.
AccountRefusal refusal_of(const cloud::Failure& failure, bool maybe_made) {
  // The cloud's own conflict, with no code of the authentication service: the
  // account's hash is neither the one checked here nor the new one. An
  // earlier try whose answer was lost may have made it, and this PC learns
  // the new one only at its next pull.
  if (failure.refused() && failure.status == 409 && failure.details.empty())
    return AccountRefusal{409, {}, std::string(kChangedMeanwhile)};
  if (failure.refused() && failure.status < 500)
    return AccountRefusal{failure.status, failure.details, failure.message};
  return AccountRefusal{std::nullopt, {}, failure.text(), maybe_made || failure.may_have_acted()};
}

// The change, sent again once when the cloud may have made it but its answer
// was lost: the cloud finds an update it already made done (its hash is
// there) and makes one it had not. An invitation is used up by its accept,
// so an accept is not sent again.
std::expected<AccountChanged, AccountRefusal> made_at_cloud(const cloud::CloudClient& client,
                                                            const AccountChange& change) {
  auto changed = cloud::account(client, change);
  if (changed) return std::move(*changed);
  bool maybe_made = changed.error().may_have_acted();
  if (maybe_made && std::holds_alternative<api::sync::account::Update>(change)) {
    log::warn(kLog, "account relay: {}; sending the change again", changed.error().text());
    changed = cloud::account(client, change);
    if (changed) return std::move(*changed);
  }
  return std::unexpected(refusal_of(changed.error(), maybe_made));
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
  auto changed = made_at_cloud(**client, change);
  if (!changed) {
    log::warn(kLog, "account relay: {}", changed.error().message);
    return std::unexpected(std::move(changed.error()));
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
