#pragma once
// The tests of a result document from the JSON array in which the database
// hands them over, one object per completed test with the columns of its
// `patient_tests` row. Result cells keep their text as stored: a numeral stays
// the numeral written ("5.40" is not "5.4"), since its digits carry the
// laboratory's precision.

#include "zizo/api/desk/visit/result_document.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::desk::visit {

// Each member of a test is optional (absent or null); "results" may be any
// JSON, or a JSON text holding it, and every other member is a string. The
// failure names what did not fit.
std::expected<std::vector<ResultTest>, std::string> result_tests_from_json(std::string_view tests);

// The rows of a test's stored results: one per element of an array (an
// element that is not an object gives empty cells), none for anything else.
// `results` is JSON text; a JSON string is read as the JSON text it holds.
std::vector<ResultRow> result_rows_from_json(std::string_view results);

}  // namespace zizo::api::desk::visit
