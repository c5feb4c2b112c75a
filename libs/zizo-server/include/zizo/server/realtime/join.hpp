#pragma once
// What a channel join asks for, checked against who asks: the subscriptions
// to store and the reply's entries, or the one reason the whole join fails.

#include "zizo/api/json/value.hpp"
#include "zizo/server/realtime/hub.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::realtime {

inline constexpr std::string_view kNotOwnClinic = "Unauthorized: a subscription must be filtered to your own clinic";
inline constexpr std::string_view kOnlyIdFilters = "only filters on id or organization_id are supported";

// Whose join it is: a clinic's user, a user with no clinic, or the service role.
struct Joiner {
  bool service_role = false;
  std::optional<std::string> clinic;
};

struct Joined {
  std::vector<Subscription> subscriptions;
  api::json::Value response;  // {"postgres_changes":[...]}
};

// Ids of accepted elements come from `hub`; a failed join stores nothing.
std::expected<Joined, std::string> plan_join(RealtimeHub& hub, const Joiner& joiner, std::string_view topic,
                                             const api::json::Value& join_ref, const api::json::Value& payload);

// The payload of the "system" frame that follows a successful join.
api::json::Value subscribed_payload(std::string_view topic);

}  // namespace zizo::server::realtime
