#pragma once
// The bench's reads, each on the request's transaction and read-only.

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/desk/queue/test_words.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::bench {

namespace bench_api = api::desk::bench;

// The open tests of a department, and those completed since `completed_since`
// (checked first: a text that is not an RFC 3339 date and time is refused).
std::expected<bench_api::bench_answer::Queue, ApiError> read_queue(Context& ctx,
                                                                   api::desk::queue::BenchDepartment department,
                                                                   std::string_view completed_since);

// The clinic, the caller's signing name, the antibiotic panels and the
// radiology templates.
std::expected<bench_api::bench_answer::Setup, ApiError> read_setup(Context& ctx);

// One test with its saved results and its parameter tree.
std::expected<bench_api::bench_answer::Test, ApiError> read_test(Context& ctx, std::string_view test_id);

// Which of a department's two work lists.
enum class WorkList {
  Waiting,   // tests not completed
  Finished,  // tests completed at or after `completed_since`
};

// A list's one statement: $1 the department's word and, for Finished, $2 the
// time as text. Its filter is one of two constants; no request text enters it.
const std::string& work_list_statement(WorkList list);

// The visits with tests of the department on that list, newest registration
// first, at most 5000, each with those tests only: one statement.
std::expected<std::vector<bench_api::BenchVisit>, ApiError> work_list_rows(db::Tx& tx,
                                                                           api::desk::queue::BenchDepartment department,
                                                                           WorkList list,
                                                                           std::string_view completed_since);

// The parameters of a test's entry in the clinic's catalogue (the built-in
// one under the clinic's own tests), JSON null when it has no entry.
std::expected<api::json::Value, ApiError> catalogue_parameters(db::Tx& tx, std::string_view test_id);

}  // namespace zizo::server::desk::bench
