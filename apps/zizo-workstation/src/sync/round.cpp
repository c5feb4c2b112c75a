#include "zizo/workstation/sync/round.hpp"

#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/clinic_keys.hpp"
#include "zizo/workstation/sync/cloud.hpp"
#include "zizo/workstation/sync/copy.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/not_taken.hpp"
#include "zizo/workstation/sync/number_blocks.hpp"
#include "zizo/workstation/sync/numbers_taken.hpp"
#include "zizo/workstation/sync/pull.hpp"
#include "zizo/workstation/sync/push.hpp"
#include "zizo/workstation/sync/rollback.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/describe/class.hpp>

namespace zizo::workstation::sync {
namespace {

using Step = std::expected<void, std::string>;

constexpr std::string_view kKeptOut =
    "select count(*) filter (where not local) as set_aside, (select count(*) from public.zizo_sync_parked) as parked,"
    " count(*) filter (where local) as kept_out, (select count(*) from public.zizo_sync_undone) as undone,"
    " (select count(*) from public.visit_payments where follow_up is not null)"
    " + (select count(*) from public.commission_payouts where follow_up is not null) as kept_apart"
    " from public.zizo_sync_set_aside";

struct KeptOut {
  std::int64_t set_aside = 0;
  std::int64_t parked = 0;
  std::int64_t kept_out = 0;
  std::int64_t undone = 0;
  std::int64_t kept_apart = 0;
};
BOOST_DESCRIBE_STRUCT(KeptOut, (), (set_aside, parked, kept_out, undone, kept_apart))

// Counted every round, whatever its outcome: a change is set aside or parked
// also in a round that fails later.
void count_kept_out(server::db::Pool& pool, serve::SyncStatus& status) {
  auto lease = pool.acquire();
  if (!lease) return;
  auto rows = (*lease)->query(kKeptOut);
  if (!rows) return;
  auto counted = rows->one<KeptOut>();
  if (!counted) return;
  std::lock_guard lock(status.mutex);
  status.now.set_aside = counted->set_aside;
  status.now.parked = counted->parked;
  status.now.kept_out = counted->kept_out;
  status.now.undone = counted->undone;
  status.now.kept_apart = counted->kept_apart;
}

// The steps before the lease: the copy, the key, the blocks, one push and one
// pull page. Sets `copied` once the clinic is here; the first failure.
std::expected<bool, StepFailure> exchange_changes(server::db::Pool& pool, serve::SyncStatus& status,
                                                  RoleSignal::Writer& role, const cloud::CloudClient& client,
                                                  const SyncClock& clock, bool& copied) {
  // Before the copy brings the cloud's rows under the numbers this database
  // may have taken again, and before anything of it is sent.
  if (auto renumbered = renumber_taken(pool, client); !renumbered) return std::unexpected(renumbered.error());
  auto pulled_to = sync_state_get(pool, "pulled_to");
  if (!pulled_to) return std::unexpected(pulled_to.error());
  if (!*pulled_to) {
    if (auto copy = copy_clinic(pool, client); !copy) return std::unexpected(copy.error());
  }
  copied = true;
  {
    std::lock_guard lock(status.mutex);
    status.now.copied = true;
  }
  if (auto key = share_clinic_key(pool, client, role); !key) return std::unexpected(key.error());
  if (auto blocks = refill_number_blocks(pool, client); !blocks) return std::unexpected(blocks.error());
  auto pushed = push_changes(pool, client);
  if (!pushed) return std::unexpected(pushed.error());
  auto pulled = pull_page(pool, client);
  if (!pulled) return std::unexpected(pulled.error());
  if (auto retried = retry_set_aside(pool); !retried) return std::unexpected(retried.error());
  auto off = serve::clock_off_by(clock.wall_seconds(), pulled->now);
  {
    std::lock_guard lock(status.mutex);
    status.now.last_sync = pulled->now;
    status.now.last_error.reset();
    status.now.update_wanted = pulled->update_wanted;
    status.now.clock_off_by = off;
  }
  return *pushed || pulled->more;
}

constexpr std::string_view kPairedElsewhereSentence =
    "This PC was started from a copy of the disk or data folder of the PC this workstation was paired on, and the "
    "Ostrel cloud takes it in that PC's place while that one does not reach the cloud. Should both run, the one the "
    "cloud took first serves and the other stands by. To make this PC a PC of its own, an administrator disconnects "
    "it on its page /workstation/disconnect: the pairing stays with the PC it was made on.";

// A PC handed the lease while it stands by stays standby as long as the PC
// that held it before still serves: that PC only lost the cloud, and the
// clinic's desks keep one server. Its /health says so: one that refuses its
// desks because the cloud takes nothing from it answers 503, and the desks
// need this PC then.
bool former_holder_serves(server::db::Pool& pool, const RoleSignal::Writer& role,
                          const std::optional<std::string>& own) {
  if (!role.reader().read().standby) return false;
  auto former = sync_state_get(pool, "holder_lan");
  if (!former || !*former || **former == own) return false;
  return discovery::peer_healthy(**former);
}

// Acts on a lease reply: the withdrawn version, the holder's LAN address, the
// role. A copy the cloud takes nothing from keeps standing by: the reply
// names the workstation it shares with the copy the cloud takes, so `yours`
// may be that copy's.
Step follow_lease(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role, const SyncClock& clock,
                  const api::sync::Lease& lease, const std::optional<std::string>& own_lan, bool not_taken) {
  if (lease.roll_back) handle_rollback(*lease.roll_back, clock.local_hour());
  if (!not_taken && lease.yours && former_holder_serves(pool, role, own_lan)) {
    set_role(pool, status, role, true);
    return {};
  }
  if (lease.holder_lan) {
    if (auto stored = sync_state_set(pool, "holder_lan", *lease.holder_lan); !stored)
      return std::unexpected(stored.error());
  }
  if (lease.paired_here) {
    bool elsewhere = !*lease.paired_here;
    {
      std::lock_guard lock(status.mutex);
      status.now.paired_elsewhere = elsewhere ? std::optional<std::string>(kPairedElsewhereSentence) : std::nullopt;
    }
    auto kept = sync_state_get(pool, kPairedElsewhere);
    if (!kept) return std::unexpected(kept.error());
    if (kept->has_value() != elsewhere) {
      auto stored = elsewhere ? sync_state_set(pool, kPairedElsewhere, "1") : sync_state_delete(pool, kPairedElsewhere);
      if (!stored) return std::unexpected(stored.error());
    }
  }
  if (!not_taken) set_role(pool, status, role, !lease.yours);
  return {};
}

// The cloud's word on the token or the copy, from whichever call gave it,
// kept so that the PC tells its desks at once rather than after the loop
// records the failed round; whether it was one.
bool keep_refusal(server::db::Pool& pool, const StepFailure& failure) {
  if (token_refused(failure)) {
    (void)sync_state_set(pool, kRevoked, "1");
    return true;
  }
  if (!another_copy_syncs(failure)) return false;
  keep_another_copy(pool, failure);
  return true;
}

}  // namespace

RoundOutcome run_round(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role,
                       const SyncClock& clock) {
  auto url = sync_state_get(pool, "cloud_url");
  if (!url) return {std::unexpected(url.error()), std::nullopt};
  auto token = keychain::secret_get("cloud_token");
  if (!token) return {std::unexpected(token.error()), std::nullopt};
  if (!*url || !*token) return {false, std::nullopt};
  // A PC whose token the cloud refused is not paired, until the cloud takes it again.
  bool revoked = is_revoked(pool);
  {
    std::lock_guard lock(status.mutex);
    status.now.paired = !revoked;
  }
  auto client = cloud::cloud_client(**url, **token);
  if (!client) return {std::unexpected(client.error()), std::nullopt};

  bool copied = false;
  auto more = exchange_changes(pool, status, role, *client, clock, copied);
  count_kept_out(pool, status);
  // The exchange's word on the token and the copy: refused, the PC tells its
  // desks at once rather than after the loop records the failed round; taken
  // (after a refusal that came from elsewhere than the cloud's gate, or once
  // the copy the cloud took instead stopped syncing), it serves again.
  if (!more) {
    keep_refusal(pool, more.error());
  } else {
    (void)sync_state_delete(pool, kAnotherCopy);
    if (revoked) {
      (void)sync_state_delete(pool, kRevoked);
      std::lock_guard lock(status.mutex);
      status.now.paired = true;
    }
  }
  // Where the keys cannot be read, the signal says what this PC is.
  auto stored = not_taken(pool);
  auto refused = stored ? *stored : role.reader().read().not_taken;
  if (refused) {
    stand_by_not_taken(pool, status, role, *refused);
  } else {
    taken_again(status, role);
  }
  // A PC whose token the cloud refuses, or a copy it refuses for another's
  // sake, would only be refused the lease.
  if (refused && (refused->reason == kWorkstationRevoked || refused->reason == api::sync::kAnotherCopySyncs))
    return {std::move(more), std::nullopt};
  // Every round asks for the lease, also after a failed step, so that a PC
  // whose pushes fail keeps serving; a PC without the clinic's data does not
  // want it, nor a copy whose work the cloud no longer takes.
  bool stands_by = refused.has_value();
  auto own_lan = lan_text();
  api::sync::LeaseRequest request{
      .want = copied && !stands_by, .lan = own_lan, .report = pc_report(pool, clock.wall_seconds())};
  auto lease = cloud::lease(*client, request);
  if (!lease) {
    // Refused at the lease (the pairing ended since the exchange): the desks
    // are told now, not a round later.
    if (keep_refusal(pool, lease.error()))
      if (auto now = not_taken(pool); now && *now) stand_by_not_taken(pool, status, role, **now);
    return {more ? std::expected<bool, StepFailure>(std::unexpected(lease.error())) : more, std::nullopt};
  }
  if (auto followed = follow_lease(pool, status, role, clock, *lease, own_lan, stands_by); !followed && more)
    more = std::unexpected(followed.error());
  return {std::move(more), lease->yours && !stands_by};
}

}  // namespace zizo::workstation::sync
