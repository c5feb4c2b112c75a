/*
 * Adapters that let golden tables drive the catalogue rules and the payout voucher code.
 * `add_catalogue` registers each under a name; an adapter turns a table's input into the rule's
 * arguments and its result back into Boost.JSON. Those that return whole rows share `row_json`,
 * which relies on `params_json` for the parameters.
 */
#include "golden.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/api/rules/payout_voucher.hpp"

namespace zizo::api::rules::golden {

namespace json = boost::json;

namespace {

// Calls itself for the children and ends at a parameter without any, which gets an empty array.
json::value params_json(const std::vector<Param>& params) {
  json::array out;
  for (const auto& p : params) {
    out.push_back(
        json::object{{"name", p.name}, {"unit", p.unit}, {"range", p.range}, {"children", params_json(p.children)}});
  }
  return out;
}

json::value row_json(const TestRow& row) {
  json::array ids;
  for (const auto& id : row.investigation_ids) ids.emplace_back(id);
  return json::object{{"id", row.id},
                      {"name", row.name},
                      {"department", row.department},
                      {"category", row.category},
                      {"specimen", row.specimen},
                      {"parameters", params_json(row.parameters)},
                      {"kind", row.kind},
                      {"investigation_ids", ids},
                      {"is_active", row.is_active}};
}

}  // namespace

void add_catalogue(Adapters& into) {
  // A parameter list, or {"error": message}.
  // The tables are Boost.JSON values; the reader takes the toolkit's, read from their text.
  into["Param::deserialize"] = [](const json::value& in) -> json::value {
    // The parse result is used unchecked: the text has just been serialized from a JSON value, so
    // it is well formed. `api::json` is spelt out because plain `json` means Boost.JSON here.
    auto params = Param::deserialize(*api::json::parse(json::serialize(in)));
    if (!params) return json::object{{"error", params.error()}};
    return params_json(*params);
  };
  // The rows of a catalogue text, or null when the text is unreadable.
  into["catalogue_rows"] = [](const json::value& in) -> json::value {
    auto entries = parse_catalogue(text_of(in));
    // Null keeps an unreadable text apart from a readable one with no rows, which gives [].
    if (!entries) return nullptr;
    json::array rows;
    for (const auto& row : catalogue_rows(*entries)) rows.push_back(row_json(row));
    return rows;
  };
  // The built-in rows, each with only the named members ("parameter_count"
  // counts the top-level parameters).
  into["default_catalogue"] = [](const json::value& in) -> json::value {
    json::array rows;
    for (const auto& row : catalogue_rows()) {
      // Held by value, since the object belongs to a temporary that ends with this statement.
      auto whole = row_json(row).as_object();
      whole["parameter_count"] = row.parameters.size();
      json::object picked;
      // `at` throws on a name the row lacks, so a misspelt member in a table is not passed over.
      for (const auto& name : in.as_array()) picked[name.as_string()] = whole.at(name.as_string());
      rows.push_back(picked);
    }
    return rows;
  };
  into["default_catalogue_row"] = [](const json::value& in) -> json::value {
    // The list stays in a local so that it outlives the pointer looked up in it.
    auto rows = catalogue_rows();
    const auto* row = find_by_key(rows, text_of(in));
    if (!row) return nullptr;
    return row_json(*row);
  };
  into["payout_voucher_code"] = [](const json::value& in) -> json::value {
    // The input is a pair, [text, whole number]; to_number throws if the number does not fit an
    // int64 exactly.
    return json::string(payout_voucher_code(text_of(in.at(0)), in.at(1).to_number<std::int64_t>()));
  };
}

}  // namespace zizo::api::rules::golden
