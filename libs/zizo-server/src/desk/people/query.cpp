/*
 * Answers the three people reads by passing each to its reader and wrapping the result in the
 * matching answer type. The query objects are not looked at; the readers get the request's context
 * alone.
 */
#include "people.hpp"
#include "read.hpp"

#include "../answered.hpp"

#include <utility>

namespace zizo::server::desk {
std::expected<people_answer::Profile, ApiError> run(Context& ctx, const people_query::Profile&) {
  return answered<people_answer::Profile>(people::read_profile(ctx));
}

std::expected<people_answer::Staff, ApiError> run(Context& ctx, const people_query::Staff&) {
  return answered<people_answer::Staff>(people::read_staff(ctx));
}

std::expected<people_answer::Organisation, ApiError> run(Context& ctx, const people_query::Organisation&) {
  return answered<people_answer::Organisation>(people::read_organisation_settings(ctx));
}

}  // namespace zizo::server::desk
