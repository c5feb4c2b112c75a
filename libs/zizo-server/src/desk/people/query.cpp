#include "people.hpp"
#include "read.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::desk {

namespace people_query = api::desk::people::people_query;
namespace people_answer = api::desk::people::people_answer;
using api::desk::people::PeopleAnswer;

namespace {

template <class Variant, class Read>
std::expected<PeopleAnswer, ApiError> answered(std::expected<Read, ApiError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return PeopleAnswer{Variant{std::move(*read)}};
}

}  // namespace

std::expected<PeopleAnswer, ApiError> run(Context& ctx, const api::desk::people::PeopleQuery& query) {
  return std::visit(
      [&](const auto& variant) -> std::expected<PeopleAnswer, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, people_query::Profile>) {
          return answered<people_answer::Profile>(people::read_profile(ctx.tx));
        } else if constexpr (std::is_same_v<V, people_query::Staff>) {
          return answered<people_answer::Staff>(people::read_staff(ctx.tx));
        } else {
          static_assert(std::is_same_v<V, people_query::Organisation>);
          return answered<people_answer::Organisation>(people::read_organisation_settings(ctx.tx));
        }
      },
      static_cast<const api::desk::people::PeopleQuery::variant&>(query));
}

}  // namespace zizo::server::desk
