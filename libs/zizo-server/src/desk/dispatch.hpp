#pragma once
// Hands a request to its arm, an overload of desk::run (see
// zizo/server/desk/context.hpp), and wraps what the arm gives in the variants
// that carry it. A family variant's payload is a tagged union: its variant is
// visited and each alternative goes to its own `run`; a family that answers
// the whole union itself (the portal, with its own transaction) has a `run`
// for the union. Any other variant of the envelope (the core requests) goes
// to its `run` as it is. A typed request without its arm does not build.

#include "zizo/api/desk/families.hpp"
#include "zizo/api/json/traits.hpp"
#include "zizo/server/api_error.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

namespace zizo::server::desk {

namespace detail {

template <class Variant>
const auto& request_of(const Variant& variant) {
  if constexpr (api::desk::kIsFamilyVariant<Variant>) {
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
inline constexpr bool kNoHandler = false;

template <class Payload>
struct Carries {
  template <class V>
  using fn = std::is_same<typename CarriedBy<V>::type, Payload>;
};

// What a family's arms answer together: the family's answer for its query,
// its reply for its command.
template <class Variant>
struct FamilyResult;
template <class F, class Payload>
struct FamilyResult<api::desk::Carried<F, Payload>> {
  using type = std::conditional_t<std::is_same_v<Payload, typename F::Query>, typename F::Answer, typename F::Reply>;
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

// A visitor of several lambdas.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// One arm's answer as `Result`, or its ApiError.
template <class Result, class Context, class Request>
std::expected<Result, ApiError> run_arm(Context& ctx, const Request& request) {
  if constexpr (requires(Context & c, const Request& r) { run(c, r); }) {
    auto result = run(ctx, request);
    if (!result) return std::unexpected(std::move(result.error()));
    return wrap<Result>(std::move(*result));
  } else {
    static_assert(detail::kNoHandler<Request>,
                  "a typed desk request needs its arm: declare desk::run(Context&, const Request&) in "
                  "src/desk/<family>/<family>.hpp, which src/desk/handlers.hpp includes");
    return std::unexpected(ApiError{});
  }
}

// The envelope (Answer or Reply) of one variant of a request, or its ApiError.
template <class Envelope, class Context, class Variant>
std::expected<Envelope, ApiError> serve(Context& ctx, const Variant& variant) {
  const auto& request = detail::request_of(variant);
  using Request = std::remove_cvref_t<decltype(request)>;
  if constexpr (api::desk::kIsFamilyVariant<Variant> && !requires(Context & c, const Request& r) { run(c, r); }) {
    using Result = typename detail::FamilyResult<Variant>::type;
    auto result = std::visit([&](const auto& arm) { return run_arm<Result>(ctx, arm); },
                             static_cast<const api::json::VariantOf<Request>&>(request));
    if (!result) return std::unexpected(std::move(result.error()));
    return wrap<Envelope>(std::move(*result));
  } else {
    return run_arm<Envelope>(ctx, request);
  }
}

}  // namespace zizo::server::desk
