#pragma once
// Requests the desk reads but has no handler for yet. Such a request is
// answered by the shared fallback: Internal without a detail, logged
// "desk: {variant} is not served yet". A family request still untyped
// (api::desk::Untyped) is one of them without being listed; any other request
// waiting for its handler is listed below, and leaves the list in the commit
// that brings its handler.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/families.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/server/api_error.hpp"

#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

#include <string_view>
#include <type_traits>

namespace zizo::server::desk {

using NotServedYet = boost::mp11::mp_list<>;

template <class Request>
inline constexpr bool kServed =
    !std::is_same_v<Request, api::desk::Untyped> && !boost::mp11::mp_contains<NotServedYet, Request>::value;

ApiError not_served(std::string_view variant);

}  // namespace zizo::server::desk
