#pragma once
// The one dispatcher of the areas whose requests are tagged unions: the desk's
// query and command, the control centre's call. It hands a request to its arm,
// an overload of `run(Context&, const Request&)` declared beside the area's
// Context (desk::run in src/desk/<family>/, control::run in src/control/) and
// found through it, and wraps what the arm gives in the variant of the
// envelope that carries it. A variant that carries a tagged union of its own
// (a desk family's, whose arms answer its `Result`) has that union visited,
// each alternative going to its own `run`, unless the family answers the whole
// union itself (the portal). A typed request without its arm does not build.

#include "zizo/api/json/traits.hpp"
#include "zizo/server/api_error.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

namespace zizo::server::edge {

namespace detail {

// A variant that carries a tagged union of requests of its own.
template <class V>
concept CarriesUnion = requires(const V& v) {
  typename V::Result;
  v.payload;
};

template <class Variant>
const auto& request_of(const Variant& variant) {
  if constexpr (CarriesUnion<Variant>) {
    return variant.payload;
  } else {
    return variant;
  }
}

template <class V>
using PublicMembers = boost::describe::describe_members<V, boost::describe::mod_public>;

// What an envelope's variant carries: its one member, or itself (a variant
// without members, like the reply "reported").
template <class V>
struct CarriedBy {
  using type = V;
};
template <class V>
requires(boost::mp11::mp_size<PublicMembers<V>>::value == 1) struct CarriedBy<V> {
  using type = std::remove_cvref_t<decltype(std::declval<V&>().*boost::mp11::mp_front<PublicMembers<V>>::pointer)>;
};

// False for every request, but only once instantiated: the assertion fires
// for the request that lacks its arm, not for all.
template <class Request>
inline constexpr bool kNoArm = false;

template <class Payload>
struct Carries {
  template <class V>
  using fn = std::is_same<typename CarriedBy<V>::type, Payload>;
};

}  // namespace detail

// `payload` as the tagged union `Envelope`: itself when it is the union or
// one of its variants, else in the one variant that carries it.
template <class Envelope, class Payload>
Envelope wrap(Payload&& payload) {
  using P = std::remove_cvref_t<Payload>;
  using Variants = boost::mp11::mp_rename<api::json::VariantOf<Envelope>, boost::mp11::mp_list>;
  if constexpr (std::is_same_v<P, Envelope>) {
    return std::forward<Payload>(payload);
  } else if constexpr (boost::mp11::mp_contains<Variants, P>::value) {
    return Envelope{std::forward<Payload>(payload)};
  } else {
    using Found = boost::mp11::mp_copy_if_q<Variants, detail::Carries<P>>;
    static_assert(boost::mp11::mp_size<Found>::value == 1,
                  "an arm gives what exactly one variant of its envelope carries, or that variant itself");
    return Envelope{boost::mp11::mp_front<Found>{std::forward<Payload>(payload)}};
  }
}

// One arm's answer as `Result`, or its ApiError.
template <class Result, class Context, class Request>
std::expected<Result, ApiError> run_arm(Context& ctx, const Request& request) {
  if constexpr (requires(Context & c, const Request& r) { run(c, r); }) {
    auto result = run(ctx, request);
    if (!result) return std::unexpected(std::move(result.error()));
    return wrap<Result>(std::move(*result));
  } else {
    static_assert(detail::kNoArm<Request>,
                  "a typed request needs its arm: declare run(Context&, const Request&) beside its area's Context "
                  "(a desk family's in src/desk/<family>/<family>.hpp, which src/desk/handlers.hpp includes; the "
                  "control centre's in its folder under src/control/, which src/control/arms.hpp includes)");
    return std::unexpected(ApiError{});
  }
}

// The envelope (an answer or a reply) of one variant of a request, or its ApiError.
template <class Envelope, class Context, class Variant>
std::expected<Envelope, ApiError> serve(Context& ctx, const Variant& variant) {
  const auto& request = detail::request_of(variant);
  using Request = std::remove_cvref_t<decltype(request)>;
  if constexpr (detail::CarriesUnion<Variant> && !requires(Context & c, const Request& r) { run(c, r); }) {
    using Result = typename Variant::Result;
    auto result = std::visit([&](const auto& arm) { return run_arm<Result>(ctx, arm); },
                             static_cast<const api::json::VariantOf<Request>&>(request));
    if (!result) return std::unexpected(std::move(result.error()));
    return wrap<Envelope>(std::move(*result));
  } else {
    return run_arm<Envelope>(ctx, request);
  }
}

// The envelope of a whole request, whichever variant it is.
template <class Envelope, class Context, class Request>
std::expected<Envelope, ApiError> dispatch(Context& ctx, const Request& request) {
  return std::visit([&](const auto& variant) { return serve<Envelope>(ctx, variant); },
                    static_cast<const api::json::VariantOf<Request>&>(request));
}

}  // namespace zizo::server::edge
