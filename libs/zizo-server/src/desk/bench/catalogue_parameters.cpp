#include "read.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/server/desk/custom_test_rows.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {
namespace {}  // namespace

std::expected<api::json::Value, ApiError> catalogue_parameters(db::Tx& tx, std::string_view test_id) {
  auto custom = custom_test_rows(tx);
  if (!custom) return std::unexpected(desk_internal_error(custom.error()));
  // An active test of the clinic takes the place of the built-in one of its
  // id; a retired one leaves the built-in entry as it is.
  for (auto& row : *custom) {
    if (row.id != test_id || !row.is_active) continue;
    if (!row.parameters) return api::json::Value{};
    auto parameters = api::json::parse(*row.parameters);
    return parameters ? std::move(*parameters) : api::json::Value{};
  }
  auto built_in = api::rules::default_catalogue();
  if (const auto* entry = api::rules::find_by_key(built_in, test_id)) return entry->parameters;
  return api::json::Value{};
}

}  // namespace zizo::server::desk::bench
