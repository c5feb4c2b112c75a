#pragma once
// What a channel join asks for, checked against who asks: the subscriptions
// to store and the reply's entries, or the one reason the whole join fails.

#include "zizo/api/json/value.hpp"
#include "zizo/server/realtime/hub.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::realtime {

inline constexpr std::string_view kNotOwnClinic = "Unauthorized: a subscription must be filtered to your own clinic";
inline constexpr std::string_view kOnlyIdFilters = "only filters on id or organization_id are supported";
inline constexpr std::string_view kInvalidToken = "Invalid token";
inline constexpr std::string_view kHelpEnded = "Support access to this clinic has ended";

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

// Why `joiner` may not hold a subscription with this filter; none when they may.
std::optional<std::string_view> refusal(const Joiner& joiner, const std::optional<SubscriptionFilter>& filter);

// How many subscriptions a join's payload asks for.
std::size_t changes_asked(const api::json::Value& payload);

// The payload of the "system" frame that follows a successful join.
api::json::Value subscribed_payload(std::string_view topic);
// The payload of the "system" frame that tells why the server ended a channel.
api::json::Value ended_payload(std::string_view topic, std::string_view message);

}  // namespace zizo::server::realtime
