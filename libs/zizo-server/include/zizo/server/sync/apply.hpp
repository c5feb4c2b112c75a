#pragma once
// Writing received rows into a clinic database, on both sides: a workstation
// applies what it pulled (no clinic, origin "cloud"), the cloud what a
// workstation pushed (its clinic, origin its id). Runs as service_role in
// replica mode, so foreign keys and the tables' own triggers stay quiet, among
// them the cross-clinic guards: with a clinic given every received row is
// tested here instead, and every write is confined to it.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/statements.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zizo::server::sync {

// Why changes were not written: a text beginning "sync: ", and whether the
// failure was one of the moment (db::failed_for_the_moment), which the same
// changes may well pass when tried again, rather than a refusal of them.
struct ApplyError {
  std::string text;
  bool for_the_moment = false;
  // What a refusal is, where a PC acts on it rather than parking the change
  // (api::sync::kDoneElsewhere); none for the rest.
  std::optional<std::string> reason = std::nullopt;
  // What the PC acts on besides: for a thing done elsewhere, an
  // api::sync::DoneElsewhere as JSON text.
  std::optional<std::string> hint = std::nullopt;
};

// The rows written (inserted, updated, deleted). Runs on the caller's
// transaction, which it neither commits nor rolls back.
std::expected<std::uint64_t, ApplyError> apply_pulled_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                              const std::optional<std::string>& clinic,
                                                              std::string_view origin);

// The settings apply_pulled_changes starts with: service_role, replica mode
// and the origin, for the rest of the transaction.
std::expected<void, ApplyError> prepare_apply(db::Tx& tx, std::string_view origin);

// The writes alone, on a transaction prepare_apply set up: per table one
// statement for every row received and one for every deletion, however many
// there are, then the money figures those rows feed (a wallet's balance, a
// visit's payment caches, what a person owes) worked out again from their
// rows. A single change is written the same way, so a caller may apply a page
// whole and, where it fails, change by change.
//
// With a clinic (the cloud taking a PC's push) every row is the clinic's own
// and lands as the clinic's only: a row whose clinic column holds another
// clinic, null or nothing (but a member's profile leaving the clinic, which
// lands over the clinic's own member alone), a row whose key another clinic
// holds, a numbered row (a visit, a person) under an id the clinic was not
// handed or that another row holds (its uuid differs; the refusal's reason
// api::sync::kNumberTaken), and a row that names another clinic's row
// (references.hpp) are refused, naming the table, key and column; nothing of
// the changes is then to stay. This is the one road a PC's rows are written
// by at the cloud.
std::expected<std::uint64_t, ApplyError> write_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                       const std::optional<std::string>& clinic);
// The same without a clinic (a workstation taking the cloud's rows), with the
// shapes of the tables the changes name already read (table_shapes), for a
// caller that needed them first.
std::expected<std::uint64_t, ApplyError> write_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                       const TableShapes& shapes);

}  // namespace zizo::server::sync
