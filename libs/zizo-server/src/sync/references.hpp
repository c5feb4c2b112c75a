#pragma once
// What the rows a PC pushes name. The cloud writes them in replica mode,
// where neither the foreign keys nor the reference rules run, so after a
// push's writes it checks every column of the written rows that names a row
// of a clinic (the database lists them: public.zizo_clinic_references, sql/
// changes/0480-a-clinic-names-only-its-own-rows.sql), all in one statement:
// each must name a row of the pushing clinic, a member of it or of none, or
// nothing yet; but never another clinic's row, nor a visit or person that
// does not exist under an id the clinic was not handed (which another clinic
// may make later). A parent sent in the same push is found, as is one sent
// in a later push under the clinic's own ids.

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/statements.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zizo::server::sync {

// One kind of row a column may name.
struct Reference {
  std::string column;
  std::string target_table;                  // "public.patients"
  std::string target_column;                 // "id"
  std::optional<std::string> target_clinic;  // the target's clinic column; none for a member or a table of no clinic
  std::optional<std::string> value_type;     // how a text column reads as the target's id: "bigint", "uuid"
  std::optional<std::string> numbered;       // the entity of the shared counter the id comes from
  bool member = false;                       // a staff member: of the clinic, or of none
  std::optional<std::string> condition;      // the rows the line holds for, over the row `t`
};

// By table, as the sync names them.
using References = std::unordered_map<std::string, std::vector<Reference>>;

// The references of the named tables, read in one round trip (in two
// halves, for a caller that sends it along with others).
db::Queued references_statement(std::span<const std::string_view> tables);
std::expected<References, std::string> read_references(const db::Result& rows);

// The keys of the rows a push wrote to one table, as a JSON array.
struct WrittenRows {
  std::string_view table;
  std::string keys;
};

// The first written row that names what it may not, as the refusal that
// names its table, key and column; nothing when every row holds.
std::expected<void, ApplyError> check_references(db::Tx& tx, const References& references, const TableShapes& shapes,
                                                 std::span<const WrittenRows> written, std::string_view clinic);

}  // namespace zizo::server::sync
