/*
 * Turns the payload of a channel join into subscriptions and the answer that lists them.
 * plan_join() reads the entries under config.postgres_changes, parses each filter, asks refusal()
 * whether the joiner may have it, and takes an id from the hub for it. The same id goes into the
 * answer and the subscription, which is how the client can tell later events apart. The first bad
 * entry fails the whole join. The remaining functions build system payloads for a topic.
 */
#include "zizo/server/realtime/join.hpp"

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

// Stands in for an entry that is not an object, so that its members read as absent and take their
// defaults.
const json::Value kNoMembers{json::Object{}};

// Null when a step on the way is missing or of the wrong type; callers treat that as no changes
// asked for, not as an error.
const json::Array* changes_list(const json::Value& payload) {
  const auto* config = payload.get_if<json::Object>() ? payload.find("config") : nullptr;
  const auto* changes = config && config->get_if<json::Object>() ? config->find("postgres_changes") : nullptr;
  return changes ? changes->get_if<json::Array>() : nullptr;
}

std::string text_member(const json::Value& element, std::string_view name, std::string_view otherwise) {
  const auto* member = element.find(name);
  const auto* text = member ? member->get_if<std::string>() : nullptr;
  return text ? *text : std::string(otherwise);
}

// "column=eq.value": the column before the first "=", the value after "eq.".
std::expected<SubscriptionFilter, std::string> read_filter(std::string_view text) {
  // "id=eq.a=b" gives column "id" and value "a=b", since only the first "=" splits. "id=neq.5" is
  // refused. The column's name is not checked here but in refusal().
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::unexpected("bad filter");
  auto rest = text.substr(equals + 1);
  if (!rest.starts_with("eq.")) return std::unexpected("only eq filters are supported");
  return SubscriptionFilter{std::string(text.substr(0, equals)), std::string(rest.substr(3))};
}

bool on_id_column(const SubscriptionFilter& filter) {
  return filter.column == "organization_id" || filter.column == "id";
}

}  // namespace

// Returns the reason for a refusal, or nothing when the filter is allowed. A joiner with a clinic
// is held to it even with the service role: a filter is required, on one of the two id columns,
// with the clinic's own id as value.
std::optional<std::string_view> refusal(const Joiner& joiner, const std::optional<SubscriptionFilter>& filter) {
  if (joiner.clinic) {
    if (!filter || !on_id_column(*filter) || filter->value != *joiner.clinic) return kNotOwnClinic;
    return std::nullopt;
  }
  // A signed-in user whose clinic is unknown sees nothing rather than everything.
  if (!joiner.service_role) return kNotOwnClinic;
  // The hub's matching knows just these two columns, so another filter would be accepted and then
  // stay silent forever. No filter at all is fine here and means the whole table.
  if (filter && !on_id_column(*filter)) return kOnlyIdFilters;
  return std::nullopt;
}

// Counts entries as they stand, non-objects included, because plan_join() handles each of them as
// a subscription too.
std::size_t changes_asked(const json::Value& payload) {
  const auto* list = changes_list(payload);
  return list ? list->size() : 0;
}

std::expected<Joined, std::string> plan_join(RealtimeHub& hub, const Joiner& joiner, std::string_view topic,
                                             const json::Value& join_ref, const json::Value& payload) {
  Joined joined;
  json::Array entries;
  if (const auto* list = changes_list(payload)) {
    for (const auto& item : *list) {
      const json::Value& element = item.get_if<json::Object>() ? item : kNoMembers;
      std::string event = text_member(element, "event", "*");
      std::string table = text_member(element, "table", "");
      const auto* filter_member = element.find("filter");
      const auto* filter_text = filter_member ? filter_member->get_if<std::string>() : nullptr;
      std::optional<SubscriptionFilter> filter;
      if (filter_text) {
        auto read = read_filter(*filter_text);
        if (!read) return std::unexpected(read.error());
        filter = std::move(*read);
      }
      // Checked before an id is taken. Subscriptions planned for earlier entries are discarded
      // with the local result, so a refused join leaves no partial plan.
      if (auto refused = refusal(joiner, filter)) return std::unexpected(std::string(*refused));

      auto id = hub.take_id();
      const auto* schema = element.find("schema");
      // The answer copies event and table first; the subscription below moves them out. The filter
      // is echoed as the client wrote it, or as null.
      entries.push_back(json::Object{{"event", event},
                                     {"filter", filter_text ? json::Value(*filter_text) : json::Value()},
                                     {"id", id},
                                     {"schema", schema ? *schema : json::Value("public")},
                                     {"table", table}});
      joined.subscriptions.push_back(Subscription{.id = id,
                                                  .topic = std::string(topic),
                                                  .join_ref = join_ref,
                                                  .table = std::move(table),
                                                  .event = std::move(event),
                                                  .filter = std::move(filter)});
    }
  }
  joined.response = json::Object{{"postgres_changes", std::move(entries)}};
  return joined;
}

namespace {

// Strips the prefix, nine characters long, as often as it repeats: "realtime:realtime:a" gives
// "a". The result is a view into the topic and must not outlive its text.
std::string_view channel_of(std::string_view topic) {
  while (topic.starts_with("realtime:")) topic.remove_prefix(9);
  return topic;
}

}  // namespace

json::Value ended_payload(std::string_view topic, std::string_view message) {
  return json::Object{
      {"channel", channel_of(topic)}, {"extension", "system"}, {"message", message}, {"status", "error"}};
}

json::Value subscribed_payload(std::string_view topic) {
  std::string_view channel = channel_of(topic);
  return json::Object{{"channel", channel},
                      {"extension", "postgres_changes"},
                      {"message", "Subscribed to PostgreSQL"},
                      {"status", "ok"}};
}

}  // namespace zizo::server::realtime
