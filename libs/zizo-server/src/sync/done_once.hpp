#pragma once
// What a clinic does once with its money (a ledger entry reversed, a payment
// taken back, a write-off put back, a wallet debit paying a tender): two
// sites cut off from each other may each have done it, and the sync lands
// rows without the rules that hold a writer to once. The first to reach the
// cloud stands: a push whose new row does again what a row of its clinic did
// first is refused as done elsewhere (api::sync::kDoneElsewhere), and its PC
// takes the row back (sql/changes/0482-a-thing-done-once-is-done-once-at-two-sites.sql).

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
  // Before the writes: which of the changes' rows of those tables are new.
  // Reads nothing when the changes hold none.
  static std::expected<DoneOnce, ApplyError> before_writes(db::Tx& tx, std::span<const api::sync::Change> changes);

  // After the writes, with the rows they name locked (the money figures take
  // each wallet and visit), so that two pushes doing one thing meet in turn:
  // the first new row that does again what another did, refused.
  std::expected<void, ApplyError> check(db::Tx& tx) const;

 private:
  std::optional<std::string> new_rows_;  // by table, as JSON; none when the changes hold no such row
};

}  // namespace zizo::server::sync
