/*
 * Builds the text of socket frames as a five-item JSON array: join_ref, ref, topic, event,
 * payload. A reply is such a frame with its status and response as payload, and object_form()
 * turns a finished array text into an object with named members.
 */
#include "zizo/server/realtime/frames.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

}  // namespace

std::string frame_text(const json::Value& join_ref, const json::Value& ref, std::string_view topic,
                       std::string_view event, const json::Value& payload) {
  json::Writer writer;
  writer.begin_array();
  writer.value(join_ref);
  writer.value(ref);
  writer.string(topic);
  writer.string(event);
  writer.value(payload);
  writer.end_array();
  return writer.take();
}

std::string phx_reply(const json::Value& join_ref, const json::Value& ref, std::string_view topic,
                      std::string_view status, const json::Value& response) {
  json::Object payload{{"response", response}, {"status", std::string(status)}};
  return frame_text(join_ref, ref, topic, "phx_reply", json::Value(std::move(payload)));
}

// ["1","2","t","e",{}] becomes an object with join_ref "1", ref "2", topic "t", event "e" and
// payload {}. Text that does not parse, or is no array, comes back unchanged. Missing items turn
// into null, but a missing or non-text topic or event into an empty string.
std::string object_form(const std::string& array_text) {
  auto parsed = json::parse(array_text);
  if (!parsed) return array_text;
  auto* items = parsed->get_if<json::Array>();
  if (!items) return array_text;
  auto at = [&](std::size_t i) { return i < items->size() ? (*items)[i] : json::Value(); };
  auto text_at = [&](std::size_t i) {
    const auto* text = i < items->size() ? (*items)[i].get_if<std::string>() : nullptr;
    return json::Value(text ? *text : std::string());
  };
  json::Object frame{
      {"event", text_at(3)}, {"join_ref", at(0)}, {"payload", at(4)}, {"ref", at(1)}, {"topic", text_at(2)}};
  json::Writer writer;
  writer.value(json::Value(std::move(frame)));
  return writer.take();
}

}  // namespace zizo::server::realtime
