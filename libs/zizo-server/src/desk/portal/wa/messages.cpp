/*
 * Builds the two messages of the WhatsApp sign-in and sends a prepared one. The structs mirror the
 * JSON the Graph API takes: their nesting is its nesting, and their default values are its fixed
 * fields, so the builders fill in only the recipient, the text and the buttons. Sending is
 * separate from building, and takes the body from Outgoing as it stands.
 */
#include "graph.hpp"
#include "hook.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe/class.hpp>

#include <vector>

namespace zizo::server::desk::portal::wa {
namespace {

constexpr std::string_view kHookLog = "zizo_server::desk::portal::wa::hook";

struct ReplyButton {
  std::string id;
  std::string title;
};
// The JSON writer goes by the members listed here, so one added to the struct must be added to
// this list too. The same holds for the other structs below.
BOOST_DESCRIBE_STRUCT(ReplyButton, (), (id, title))

struct Button {
  std::string type = "reply";
  ReplyButton reply;
};
BOOST_DESCRIBE_STRUCT(Button, (), (type, reply))

struct ButtonAction {
  std::vector<Button> buttons;
};
BOOST_DESCRIBE_STRUCT(ButtonAction, (), (buttons))

struct BodyText {
  std::string text;
};
BOOST_DESCRIBE_STRUCT(BodyText, (), (text))

struct Interactive {
  // Has to agree with the action below, which carries reply buttons.
  std::string type = "button";
  BodyText body;
  ButtonAction action;
};
BOOST_DESCRIBE_STRUCT(Interactive, (), (type, body, action))

struct QuestionMessage {
  std::string messaging_product = "whatsapp";
  std::string recipient_type = "individual";
  std::string to;
  std::string type = "interactive";
  Interactive interactive;
};
BOOST_DESCRIBE_STRUCT(QuestionMessage, (), (messaging_product, recipient_type, to, type, interactive))

struct PlainText {
  bool preview_url = false;
  std::string body;
};
BOOST_DESCRIBE_STRUCT(PlainText, (), (preview_url, body))

struct TextMessage {
  std::string messaging_product = "whatsapp";
  std::string recipient_type = "individual";
  std::string to;
  std::string type = "text";
  PlainText text;
};
BOOST_DESCRIBE_STRUCT(TextMessage, (), (messaging_product, recipient_type, to, type, text))

}  // namespace

std::string question_message(std::string_view wa_id, std::string_view login_id, std::string_view device) {
  QuestionMessage message;
  message.to = std::string(wa_id);
  message.interactive.body.text = "Someone is signing in to Ostrel to see your results, on " + std::string(device) +
                                  ". Is this you?\n\nIf someone sent you this code or asked you to send it, tap No.";
  // Both ids are made from the login's id, so the tap that comes back tells which login it answers
  // as well as yes or no.
  message.interactive.action.buttons = {Button{.reply = {yes_button_id(login_id), "Yes, it is me"}},
                                        Button{.reply = {no_button_id(login_id), "No"}}};
  return api::json::to_json(message);
}

std::string closing_message(std::string_view wa_id, SignInAnswer answer) {
  TextMessage message;
  message.to = std::string(wa_id);
  // Any answer other than Yes gets the text that nobody was signed in.
  message.text.body = answer == SignInAnswer::Yes
                          ? "You're signed in. Go back to the Ostrel page to see your results."
                          : "Nobody was signed in. If someone sent you that code, do not share it again.";
  return api::json::to_json(message);
}

// False means either missing settings or a failed send; the caller cannot tell which, but the log
// does.
bool send_outgoing(const AppState& state, const Outgoing& message) {
  auto config = graph_config();
  if (!config) {
    // Names the kind of message and not its body, which holds the patient's number.
    log::warn(kHookLog, "portal WhatsApp: OSTREL_WA_PHONE_NUMBER_ID or OSTREL_WA_TOKEN is not set; the {} was not sent",
              message.what);
    return false;
  }
  return GraphSender(state.config.graph_limit).send(*config, message.body);
}

}  // namespace zizo::server::desk::portal::wa
