#pragma once
// Rows as they travel between a workstation and the cloud, and the bodies of
// the routes that carry them: push, pull and snapshot.

#include "zizo/api/json/raw.hpp"
#include "zizo/api/json/value.hpp"

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::sync {

// One changed row: its table ("public.patients"), its key (one member per
// key column) and the row as it now stands, null once it was deleted. A
// workstation's push names where the change stands in its own log
// (`position`, a log position's text), so that the cloud can tell a change
// sent again after a lost reply from a new one; left out elsewhere.
struct Change {
  static constexpr std::string_view json_name = "Change";
  static constexpr std::array<std::string_view, 1> json_omit_empty{"position"};
  std::string table;
  json::Value key;
  std::optional<json::Value> row;
  std::optional<std::string> position;
};
BOOST_DESCRIBE_STRUCT(Change, (), (table, key, row, position))

// A change as the database gave its key and row, written on without being
// parsed: the cloud's pull and a workstation's push send these, and the other
// side reads them as Change.
struct StoredChange {
  static constexpr std::string_view json_name = "Change";
  static constexpr std::array<std::string_view, 1> json_omit_empty{"position"};
  std::string table;
  json::RawJson key;
  json::RawJson row;  // JSON null once the row was deleted
  std::optional<std::string> position;
};
BOOST_DESCRIBE_STRUCT(StoredChange, (), (table, key, row, position))

// POST /sync/v1/push. A PC whose database was restored from a backup names
// the cloud's log position its data had pulled to: a change of a row the
// cloud's log names after it is not written, as the cloud's row is newer.
// `pushed_to`: how far this PC has settled its own log, which never goes back
// while its database is the one the cloud knows; `epoch`: the id this PC
// made when it last started over as a restored database, none before. An
// earlier PC sends neither.
struct Push {
  static constexpr std::string_view json_name = "Push";
  std::vector<Change> changes;
  std::optional<std::string> restored_from;
  std::optional<std::string> pushed_to;
  std::optional<std::string> epoch;
};
BOOST_DESCRIBE_STRUCT(Push, (), (changes, restored_from, pushed_to, epoch))

// The `details` of the cloud's 409 refusals of a push or a pull, which a PC
// acts on. A log that lies behind what the cloud has written from this
// workstation (a data folder put back from a copy, a cloned disk): the PC
// starts over as a restored database. A database whose epoch another
// database of the same workstation has since replaced: nothing is taken
// from it, and it is told so.
inline constexpr std::string_view kLogWentBack = "log_went_back";
inline constexpr std::string_view kEpochSuperseded = "epoch_superseded";

// The `details` of the cloud's 409 refusal of every gated call from a copy of
// a workstation's database on another machine (kMachineHeader) while the
// copy the cloud takes still syncs: a disk or data folder copied and started
// beside the PC that serves. The copy stands by and is told so; it is taken
// only once that PC has not reached the cloud for the lease's lapse.
inline constexpr std::string_view kAnotherCopySyncs = "another_copy_syncs";

// The `details` of the cloud's 409 refusal of an unpair from a PC that is
// not the machine the pairing was made on (a disk image started elsewhere):
// the pairing stays for that machine, and this copy leaves it.
inline constexpr std::string_view kPairedElsewhere = "paired_elsewhere";

// The `details` of the cloud's 422 refusal of a pushed change that did again
// what another site did first, a thing done once (a ledger entry reversed, a
// payment taken back, a balance settled, a commission paid, ...): the PC
// takes its row back rather than keeping it parked.
inline constexpr std::string_view kDoneElsewhere = "done_elsewhere";

// The `hint` of that refusal, as JSON text: what the change did again ("its
// payment was taken back") and, for a change of a row the cloud holds (a
// visit, a wallet), that row as the cloud holds it, which the PC writes in
// place of its own; null for a new row, which the PC removes (or keeps apart,
// for cash that crossed a drawer).
struct DoneElsewhere {
  static constexpr std::string_view json_name = "DoneElsewhere";
  std::string what;
  std::optional<json::Value> standing;
};
BOOST_DESCRIBE_STRUCT(DoneElsewhere, (), (what, standing))

// The `details` of the cloud's 422 refusal of a pushed visit or person whose
// id is not the clinic's to make a row under: another clinic's row holds it
// (it took the id first), or another row of the clinic, or the id was never
// handed to the clinic. The PC asks which of its numbers other rows hold
// (`POST /sync/v1/numbers`) and gives those rows new ones, as a PC put back
// from a copy does, rather than parking the change for good.
inline constexpr std::string_view kNumberTaken = "number_taken";

// `stale`: the changes not written for that, each with the cloud's row as it
// stands (null when the cloud deleted it); left out when there are none.
// `resent`: how many changes the cloud had written from an earlier push (their
// position at or before its mark) and did not write again; `written_to`: that
// mark, the last position of the workstation's log the cloud has written.
// Both left out for a push that names no positions.
struct Pushed {
  static constexpr std::string_view json_name = "Pushed";
  static constexpr std::array<std::string_view, 3> json_omit_empty{"stale", "resent", "written_to"};
  static constexpr std::array<std::string_view, 1> json_defaulted{"stale"};
  std::uint64_t applied = 0;
  std::vector<Change> stale;
  std::optional<std::uint64_t> resent;
  std::optional<std::string> written_to;
};
BOOST_DESCRIBE_STRUCT(Pushed, (), (applied, stale, resent, written_to))

// GET /sync/v1/pull?after=<position>.
struct Pulled {
  static constexpr std::string_view json_name = "Pulled";
  std::vector<Change> changes;
  std::string next;
  bool more = false;
  std::int64_t now = 0;
  bool update_wanted = false;
};
BOOST_DESCRIBE_STRUCT(Pulled, (), (changes, next, more, now, update_wanted))

// Pulled as the cloud writes it.
struct StoredPulled {
  static constexpr std::string_view json_name = "Pulled";
  std::vector<StoredChange> changes;
  std::string next;
  bool more = false;
  std::int64_t now = 0;
  bool update_wanted = false;
};
BOOST_DESCRIBE_STRUCT(StoredPulled, (), (changes, next, more, now, update_wanted))

// GET /sync/v1/snapshot?table=<name>&after=<key as JSON>.
struct Snapshot {
  static constexpr std::string_view json_name = "Snapshot";
  std::vector<json::Value> rows;
  std::optional<json::Value> after;
  std::string position;
};
BOOST_DESCRIBE_STRUCT(Snapshot, (), (rows, after, position))

// Snapshot as the cloud writes it.
struct StoredSnapshot {
  static constexpr std::string_view json_name = "Snapshot";
  std::vector<json::RawJson> rows;
  std::optional<json::Value> after;
  std::string position;
};
BOOST_DESCRIBE_STRUCT(StoredSnapshot, (), (rows, after, position))

}  // namespace zizo::api::sync
