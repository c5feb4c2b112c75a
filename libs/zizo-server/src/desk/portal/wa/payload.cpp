/*
 * Flattens a webhook delivery into a list of messages, in the order they stand in it. The walk
 * goes from entry to changes to value to messages, and a part that is missing or of the wrong type
 * is skipped at its own level, so one odd entry does not lose the others. The small lookup helpers
 * give null instead of failing, which is what lets the walk go on.
 */
#include "payload.hpp"

#include "zizo/api/unicode.hpp"

#include <initializer_list>
#include <string_view>

namespace zizo::server::desk::portal::wa {
namespace {

using api::json::Array;
using api::json::Value;

// The value at the end of a path of object members, if every step is there.
const Value* at(const Value& from, std::initializer_list<std::string_view> path) {
  const Value* here = &from;
  for (auto key : path) {
    // Checked before each lookup, so a path that runs into a text or an array ends in null.
    if (!here->get_if<api::json::Object>()) return nullptr;
    here = here->find(key);
    if (!here) return nullptr;
  }
  return here;
}

const std::string* text_at(const Value& from, std::initializer_list<std::string_view> path) {
  const Value* found = at(from, path);
  return found ? found->get_if<std::string>() : nullptr;
}

const Array* array_at(const Value& from, std::string_view key) {
  const Value* found = at(from, {key});
  return found ? found->get_if<Array>() : nullptr;
}

// Where the text lies depends on the message's type: a typed text, a tapped button's label or the
// title of a chosen reply. Another type, such as "image", gives an empty string.
std::string message_text(const Value& message) {
  const std::string* type = text_at(message, {"type"});
  const std::string* text = nullptr;
  if (!type) return {};
  if (*type == "text") {
    text = text_at(message, {"text", "body"});
  } else if (*type == "button") {
    text = text_at(message, {"button", "text"});
  } else if (*type == "interactive") {
    text = text_at(message, {"interactive", "button_reply", "title"});
    if (!text) text = text_at(message, {"interactive", "list_reply", "title"});
  }
  if (!text) return {};
  // Cut by characters through the unicode helper, so a long message is shortened here once for all
  // later steps.
  return std::string(api::unicode::first_chars(*text, kTextChars));
}

}  // namespace

std::vector<InboundMessage> inbound_messages(const Value& delivery) {
  std::vector<InboundMessage> found;
  const Array* entries = array_at(delivery, "entry");
  if (!entries) return found;
  for (const Value& entry : *entries) {
    const Array* changes = array_at(entry, "changes");
    if (!changes) continue;
    for (const Value& change : *changes) {
      const Value* value = at(change, {"value"});
      if (!value) continue;
      const std::string* number = text_at(*value, {"metadata", "phone_number_id"});
      // Without the receiving number's id nobody could tell whom the messages were for, so the
      // whole change is passed over.
      if (!number || number->empty()) continue;
      const Array* messages = array_at(*value, "messages");
      if (!messages) continue;
      for (const Value& message : *messages) {
        const std::string* from = text_at(message, {"from"});
        if (!from || from->empty()) continue;
        std::optional<std::string> button;
        // Only a button reply has its id kept; a list reply gives its title as text and no button.
        if (const std::string* id = text_at(message, {"interactive", "button_reply", "id"})) button = *id;
        // A message with no readable text is still reported, with an empty one, as long as its
        // sender is known.
        found.push_back({*number, *from, message_text(message), std::move(button)});
      }
    }
  }
  return found;
}

}  // namespace zizo::server::desk::portal::wa
