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
// those: under the clinic's own ids, or not a number at all. The database
// reads each line of the list once, for this check and for its own check of
// a member's writes alike (public.zizo_reference_faults, sql/changes/0575).

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"

#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zizo::server::sync {

// One place a row holds a reference: its column, and what a row `t` of the
// table names amiss there, over `t` and the pushing clinic's id as the
// statement's parameter $2: the refusal's words ("patient_id names another
// clinic's row", "payload.visitId names ..."), null when nothing is. A row
// whose column is null names nothing there.
struct Reference {
  std::string column;
  std::string fault;
};

// By table, as the sync names them: each place a reference is held.
using References = std::unordered_map<std::string, std::vector<Reference>>;

// The references of every table a PC pushes. They change only with the
// schema, so they are read again only when a schema change was applied since
// (by this program's start, or by another copy's over the same database).
std::expected<std::shared_ptr<const References>, ApplyError> pushed_tables_references(db::Tx& tx);

}  // namespace zizo::server::sync
