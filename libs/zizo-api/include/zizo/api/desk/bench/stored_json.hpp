#pragma once
// How the bench reads the JSON the clinic schema stored: leniently, so that a
// value of an unexpected shape shows as an empty list and never as an error,
// except for a test's parameter tree, which reads whole or not at all.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/json/error.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/results/result_words.hpp"

namespace zizo::api::desk::bench {

// A jsonb column's text (none for SQL null, which gives JSON null). Older
// writers stored some values as a JSON string holding the JSON text: such a
// string is read once more (JSON null when it is not JSON).
json::Value json_value_from_text(std::optional<std::string_view> stored);

// A parameter tree: an array of nodes, each an object {name, unit, range,
// children} (every member optional, others ignored, none given twice) or an
// array of up to four of them in that order. A fault anywhere, at any depth,
// fails the whole list.
std::expected<std::vector<ParamDef>, json::Error> param_def_list_from_value(json::Value value);

// A test's saved result rows: an array of objects whose parameter, result,
// unit and range are taken as text (a string as it is, missing or null as "",
// anything else as its compact JSON) and whose flag only when it is a string.
// Anything but an array gives no rows; an element that is not an object gives
// a row of empty texts.
std::vector<visit::ResultRow> result_rows_from_json(const json::Value& value);

// A stored antibiotic panel: an array of {antibiotic, code} objects or
// [name, code] pairs. Any fault gives the empty list.
std::vector<results::Antibiotic> antibiotics_from_json(json::Value value);

}  // namespace zizo::api::desk::bench
