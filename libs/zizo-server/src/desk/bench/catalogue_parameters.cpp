#include "read.hpp"

#include "zizo/api/desk/bench/stored_json.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/server/desk/custom_test_rows.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {

std::expected<api::json::Value, ApiError> catalogue_parameters(db::Tx& tx, std::string_view test_id) {
  auto custom = custom_test_rows(tx);
  if (!custom) return std::unexpected(desk_internal_error(custom.error()));
  // An active test of the clinic takes the place of the built-in one of its
  // id; a retired one leaves the built-in entry as it is.
  for (auto& row : *custom) {
    if (row.id != test_id || !row.is_active) continue;
    return api::desk::bench::json_value_from_text(row.parameters);
  }
  auto built_in = api::rules::default_catalogue();
  if (const auto* entry = api::rules::find_by_key(built_in, test_id)) return entry->parameters;
  return api::json::Value{};
}

}  // namespace zizo::server::desk::bench
