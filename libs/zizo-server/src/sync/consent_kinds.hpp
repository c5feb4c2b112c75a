#pragma once
// A consent says which kind of row its subject id names (a visit or a
// person are numbered alike, a doctor and a facility both by uuids:
// sql/changes/0530). A PC of an earlier version pushes consents that do not
// say, and a consent is often pushed beside the new visit it names. Such a
// consent's kind is decided once the push's other rows are written, from
// the clinic's rows, in one statement for the push's consents
// (sql/changes/0587), and written with the consent, so that the check of
// what it names reads the kind it names.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::sync {

// The consent rows to write in place of `rows`, those that did not say their
// kind saying it (none where nothing tells it); none when every row says its
// kind or names no subject.
std::expected<std::optional<std::vector<api::json::Value>>, ApplyError> consents_with_kinds(
    db::Tx& tx, const std::vector<const api::json::Value*>& rows, const std::string& clinic);

}  // namespace zizo::server::sync
