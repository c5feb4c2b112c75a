#include "front.hpp"
#include "read.hpp"

#include <chrono>
#include <variant>

namespace zizo::server::desk {

namespace front_query = api::desk::front::front_query;
using api::desk::front::FrontAnswer;

namespace {

template <class Answer>
std::expected<FrontAnswer, ApiError> answered(std::expected<Answer, ApiError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return FrontAnswer{std::move(*read)};
}

}  // namespace

std::expected<FrontAnswer, ApiError> run(Context& ctx, const api::desk::front::FrontQuery& query) {
  return std::visit(
      [&](const auto& variant) -> std::expected<FrontAnswer, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, front_query::Bookings>) {
          auto now = std::chrono::floor<std::chrono::microseconds>(ctx.config.clock());
          return answered(front::read_bookings(ctx.tx, variant.range, now));
        } else if constexpr (std::is_same_v<V, front_query::ConsentFor>) {
          return answered(front::read_consent_for(ctx.tx, variant.phone));
        } else if constexpr (std::is_same_v<V, front_query::Request>) {
          return answered(front::read_request(ctx.tx, variant.id));
        } else if constexpr (std::is_same_v<V, front_query::Inbox>) {
          return answered(front::read_inbox(ctx.tx));
        } else if constexpr (std::is_same_v<V, front_query::Thread>) {
          return answered(front::read_thread(ctx.tx, variant.id));
        } else {
          static_assert(std::is_same_v<V, front_query::Version>);
          return answered(front::read_version(ctx.tx));
        }
      },
      static_cast<const api::desk::front::FrontQuery::variant&>(query));
}

}  // namespace zizo::server::desk
