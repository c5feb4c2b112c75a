/*
 * Maps each front desk query type to its read: the query's type picks the overload, which passes
 * on the fields the read needs and returns its answer or error unchanged.
 */
#include "front.hpp"

#include <chrono>

namespace zizo::server::desk {

std::expected<front_answer::Bookings, ApiError> run(Context& ctx, const front_query::Bookings& query) {
  // The clock is read here and cut down to whole microseconds, so 10:00:00.1234567 counts as
  // 10:00:00.123456.
  return front::read_bookings(ctx, query.range, std::chrono::floor<std::chrono::microseconds>(ctx.now()));
}

std::expected<front_answer::Consent, ApiError> run(Context& ctx, const front_query::ConsentFor& query) {
  return front::read_consent_for(ctx, query.phone);
}

std::expected<front_answer::Request, ApiError> run(Context& ctx, const front_query::Request& query) {
  return front::read_request(ctx, query.id);
}

std::expected<front_answer::Inbox, ApiError> run(Context& ctx, const front_query::Inbox&) {
  return front::read_inbox(ctx);
}

std::expected<front_answer::Thread, ApiError> run(Context& ctx, const front_query::Thread& query) {
  return front::read_thread(ctx, query.id);
}

std::expected<front_answer::Version, ApiError> run(Context& ctx, const front_query::Version&) {
  return front::read_version(ctx);
}

}  // namespace zizo::server::desk
