/*
 * Turns a page of log entries into changes that carry each row as the transaction reads it.
 * Entries are grouped by table, each table's keys go into one statement, all statements run in one
 * pipeline, and every row found is put back at the place of its entry. The answer therefore has
 * one change per entry, in the page's order. An entry whose row is not found keeps an empty row,
 * which the parsed form hands on as no row.
 */
#include "zizo/api/json/document.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/rows.hpp"
#include "zizo/server/sync/statements.hpp"

#include <string>
#include <vector>

namespace zizo::server::sync {
namespace {

// The rows of the keys in $1, each with the place of its key there.
std::string rows_statement(const api::sync::SyncTable& table, const TableShape& shape, const RowWriter& writer,
                           bool of_clinic) {
  // Ordinality counts the keys from 1 in array order. The join is an inner one, so a key without a
  // row, or with a row outside the clinic, returns nothing. $2 is in the text only when
  // `of_clinic` is true, so the parameters bound later must follow the same condition.
  return "select k.n, " + writer.select_list() + " from jsonb_array_elements($1) with ordinality k(v, n) join " +
         std::string(table.name) + " t on " + key_match(shape.keys, "k.v") +
         (of_clinic ? " where " + clinic_match(table, "$2") : "");
}

}  // namespace

std::expected<std::vector<api::sync::StoredChange>, std::string> stored_changes_for(
    db::Tx& tx, std::span<const LogEntry> entries, const std::optional<std::string>& clinic) {
  std::vector<api::sync::StoredChange> changes;
  changes.reserve(entries.size());
  // Filled before any read, so the early returns below still answer for the whole page.
  for (const auto& entry : entries) changes.push_back({entry.table_name, entry.key, {}});
  std::vector<const api::sync::SyncTable*> tables;
  std::vector<std::string_view> names;
  for (const auto& table : api::sync::TABLES) {
    for (const auto& entry : entries) {
      // Only names from TABLES go into the SQL text. An entry of another table gets no statement
      // and keeps its empty row.
      if (entry.table_name == table.name) {
        tables.push_back(&table);
        names.push_back(table.name);
        break;
      }
    }
  }
  if (tables.empty()) return changes;
  auto shapes = table_shapes(tx, names);
  if (!shapes) return std::unexpected(shapes.error());
  // Every table's statement goes in one round trip; each answer is then read
  // with the writer and the page places its statement was built with.
  struct Read {
    RowWriter writer;
    std::vector<std::size_t> of_table;  // the page's entries of the table, by their place in its key list
    std::string sql;
    std::string keys;
  };
  std::vector<Read> reads;
  reads.reserve(tables.size());
  for (const auto* of : tables) {
    std::string_view table = of->name;
    const auto& shape = shapes->at(std::string(table));
    // A table without a key matches no entry: its rows read as gone.
    if (shape.keys.empty()) continue;
    Read read{RowWriter(shape), {}, {}, "["};
    // If the page's entries 0 and 2 are of this table, `of_table` is {0, 2} and `keys` holds their
    // two keys in that order. A key logged twice is listed twice, so both entries get the row.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].table_name != table) continue;
      if (!read.of_table.empty()) read.keys += ',';
      read.keys += entries[i].key.text();
      read.of_table.push_back(i);
    }
    read.keys += ']';
    read.sql = rows_statement(*of, shape, read.writer, clinic.has_value());
    reads.push_back(std::move(read));
  }
  if (reads.empty()) return changes;
  std::vector<db::Queued> queued;
  queued.reserve(reads.size());
  for (auto& read : reads)
    queued.push_back(clinic ? db::queued(read.sql, db::jsonb(std::move(read.keys)), *clinic)
                            : db::queued(read.sql, db::jsonb(std::move(read.keys))));
  auto answers = tx.pipeline(queued);
  if (!answers) return std::unexpected(sync_error(answers.error()));
  // Statements were queued in the order of `reads`, so answer t belongs to read t.
  for (std::size_t t = 0; t < reads.size(); ++t) {
    const auto& read = reads[t];
    for (auto row : (*answers)[t]) {
      // The place comes back 1-based and is checked before it is used as an index; one bad place
      // fails the whole page.
      auto place = row.int64(0);
      if (!place || *place < 1 || static_cast<std::size_t>(*place) > read.of_table.size())
        return std::unexpected(std::string("sync: a row that cannot be read"));
      // With `of_table` {0, 2}, place 2 fills change 2. Column 0 is the place, so the row's own
      // columns start at 1.
      changes[read.of_table[*place - 1]].row = api::json::RawJson::from_compact(read.writer.json(row, 1));
    }
  }
  return changes;
}

// Parses the stored text of each change into JSON values; a JSON null row becomes nullopt, and one
// text that does not parse fails the whole page.
std::expected<std::vector<api::sync::Change>, std::string> changes_for(db::Tx& tx, std::span<const LogEntry> entries,
                                                                       const std::optional<std::string>& clinic) {
  auto stored = stored_changes_for(tx, entries, clinic);
  if (!stored) return std::unexpected(stored.error());
  std::vector<api::sync::Change> changes;
  changes.reserve(stored->size());
  for (const auto& change : *stored) {
    auto key = api::json::parse(change.key.text());
    auto row = api::json::parse(change.row.text());
    if (!key || !row) return std::unexpected(std::string("sync: a row that cannot be read"));
    changes.push_back({change.table, std::move(*key), row->is_null() ? std::nullopt : std::optional(std::move(*row))});
  }
  return changes;
}

}  // namespace zizo::server::sync
