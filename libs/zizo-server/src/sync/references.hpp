#pragma once
// What the rows a PC pushes name. The cloud writes them in replica mode,
// where neither the foreign keys nor the reference rules run, so as it writes
// a push's rows it checks every column of them that names a row of a clinic
// (the database lists them: public.zizo_clinic_references, sql/changes/
// 0480-a-clinic-names-only-its-own-rows.sql), in each table's one statement:
// each must name a row of the pushing clinic, a member of it or of none, or
// nothing yet; but never another clinic's row, nor a visit or person that
// does not exist under an id the clinic was not handed (which another clinic
// may make later). A parent of the push that exists nowhere yet is one of
// those: under the clinic's own ids, or not a number at all.

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/statements.hpp"

#include <expected>
#include <memory>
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
  std::optional<std::string> json_member;    // the reference is this top-level member of a JSON column
  std::optional<std::string> text_prefix;    // the reference is what follows this prefix in a text column
  bool in_array = false;                     // the column is an array, each element a reference
};

// How a refusal names where the reference is held: the column, or the
// column and the JSON member ("payload.visitId").
std::string reference_place(const Reference& reference);

// By table, as the sync names them.
using References = std::unordered_map<std::string, std::vector<Reference>>;

// The references of every table a PC pushes. They change only with the
// schema, so they are read again only when a schema change was applied since
// (by this program's start, or by another copy's over the same database).
std::expected<std::shared_ptr<const References>, ApplyError> pushed_tables_references(db::Tx& tx);

// What a row `t` of a table with these references names amiss, one
// expression per column over `t` and the clinic's id as `clinic` (a
// parameter's text, "$2"): the refusal's words ("patient_id names another
// clinic's row", "payload.visitId names ..."), null when nothing is.
std::vector<std::string> reference_faults(const std::vector<Reference>& references, std::string_view clinic);

}  // namespace zizo::server::sync
