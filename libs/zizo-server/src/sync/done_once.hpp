#pragma once
// What a clinic does once with its money (a ledger entry reversed, a payment
// taken back, a write-off put back, a wallet debit paying a tender, a
// visit's balance settled, its referral commission paid, a payout given
// back), and what must not be lost on the way (a wallet's close, the payment
// a receipt print names): two sites cut off from each other may each have
// done it, and the sync lands rows without the rules that hold a writer to
// once. The first to reach the cloud stands: a push that does it again is
// refused as done elsewhere (api::sync::kDoneElsewhere), told what it did
// again and, for a row the cloud holds, the row that stands in its place
// (api::sync::DoneElsewhere); its PC takes its row back, or keeps cash that
// crossed a drawer apart. Money that moved on a wallet another site closed
// stands, and the close gives way; a visit paid by a payout that did not
// stand is owed again (sql/changes/0482, 0520 to 0523, 0586).

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace zizo::server::sync {

class DoneOnce {
 public:
  // Before the writes: which of the changes' rows of those tables are new,
  // and the visits and wallets they change as the cloud holds them (what the
  // check reads of them: a visit's commission state, a wallet's close),
  // locked (visits, then wallets, as the money figures take them), so that
  // two pushes doing one thing meet in turn; then, with any held aside to
  // judge (a visit only where its row may change its commission apart), a
  // savepoint. Reads nothing when the changes hold none of them.
  static std::expected<DoneOnce, ApplyError> before_writes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                           const std::string& clinic);

  // After the writes and their money figures: the changes of a visit's
  // commission or a wallet's close by a PC a version behind, whose rows carry
  // no versions, counted as a request's; then the first row that does again
  // what another did, refused. A refused visit or wallet is answered with the
  // cloud's row as it stood: the writes are undone back to the savepoint to
  // read it, so nothing of the push stays whatever the caller does next.
  std::expected<void, ApplyError> check(db::Tx& tx) const;

  // After a check that passed, each as the cloud's own change, told: the
  // wallets closed before the push that its entries moved money on, and those
  // a PC a version behind closed while they held money, reopened; the visits
  // it wrote that name a payout which does not stand (a payout refused as done
  // elsewhere, or kept apart), owed their commission again.
  std::expected<void, ApplyError> settle(db::Tx& tx) const;

 private:
  std::string clinic_;
  std::optional<std::string> new_rows_;  // by table, as JSON; none when the changes hold no such row
  std::optional<std::string> held_;      // the rows held aside to judge, as the cloud held them; none when none
  bool earlier_versions_ = false;        // a PC a version behind changed a visit or a wallet
  std::optional<std::string> visits_;    // the visits written paid by a payout, by table, as JSON; none when none
};

}  // namespace zizo::server::sync
