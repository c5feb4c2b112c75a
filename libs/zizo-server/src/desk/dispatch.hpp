#pragma once
// Hands a request's variant to its handler, an overload of desk::run (see
// zizo/server/desk/context.hpp), and wraps what the handler gives in the
// envelope's variant that carries it. A family variant hands over its payload,
// any other variant itself. A typed request without a handler does not build.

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

// False for every request, but only once instantiated: the assertion below
// fires for the request that lacks its handler, not for all.
template <class Request>
inline constexpr bool kNoHandler = false;

template <class Payload>
struct Carries {
  template <class V>
  using fn = std::is_same<typename CarriedBy<V>::type, Payload>;
};

}  // namespace detail

template <class Envelope, class Payload>
Envelope wrap(Payload&& payload) {
  using P = std::remove_cvref_t<Payload>;
  using Variants = boost::mp11::mp_rename<api::json::VariantOf<Envelope>, boost::mp11::mp_list>;
  using Found = boost::mp11::mp_copy_if_q<Variants, detail::Carries<P>>;
  static_assert(boost::mp11::mp_size<Found>::value == 1,
                "a handler gives what exactly one variant of its envelope carries");
  using Variant = boost::mp11::mp_front<Found>;
  if constexpr (std::is_same_v<Variant, P>) {
    return Envelope{std::forward<Payload>(payload)};
  } else {
    return Envelope{Variant{std::forward<Payload>(payload)}};
  }
}

// The envelope (Answer or Reply) of one variant of a request, or its ApiError.
template <class Envelope, class Context, class Variant>
std::expected<Envelope, ApiError> serve(Context& ctx, const Variant& variant) {
  const auto& request = detail::request_of(variant);
  using Request = std::remove_cvref_t<decltype(request)>;
  if constexpr (requires(Context & c, const Request& r) { run(c, r); }) {
    auto result = run(ctx, request);
    if (!result) return std::unexpected(std::move(result.error()));
    return wrap<Envelope>(std::move(*result));
  } else {
    static_assert(detail::kNoHandler<Request>,
                  "a typed desk request needs its handler: declare desk::run(Context&, const Request&) in "
                  "src/desk/<family>/ and include it in src/desk/handlers.hpp");
    return std::unexpected(ApiError{});
  }
}

}  // namespace zizo::server::desk
