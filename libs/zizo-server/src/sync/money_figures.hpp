#pragma once
// The figures the money rows of a sync feed: a wallet's balance, a visit's
// paid amount, status, method and written-off amount, what a person owes.
// The sync writes these rows whole, as the side that sent them had them, and
// without the triggers that move the figures, so wherever it applies them
// (write_changes) the figures are worked out again from the rows in the same
// transaction (sql/changes/0463-synced-money-follows-its-rows.sql).

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace zizo::server::sync {

class MoneyFigures {
 public:
  // Before the writes: which wallets, visits and persons the changes' rows
  // feed as those rows stand, so that a visit moved to another person and a
  // row deleted still have the figures they fed worked out again. Reads
  // nothing when no change is of a money table. With a clinic, only its own.
  static std::expected<MoneyFigures, ApplyError> before_writes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                               const std::optional<std::string>& clinic);

  // After the writes: those figures and the ones the rows feed now, each
  // written where it is not what its rows say.
  std::expected<void, ApplyError> follow(db::Tx& tx) const;

 private:
  std::optional<std::string> rows_;  // the money rows' keys by table, as JSON; none when the changes have none
  std::string fed_before_;
  std::optional<std::string> clinic_;
};

}  // namespace zizo::server::sync
