#include "channel_session.hpp"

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

json::Value element_or_null(const json::Array& items, std::size_t i) {
  return i < items.size() ? items[i] : json::Value();
}

}  // namespace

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

void ChannelSession::reply(const ClientFrame& frame, std::string_view status, json::Value response) {
  queue_->push(phx_reply(frame.join_ref, frame.ref, frame.topic, status, response));
}

void ChannelSession::take_token(const json::Value& payload) {
  if (!payload.get_if<json::Object>()) return;
  if (const auto* token = payload.find("access_token"))
    if (const auto* text = token->get_if<std::string>()) token_ = *text;
}

asio::awaitable<void> ChannelSession::join(const ClientFrame& frame) {
  take_token(frame.payload);
  auto caller = co_await caller_clinic(*state_, token_);
  if (!caller) {
    reply(frame, "error", json::Object{{"reason", "Invalid token"}});
    co_return;
  }
  Joiner joiner{.service_role = caller->caller.role == "service_role", .clinic = caller->clinic};
  auto joined = plan_join(state_->realtime, joiner, frame.topic, frame.join_ref, frame.payload);
  if (!joined) {
    reply(frame, "error", json::Object{{"reason", joined.error()}});
    co_return;
  }
  state_->realtime.set_topic(socket_id_, frame.topic, std::move(joined->subscriptions));
  reply(frame, "ok", std::move(joined->response));
  queue_->push(frame_text(frame.join_ref, json::Value(), frame.topic, "system", subscribed_payload(frame.topic)));
}

asio::awaitable<void> ChannelSession::handle(std::string_view text) {
  auto frame = read_client_frame(text);
  if (!frame) co_return;
  if (frame->event == "phx_join") {
    co_await join(*frame);
  } else if (frame->event == "phx_leave") {
    state_->realtime.drop_topic(socket_id_, frame->topic);
    reply(*frame, "ok", kEmpty);
  } else if (frame->event == "heartbeat") {
    reply(*frame, "ok", kEmpty);
  } else if (frame->event == "access_token") {
    take_token(frame->payload);
  } else if (!frame->ref.is_null()) {
    reply(*frame, "ok", kEmpty);
  }
}

}  // namespace zizo::server::realtime::detail
