#include "read.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/rules/catalogue.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {
namespace {

// The clinic's own tests, as the registration setup reads them.
constexpr std::string_view kCustomTests = R"sql(
  select id, name, department, category, specimen, parameters, kind, investigation_ids, is_active
    from custom_tests where organization_id = get_my_org_id()
)sql";

struct CustomTestRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> department;
  std::optional<std::string> category;
  std::optional<std::string> specimen;
  std::optional<std::string> parameters;
  std::optional<std::string> kind;
  std::optional<std::string> investigation_ids;
  bool is_active = true;
};
BOOST_DESCRIBE_STRUCT(CustomTestRow, (),
                      (id, name, department, category, specimen, parameters, kind, investigation_ids, is_active))

}  // namespace

std::expected<api::json::Value, ApiError> catalogue_parameters(db::Tx& tx, std::string_view test_id) {
  auto custom = tx.rows<CustomTestRow>(kCustomTests);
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
