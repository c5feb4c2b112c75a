#include "read.hpp"

#include "zizo/api/desk/bench/stored_json.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {
namespace {

// The row policy hides another clinic's test; zizo_uuid makes text that is
// not a uuid find nothing.
constexpr std::string_view kTest = R"sql(
  select t.id::text as id, t.test_id, t.test_name, t.specimen, t.notes, t.package_name, t.results,
         t.definition_snapshot
    from patient_tests t where t.id = zizo_uuid($1)
)sql";

struct TestRow {
  std::string id;
  std::optional<std::string> test_id;
  std::optional<std::string> test_name;
  std::optional<std::string> specimen;
  std::optional<std::string> notes;
  std::optional<std::string> package_name;
  std::optional<std::string> results;
  std::optional<std::string> definition_snapshot;
};
BOOST_DESCRIBE_STRUCT(TestRow, (),
                      (id, test_id, test_name, specimen, notes, package_name, results, definition_snapshot))

// The definition copied at registration decides, even with no parameters;
// without one (or with null parameters) the catalogue's entry does.
api::json::Value parameter_source(const api::json::Value& snapshot, api::json::Value catalogue) {
  if (snapshot.get_if<api::json::Object>()) {
    if (const auto* parameters = snapshot.find("parameters"); parameters && !parameters->is_null()) return *parameters;
  }
  return catalogue;
}

}  // namespace

std::expected<bench_api::bench_answer::Test, ApiError> read_test(Context& ctx, std::string_view test_id) {
  db::Tx& tx = ctx.tx;
  auto row = tx.one_or_none<TestRow>(kTest, test_id);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row) return std::unexpected(ApiError{ErrorCode::UnknownVisit, std::nullopt});
  auto& test = **row;
  std::string catalogue_id = std::move(test.test_id).value_or("");
  auto snapshot = bench_api::json_value_from_text(test.definition_snapshot);
  // Read on every test read, also when the snapshot alone decides.
  auto catalogue = catalogue_parameters(tx, catalogue_id);
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  // A tree that does not read whole shows as a test without parameters.
  auto parameters = bench_api::param_def_list_from_value(parameter_source(snapshot, std::move(*catalogue)));
  return bench_api::bench_answer::Test{bench_api::TestDetail{
      std::move(test.id),
      std::move(catalogue_id),
      std::move(test.test_name).value_or(""),
      std::move(test.specimen),
      std::move(test.notes),
      std::move(test.package_name),
      bench_api::result_rows_from_json(bench_api::json_value_from_text(test.results)),
      parameters ? std::move(*parameters) : std::vector<bench_api::ParamDef>{},
  }};
}

}  // namespace zizo::server::desk::bench
