#pragma once
// Paired PCs and how releases reach them: the list of every clinic's PCs with
// what each last reported, revoking one, the release policy with the versions
// PCs run, and the test group.

#include "context.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::control::pcs {

namespace call = api::control::call;

std::expected<Reply, ApiError> run(Context& ctx, const call::Pcs& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::RevokePc& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::Releases& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::SetReleasePolicy& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::SetTester& form);

// A search as a LIKE pattern that matches the text anywhere, its backslashes,
// percent signs and underscores taken literally (escape character backslash).
std::string contains_pattern(std::string_view search);

// Newer versions first, byte order where neither is newer.
void sort_versions(std::vector<CountPair>& versions);

}  // namespace zizo::server::control::pcs
