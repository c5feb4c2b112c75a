/*
 * Tells a workstation which of the numbers it holds are taken: its rows go as JSON, with its
 * clinic's id, to a database function, and each row that comes back becomes one entry of the
 * answer.
 */
#include "handlers.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

namespace zizo::server::sync::cloud {
namespace {

constexpr std::string_view kTaken =
    "select table_name, key::text, column_name from public.zizo_numbers_taken($1::uuid, $2::jsonb)";

}  // namespace

Reply<api::sync::NumbersTaken> numbers(db::Tx& tx, const PairedWorkstation& workstation,
                                       const api::sync::NumbersHeld& body) {
  auto rows = tx.query(kTaken, db::uuid(workstation.organization_id), db::jsonb(api::json::to_json(body.rows)));
  if (!rows) return std::unexpected(internal_error(rows.error()));
  api::sync::NumbersTaken answer;
  for (auto row : *rows) {
    auto key = api::json::parse(row.text(1));
    // One unreadable key fails the whole request, so the workstation gets no partial list.
    if (!key) return std::unexpected(internal_error_from_text("sync: a taken number's key that cannot be read"));
    answer.taken.push_back({std::string(row.text(0)), std::move(*key), std::string(row.text(2))});
  }
  return answer;
}

SyncJob numbers_job() { return sync_job(numbers); }

}  // namespace zizo::server::sync::cloud
