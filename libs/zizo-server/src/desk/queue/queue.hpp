#pragma once
// The reception desk's reads of its people and its day: the live visit
// queue, the patient search and the same-person check of a new registration.

#include "zizo/api/desk/query.hpp"
#include "zizo/api/desk/queue/profile_hit.hpp"
#include "zizo/api/desk/queue/queue_visit.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <optional>
#include <vector>

namespace zizo::server::desk {

// Visits registered at or after `since`, or with a test completed since,
// newest first, at most 5000; a `since` that is not an RFC 3339 date-time is
// refused before any statement.
std::expected<std::vector<api::desk::queue::QueueVisit>, ApiError> run(Context& ctx,
                                                                       const api::desk::query::Queue& query);

// Up to ten profiles whose name, phone or MRN holds the typed text, newest first.
std::expected<std::vector<api::desk::queue::ProfileHit>, ApiError> run(Context& ctx,
                                                                       const api::desk::query::FindProfiles& query);

// The oldest profile with the same last ten phone digits and the same first
// name and surname, when the typed values can name one.
std::expected<std::optional<api::desk::queue::ProfileHit>, ApiError> run(Context& ctx,
                                                                         const api::desk::query::SameProfile& query);

}  // namespace zizo::server::desk
