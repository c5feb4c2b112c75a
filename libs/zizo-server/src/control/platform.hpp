#pragma once
// The platform pages: the server with its limits and what each uses now, the
// database's health, and the limits' edits.

#include "context.hpp"
#include "host_status.hpp"
#include "platform_views.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace zizo::server::control::platform {

namespace call = api::control::call;

std::expected<Reply, ApiError> run(Context& ctx, const call::Server& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::Database& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::SaveLimit& form);
std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteLimit& form);

// What a measure uses now: from the document where it has one, from the
// database's figures for db_gb and db_connections; null for any other measure.
std::optional<double> used_now(std::string_view measure, const std::optional<HostStatus>& host,
                               std::int64_t database_bytes, std::int64_t connections);

}  // namespace zizo::server::control::platform
