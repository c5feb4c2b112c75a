#pragma once
// Reading a change log after a position, on both sides: the cloud's pull reads
// its log for a workstation, a workstation reads its own to push. A position
// is (transaction id, sequence); the transaction id stays text and is
// compared as xid8 in SQL. Keys and rows stay the JSON text the database
// wrote: they travel on as they are, never parsed on the way.

#include "zizo/api/json/raw.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::sync {

struct LogPosition {
  std::string tx;  // decimal digits, as the database writes an xid8
  std::int64_t seq = 0;
  bool operator==(const LogPosition&) const = default;
};

// "<tx>.<seq>": digits, a full stop, a signed 64-bit decimal.
std::optional<LogPosition> parse_position(std::string_view text);
// Only a position as to_string writes one of a real log: no leading zero (the
// database reads one as octal), no sign, a sequence of 0 or more and a
// transaction id within an xid8.
std::optional<LogPosition> parse_written_position(std::string_view text);
std::string to_string(const LogPosition& position);
// Whether `later` lies after `earlier` in log order: the transaction ids as
// numbers (leading zeros count for nothing), then the sequences.
bool comes_after(const LogPosition& later, const LogPosition& earlier);

struct LogEntry {
  std::string table_name;
  api::json::RawJson key;
  LogPosition position;  // where the entry stood in the log read
};

struct LogPage {
  std::vector<LogEntry> entries;  // one per row, where its latest entry stood
  LogPosition next;
  bool more = false;
};

// The oldest running transaction: no entry below it can still appear.
std::expected<std::string, std::string> log_bound(db::Tx& tx);
// The same in two halves, for a caller that sends the statement along with
// others (Tx::pipeline) and reads its answer after.
db::Queued log_bound_statement();
std::expected<std::string, std::string> read_log_bound(const db::Result& bound);

// Up to `limit` entries after `after` and below the bound. With an
// organization only its entries; with an origin every entry not of it, without
// one only entries of no origin.
std::expected<LogPage, std::string> read_log(db::Tx& tx, const std::optional<std::string>& organization,
                                             const LogPosition& after, const std::optional<std::string>& origin,
                                             std::int64_t limit);

// The entries' rows as they stand now, one statement per table, in the
// entries' order; a row gone is a deletion. With a clinic, a row that is no
// longer the clinic's (its clinic column names another or none, a user whose
// profile is elsewhere) is a deletion too.
std::expected<std::vector<api::sync::StoredChange>, std::string> stored_changes_for(
    db::Tx& tx, std::span<const LogEntry> entries, const std::optional<std::string>& clinic = std::nullopt);

// The same, each key and row read as a JSON value.
std::expected<std::vector<api::sync::Change>, std::string> changes_for(
    db::Tx& tx, std::span<const LogEntry> entries, const std::optional<std::string>& clinic = std::nullopt);

}  // namespace zizo::server::sync
