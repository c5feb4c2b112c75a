/*
 * Completes consent rows that name a subject without saying its kind. Such rows are picked out,
 * sent to the database as one list, and the answers are put into copies of them, so the result
 * holds one row for each row given, in the same order. A failed query comes back as an ApplyError.
 */
#include "consent_kinds.hpp"

#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync {
namespace {

namespace json = api::json;

// $1 the rows that do not say their kind, $2 the clinic: each one's place in
// the list (from 1) and its kind.
constexpr std::string_view kKinds = "select n, kind from public.zizo_consent_kinds($1, $2::uuid)";

// A missing subject_kind and a null one count alike.
bool says_no_kind(const json::Value& row) {
  const auto* kind = row.find("subject_kind");
  const auto* subject = row.find("subject_id");
  return (kind == nullptr || kind->is_null()) && subject != nullptr && !subject->is_null();
}

// The row with its member subject_kind set to `kind`.
json::Value with_kind(const json::Value& row, json::Value kind) {
  json::Value out = row;
  auto* members = out.get_if<json::Object>();
  if (members == nullptr) return out;
  for (auto& member : *members) {
    if (member.key != "subject_kind") continue;
    member.value = std::move(kind);
    return out;
  }
  members->push_back({"subject_kind", std::move(kind)});
  return out;
}

}  // namespace

std::expected<std::optional<std::vector<json::Value>>, ApplyError> consents_with_kinds(
    db::Tx& tx, const std::vector<const json::Value*>& rows, const std::string& clinic) {
  // Keeps the order of `rows`: the place the query returns and the merge below both rely on it.
  std::vector<const json::Value*> unsaid;
  for (const auto* row : rows)
    if (says_no_kind(*row)) unsaid.push_back(row);
  if (unsaid.empty()) return std::nullopt;
  auto kinds = tx.query(kKinds, db::jsonb(json_array(unsaid)), clinic);
  if (!kinds) return std::unexpected(ApplyError{sync_error(kinds.error()), db::failed_for_the_moment(kinds.error())});
  // A row the query gives no kind for keeps its default value here.
  std::vector<json::Value> decided(unsaid.size());
  for (auto row : *kinds) {
    auto place = row.int64(0).value_or(0);
    // Places count from 1, so place 1 fills decided[0]; 0, which also stands for an unreadable
    // place, is skipped.
    if (place < 1 || static_cast<std::size_t>(place) > unsaid.size() || row.is_null(1)) continue;
    decided[static_cast<std::size_t>(place - 1)] = json::Value(std::string(row.text(1)));
  }
  std::vector<json::Value> out;
  out.reserve(rows.size());
  std::size_t next = 0;
  for (const auto* row : rows) {
    // Comparing with the next pointer is enough, as both lists run in one order.
    if (next < unsaid.size() && row == unsaid[next])
      out.push_back(with_kind(*row, std::move(decided[next++])));
    else
      out.push_back(*row);
  }
  return out;
}

}  // namespace zizo::server::sync
