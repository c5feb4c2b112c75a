/*
 * Answers a channel client's frames and keeps its joined topics in line with what its token
 * allows. `handle` picks the action by event; joins and new tokens look up the caller's rights and
 * pass them through `adopt`, which ends the topics they no longer cover. `topics_` mirrors what
 * the hub holds for this socket, so both must change together, followed by `held_changed`. Answers
 * go out through the queue, never straight to the socket.
 */
#include "channel_session.hpp"

#include <algorithm>

namespace zizo::server::realtime::detail {
namespace {

namespace json = api::json;

const json::Value kEmpty{json::Object{}};

json::Value member_or_null(const json::Value& object, std::string_view name) {
  const auto* member = object.find(name);
  return member ? *member : json::Value();
}

std::string text_or_empty(const json::Value& value) {
  const auto* text = value.get_if<std::string>();
  return text ? *text : std::string();
}

// A short array reads as if its missing tail were null, so an incomplete frame is still parsed.
json::Value element_or_null(const json::Array& items, std::size_t i) {
  return i < items.size() ? items[i] : json::Value();
}

// The payload's `access_token` when the payload is an object and it is a string.
const std::string* token_in(const json::Value& payload) {
  if (!payload.get_if<json::Object>()) return nullptr;
  const auto* token = payload.find("access_token");
  return token ? token->get_if<std::string>() : nullptr;
}

// What the client is told when its rights end, in the words the stock
// realtime server uses for an expired token.
std::string lapse_message(const Refused& refused) {
  switch (refused.why) {
    case Refusal::Expired:
      return "Token has expired " + std::to_string(refused.expired_for) + " seconds ago";
    case Refusal::HelpEnded:
      return std::string(kHelpEnded);
    case Refusal::Invalid:
      break;
  }
  return std::string(kInvalidToken);
}

std::string too_many_sockets(std::size_t most) {
  return "Too many realtime sockets for one user: at most " + std::to_string(most);
}

}  // namespace

// The array form is ordered join_ref, ref, topic, event, payload. Missing members become null or
// an empty string; only text that is not JSON, or is neither array nor object, gives no frame.
std::optional<ClientFrame> read_client_frame(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  if (const auto* items = value->get_if<json::Array>())
    return ClientFrame{element_or_null(*items, 0), element_or_null(*items, 1),
                       text_or_empty(element_or_null(*items, 2)), text_or_empty(element_or_null(*items, 3)),
                       element_or_null(*items, 4)};
  if (value->get_if<json::Object>())
    return ClientFrame{member_or_null(*value, "join_ref"), member_or_null(*value, "ref"),
                       text_or_empty(member_or_null(*value, "topic")), text_or_empty(member_or_null(*value, "event")),
                       member_or_null(*value, "payload")};
  return std::nullopt;
}

ChannelSession::ChannelSession(std::shared_ptr<const AppState> state, std::shared_ptr<FrameQueue> queue,
                               std::shared_ptr<Recheck> recheck, std::uint64_t socket_id, std::string token,
                               std::function<void(bool)> idle)
    : state_(std::move(state)),
      queue_(std::move(queue)),
      recheck_(std::move(recheck)),
      socket_id_(socket_id),
      token_(std::move(token)),
      idle_(std::move(idle)) {
  // Needs the other members in place. A new session holds nothing and has nothing unread, so a set
  // `idle` callback is already called with true here.
  held_changed();
}

// Gives back the user's socket count however the session ends; the hub's record of the channel is
// removed separately by `channel_session`.
ChannelSession::~ChannelSession() { release(); }

void ChannelSession::reply(const ClientFrame& frame, std::string_view status, json::Value response) {
  queue_->push(phx_reply(frame.join_ref, frame.ref, frame.topic, status, response));
}

// The version goes up only for a token that differs, so whoever awaited a lookup can tell whether
// its answer is still about the current token.
bool ChannelSession::take_token(const json::Value& payload) {
  const auto* token = token_in(payload);
  if (!token || *token == token_) return false;
  token_ = *token;
  ++token_version_;
  return true;
}

// The same holder is counted once however often rights are renewed. For a new holder the new place
// is taken before the old one is released; if that fails the old one is still held, and `adopt`
// releases it through `lapse`.
bool ChannelSession::hold(const CallerClinic& rights) {
  auto holder = socket_holder(rights);
  if (holder == holder_) return true;
  if (!state_->realtime.hold_socket(holder, state_->config.realtime.sockets_per_user)) return false;
  release();
  holder_ = std::move(holder);
  return true;
}

void ChannelSession::release() {
  if (holder_) state_->realtime.release_socket(*holder_);
  // Clearing the holder makes a second call do nothing, as when the destructor follows a lapse.
  holder_.reset();
}

void ChannelSession::end_topic(std::map<std::string, Topic>::iterator topic, std::string_view message) {
  const auto& [name, joined] = *topic;
  state_->realtime.drop_topic(socket_id_, name);
  queue_->push(frame_text(joined.join_ref, json::Value(), name, "system", ended_payload(name, message)));
  queue_->push(frame_text(joined.join_ref, joined.join_ref, name, "phx_close", kEmpty));
  // `name` and `joined` refer into this entry, so erasing it must come after both frames are
  // built. The iterator is invalid from here on.
  topics_.erase(topic);
}

// Leaves the session with no rights, no counted place and no topics, but the socket stays open: a
// later join looks its token up again.
void ChannelSession::lapse(std::string_view message) {
  rights_.reset();
  release();
  while (!topics_.empty()) end_topic(topics_.begin(), message);
  held_changed();
}

// Returns a reason only when the socket ends up with no rights at all. Topics ended because the
// new rights are narrower do not count as a refusal, so a join can still go ahead.
std::optional<std::string> ChannelSession::adopt(Checked checked) {
  std::optional<std::string> refused;
  if (!checked) {
    // The join's reply gets the general wording, while topics already joined are told the precise
    // cause, such as how long ago the token expired.
    refused = kInvalidToken;
    lapse(lapse_message(checked.error()));
  } else if (!hold(*checked)) {
    refused = too_many_sockets(state_->config.realtime.sockets_per_user);
    lapse(*refused);
  } else {
    rights_ = std::move(*checked);
    // Another caller's token may not cover what the last one joined.
    Joiner joiner{.service_role = rights_->caller.role == "service_role", .clinic = rights_->clinic};
    for (auto topic = topics_.begin(); topic != topics_.end();) {
      const auto& filters = topic->second.filters;
      // One filter the new rights do not cover ends the whole topic, since a topic is joined and
      // closed as a unit.
      auto refused = std::find_if(filters.begin(), filters.end(),
                                  [&](const auto& filter) { return refusal(joiner, filter).has_value(); });
      if (refused == filters.end()) {
        ++topic;
        continue;
      }
      // Taken before `end_topic` erases the entry; erasing from a map leaves its other iterators
      // valid.
      auto next = std::next(topic);
      end_topic(topic, *refusal(joiner, *refused));
      topic = next;
    }
    held_changed();
  }
  // Reached on every outcome, so the rights watch also hears of rights that were lost.
  recheck_->rights_changed();
  return refused;
}

// Must follow any change to `topics_` or `rights_`. The hub is given a clinic to watch only when
// the rights rest on help. Filters are counted, not topics, so a socket whose topics have no
// filters still counts as holding nothing.
void ChannelSession::held_changed() {
  state_->realtime.watch_help(socket_id_, recheck_,
                              rights_ && rights_->help ? rights_->clinic : std::optional<std::string>());
  std::size_t held = 0;
  for (const auto& [name, topic] : topics_) held += topic.filters.size();
  holds_nothing_ = held == 0;
  tell_idle();
}

void ChannelSession::heard(bool unread) {
  unread_ = unread;
  tell_idle();
}

// Calls back only when the answer flips, so repeated calls are cheap and the server never hears
// the same state twice.
void ChannelSession::tell_idle() {
  const bool idle = holds_nothing_ && !unread_;
  if (!idle_ || idle == told_idle_) return;
  told_idle_ = idle;
  idle_(idle);
}

// Reaching a limit is allowed for changes, going past it is not. Joining a topic again adds none:
// with a limit of 10 and 10 topics held, a rejoin passes and an eleventh name is refused.
std::optional<std::string> ChannelSession::over_limit(const ClientFrame& frame) const {
  const auto& limits = state_->config.realtime;
  if (changes_asked(frame.payload) > limits.changes_per_join)
    return "Too many changes in one join: at most " + std::to_string(limits.changes_per_join);
  if (!topics_.contains(frame.topic) && topics_.size() >= limits.topics_per_socket)
    return "Too many topics on one socket: at most " + std::to_string(limits.topics_per_socket);
  return std::nullopt;
}

// Limits are tested first, before any database work. The rights are then looked up afresh even
// when the token is unchanged, and a new token stays in force for the whole socket even if this
// join fails.
asio::awaitable<void> ChannelSession::join(const ClientFrame& frame) {
  if (auto over = over_limit(frame)) {
    reply(frame, "error", json::Object{{"reason", *over}});
    co_return;
  }
  take_token(frame.payload);
  if (auto refused = adopt(co_await caller_clinic(*state_, token_))) {
    reply(frame, "error", json::Object{{"reason", *refused}});
    co_return;
  }
  // `adopt` gave no reason, so `rights_` is set and can be read.
  Joiner joiner{.service_role = rights_->caller.role == "service_role", .clinic = rights_->clinic};
  auto joined = plan_join(state_->realtime, joiner, frame.topic, frame.join_ref, frame.payload);
  if (!joined) {
    reply(frame, "error", json::Object{{"reason", joined.error()}});
    co_return;
  }
  Topic topic{.join_ref = frame.join_ref, .filters = {}};
  // The filters are copied before the subscriptions move to the hub, because `adopt` tests them
  // again whenever the rights change.
  for (const auto& subscription : joined->subscriptions) topic.filters.push_back(subscription.filter);
  state_->realtime.set_topic(socket_id_, frame.topic, std::move(joined->subscriptions));
  // A rejoin replaces the earlier entry, and with it the `join_ref` that later closing frames
  // carry.
  topics_.insert_or_assign(frame.topic, std::move(topic));
  // Never reset, so a socket that joined once and then left is past the join deadline for good.
  joined_any_ = true;
  held_changed();
  reply(frame, "ok", std::move(joined->response));
  queue_->push(frame_text(frame.join_ref, json::Value(), frame.topic, "system", subscribed_payload(frame.topic)));
}

asio::awaitable<void> ChannelSession::access_token(const ClientFrame& frame) {
  // The same token again (a client sends it on each of its channels) was looked at already.
  if (!take_token(frame.payload)) co_return;
  // The answer is adopted only if the token is still the one that was looked up when the wait
  // ends.
  const auto version = token_version_;
  auto checked = co_await caller_clinic(*state_, token_);
  if (version == token_version_) adopt(std::move(checked));
}

// The reader awaits each call before reading on, so frames are handled strictly in order.
// Unreadable text gets no answer, and an unknown event is answered "ok" only if it carries a
// `ref`.
asio::awaitable<void> ChannelSession::handle(std::string_view text) {
  auto frame = read_client_frame(text);
  if (!frame) co_return;
  if (frame->event == "phx_join") {
    co_await join(*frame);
  } else if (frame->event == "phx_leave") {
    // Leaving a topic that was never joined changes nothing and is still answered "ok".
    state_->realtime.drop_topic(socket_id_, frame->topic);
    topics_.erase(frame->topic);
    held_changed();
    reply(*frame, "ok", kEmpty);
  } else if (frame->event == "heartbeat") {
    reply(*frame, "ok", kEmpty);
  } else if (frame->event == "access_token") {
    co_await access_token(*frame);
  } else if (!frame->ref.is_null()) {
    reply(*frame, "ok", kEmpty);
  }
}

}  // namespace zizo::server::realtime::detail
