#pragma once
// The bench's commands, each on the request's transaction under the caller's
// role: the row policies keep every statement inside the caller's clinic.

#include "zizo/api/desk/bench/bench_command.hpp"
#include "zizo/api/desk/bench/bench_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <string_view>

namespace zizo::server::desk::bench {

namespace bench_api = api::desk::bench;
namespace bench_command = api::desk::bench::bench_command;

// A pending test goes in progress; any other (or none) is left alone.
std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::Start& command);

// Completes the test with its results, notes, signer (the caller) and staff
// bonus, from any status; critical values need an acknowledgement.
std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::Release& command);

// Replaces the clinic's panel of one Gram reaction with the cleaned list.
std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::SavePanel& command);

// Rewrites the template chosen by id or key, or adds one.
std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::SaveTemplate& command);

// Deletes a template; only an administrator's delete finds the row.
std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::DeleteTemplate& command);

}  // namespace zizo::server::desk::bench
