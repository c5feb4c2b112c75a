// The pure pieces of the platform WhatsApp number's webhook: the delivery's
// signature, the walk that picks its messages, the sign-in code in a message,
// the buttons of the question and the message bodies sent back.

#include "../../src/desk/portal/wa/hook.hpp"
#include "../../src/desk/portal/wa/payload.hpp"
#include "../../src/desk/portal/wa/sign_in_code.hpp"
#include "../../src/desk/portal/wa/signature.hpp"

#include "upper_case.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/testing/hub_signature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zizo::server::desk::portal::wa {
namespace {

// Runs tables of inputs through the webhook's functions, with no server or database involved. The
// cases follow a delivery's path: its signature is verified over the raw body, its JSON is walked
// into messages, and a message's text or button id is read for a sign-in code or an answer. The
// last test pins the JSON sent back, whose button ids have the form that the button test reads.
// The small builders wrap message fragments in the envelope of a delivery, so that each case shows
// just the part that matters.
constexpr std::string_view kWebhookBody = R"({"object":"whatsapp_business_account","entry":[]})";

// The hex digits of the platform's signature.
std::string hmac_hex(std::string_view key, std::string_view body) {
  // Drops the seven characters of "sha256=", so that the cases can put a right, wrong or missing
  // prefix in front of the digits themselves.
  return testing::hub_signature(key, body).substr(7);
}

TEST(WhatsAppSignature, OnlyTheHmacOfTheRawBytesUnderTheSecretPasses) {
  const std::string good = "sha256=" + hmac_hex("app-secret", kWebhookBody);
  // A row that gives just a name and a header uses the right secret and body and is expected to
  // fail; a passing row has to say so.
  struct Case {
    std::string name;
    std::optional<std::string> header;
    std::string secret = "app-secret";
    std::string body{kWebhookBody};
    bool passes = false;
  };
  // SHA-256 gives 32 bytes, or 64 hex digits, so the cut and extended headers carry 63, 62 and 66
  // digits. Case is free in the digits but not in the prefix. One added space, or the same JSON
  // spaced differently, must fail because the signature covers bytes and not meaning. An empty
  // secret is refused even when the signature was made with it, so an unset secret cannot let
  // deliveries through.
  const std::vector<Case> cases{
      {"the right signature", good, "app-secret", std::string(kWebhookBody), true},
      {"upper-case hex digits", "sha256=" + test_support::upper_case(hmac_hex("app-secret", kWebhookBody)),
       "app-secret", std::string(kWebhookBody), true},
      {"no header", std::nullopt},
      {"an empty header", ""},
      {"the prefix alone", "sha256="},
      {"the prefix in capitals", "SHA256=" + hmac_hex("app-secret", kWebhookBody)},
      {"a space after the prefix", "sha256= " + hmac_hex("app-secret", kWebhookBody)},
      {"an odd number of digits", good.substr(0, good.size() - 1)},
      {"31 bytes", good.substr(0, good.size() - 2)},
      {"33 bytes", good + "00"},
      {"a digit that is not hex", good.substr(0, good.size() - 1) + "g"},
      {"a byte outside visible ASCII", good + "\x01"},
      {"another secret's signature", "sha256=" + hmac_hex("other-secret", kWebhookBody)},
      {"the body changed by one byte", good, "app-secret", std::string(kWebhookBody) + " "},
      {"the same body re-encoded", good, "app-secret", R"({"object": "whatsapp_business_account", "entry": []})"},
      {"no secret", good, ""},
      {"an empty secret's own signature", "sha256=" + hmac_hex("", kWebhookBody), ""},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    // Leaves the header out altogether for nullopt, which is a different case from a header that
    // is present and empty.
    if (c.header) headers.add("X-Hub-Signature-256", *c.header);
    EXPECT_EQ(verify_hub_signature(c.secret, headers, c.body), c.passes) << c.name;
  }
}

// The parse result is used without a check, so each body in the table has to be valid JSON, even
// where its shape is wrong for a delivery.
std::vector<InboundMessage> walk(std::string_view text) { return inbound_messages(api::json::parse(text).value()); }

// Both arguments are pasted in unescaped: messages must already be the text of a JSON array, and
// number must need no escaping.
std::string change(std::string_view messages, std::string_view number = "pnid-1") {
  return R"({"field":"messages","value":{"metadata":{"phone_number_id":")" + std::string(number) + R"("},"messages":)" +
         std::string(messages) + "}}";
}

// Puts all changes into one entry. The comma is added only once something has been joined, so two
// changes become "a,b" with no comma at either end.
std::string delivery(const std::vector<std::string>& changes) {
  std::string joined;
  for (const auto& c : changes) joined += (joined.empty() ? "" : ",") + c;
  return R"({"object":"whatsapp_business_account","entry":[{"id":"1","changes":[)" + joined + "]}]}";
}

// The expected values are the receiving number's id, the sender, the text and the button id. The
// message's type decides where the text is looked for, so a body without a type yields empty text.
// A message with a sender but no usable text is still kept. Only a reply button passes on its id;
// a list row's id is dropped. An unexpected shape gives fewer messages, not an error.
TEST(WhatsAppPayload, PicksEveryMessageWithASenderAndPassesOverTheRest) {
  const std::string five_thousand(5000, 'x');
  struct Case {
    std::string name;
    std::string body;
    std::vector<InboundMessage> messages;
  };
  const std::vector<Case> cases{
      {"an empty object", "{}", {}},
      {"an empty array", "[]", {}},
      {"entry is not an array", R"({"entry":{}})", {}},
      {"status updates only",
       delivery({R"({"value":{"metadata":{"phone_number_id":"pnid-1"},"statuses":[{"id":"w1","status":"read"}]}})"}),
       {}},
      {"a text",
       delivery({change(R"([{"from":"2348031234567","type":"text","text":{"body":"Sign me in to Ostrel: ABC234"}}])")}),
       {{"pnid-1", "2348031234567", "Sign me in to Ostrel: ABC234", std::nullopt}}},
      {"a template button",
       delivery({change(R"([{"from":"1","type":"button","button":{"text":"Stop"}}])")}),
       {{"pnid-1", "1", "Stop", std::nullopt}}},
      {"a reply button",
       delivery({change(
           R"([{"from":"1","type":"interactive","interactive":{"button_reply":{"id":"portal_login_no:x","title":"No"}}}])")}),
       {{"pnid-1", "1", "No", "portal_login_no:x"}}},
      {"a list reply",
       delivery(
           {change(R"([{"from":"1","type":"interactive","interactive":{"list_reply":{"id":"r","title":"Row"}}}])")}),
       {{"pnid-1", "1", "Row", std::nullopt}}},
      {"a button id that is not text",
       delivery(
           {change(R"([{"from":"1","type":"interactive","interactive":{"button_reply":{"id":5,"title":"Five"}}}])")}),
       {{"pnid-1", "1", "Five", std::nullopt}}},
      {"an image has no text",
       delivery({change(R"([{"from":"1","type":"image","image":{"id":"m"}}])")}),
       {{"pnid-1", "1", "", std::nullopt}}},
      {"no type", delivery({change(R"([{"from":"1","text":{"body":"hi"}}])")}), {{"pnid-1", "1", "", std::nullopt}}},
      {"a body that is not text",
       delivery({change(R"([{"from":"1","type":"text","text":{"body":5}}])")}),
       {{"pnid-1", "1", "", std::nullopt}}},
      {"an empty sender is skipped",
       delivery({change(
           R"([{"from":"","type":"text","text":{"body":"a"}},{"from":"2","type":"text","text":{"body":"b"}}])")}),
       {{"pnid-1", "2", "b", std::nullopt}}},
      {"a change without a number is skipped whole",
       delivery({R"({"value":{"metadata":{},"messages":[{"from":"1","type":"text","text":{"body":"a"}}]}})",
                 change(R"([{"from":"2","type":"text","text":{"body":"b"}}])", "pnid-2")}),
       {{"pnid-2", "2", "b", std::nullopt}}},
      {"an empty number is skipped", delivery({change(R"([{"from":"1"}])", "")}), {}},
      {"messages of several changes in order",
       delivery(
           {change(
                R"([{"from":"1","type":"text","text":{"body":"a"}},{"from":"2","type":"text","text":{"body":"b"}}])"),
            change(R"([{"from":"3","type":"text","text":{"body":"c"}}])", "pnid-9")}),
       {{"pnid-1", "1", "a", std::nullopt}, {"pnid-1", "2", "b", std::nullopt}, {"pnid-9", "3", "c", std::nullopt}}},
      {"a long text is cut to 4000 characters",
       delivery({change(R"([{"from":"1","type":"text","text":{"body":")" + five_thousand + R"("}}])")}),
       {{"pnid-1", "1", std::string(4000, 'x'), std::nullopt}}},
      {"characters, not bytes",
       delivery({change(R"([{"from":"1","type":"text","text":{"body":")" +
                        [] {
                          std::string text;
                          // Each of these characters takes two bytes in UTF-8, so the text has
                          // 4001 characters in 8002 bytes. A cut at 4000 bytes would keep just
                          // 2000 of them.
                          for (int i = 0; i < 4001; ++i) text += "\u00e9";
                          return text;
                        }() +
                        R"("}}])")}),
       {{"pnid-1", "1",
         [] {
           std::string text;
           // One character fewer than the input: the limit itself is still allowed.
           for (int i = 0; i < 4000; ++i) text += "\u00e9";
           return text;
         }(),
         std::nullopt}}},
  };
  // Whole lists are compared, so the order of the messages counts as well as their content.
  for (const auto& c : cases) EXPECT_EQ(walk(c.body), c.messages) << c.name;
}

TEST(WhatsAppSignInCode, TheFirstCodeShapedWordOfAMessageThatAsksToSignIn) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Sign me in to Ostrel: ABC234", "ABC234"},
      {"sign me in to ostrel: abc234", "ABC234"},
      {"SIGN ME IN: ABC234", "ABC234"},
      {"S i g n  m e\tin ABC234", "ABC234"},
      {"sign\u00a0me\u2003in ABC234", "ABC234"},
      {"ABC234", std::nullopt},
      {"Ostrel: ABC23", std::nullopt},
      {"Ostrel: ABC230", std::nullopt},
      {"Ostrel: ABC2341", std::nullopt},
      {"Ostrel: ABI234", std::nullopt},
      {"Thanks! Sign me in to Ostrel: ABC234", "THANKS"},
      {"Ostrel-ABC234", "ABC234"},
      {"Ostrel:\u00e9ABC234\u00e9", "ABC234"},
      {"Ostrel", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(find_sign_in_code(text), code) << text;
}

// Recognition has two steps. After an exact, case-sensitive prefix, 36 characters made of hex
// digits and hyphens mark the id as a sign-in reply; only a proper uuid among those also yields a
// login id, in lower case. So 36 times "a" is a Yes without a login, while 35 characters or a "g"
// make it no sign-in reply at all.
TEST(WhatsAppSignInButton, OnlyTheQuestionsTwoButtonsAreSignInReplies) {
  constexpr std::string_view kId = "0190f0c2-7e4b-7000-8000-0000000000a1";
  struct Case {
    std::string id;
    std::optional<SignInButton> button;
  };
  // A nullopt login here still means that the button was recognised, unlike a Case whose button is
  // nullopt.
  auto yes = [](std::optional<std::string> login) { return SignInButton{SignInAnswer::Yes, std::move(login)}; };
  auto no = [](std::optional<std::string> login) { return SignInButton{SignInAnswer::No, std::move(login)}; };
  const std::vector<Case> cases{
      {yes_button_id(kId), yes(std::string(kId))},
      {no_button_id(kId), no(std::string(kId))},
      {"portal_login_yes:0190F0C2-7E4B-7000-8000-0000000000A1", yes(std::string(kId))},
      {"portal_login_yes:" + std::string(36, 'a'), yes(std::nullopt)},
      {"portal_login_yes:--------------------------------0000", yes(std::nullopt)},
      {"portal_login_yes:0190f0c27e4b70008000000000000a1", std::nullopt},
      {"portal_login_yes:0190f0c2-7e4b-7000-8000-0000000000a", std::nullopt},
      {"portal_login_yes:0190f0c2-7e4b-7000-8000-0000000000g1", std::nullopt},
      {"portal_login_yes:", std::nullopt},
      {"portal_login_maybe:" + std::string(kId), std::nullopt},
      {"PORTAL_LOGIN_YES:" + std::string(kId), std::nullopt},
      {"booking_confirm:1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = sign_in_button(c.id);
    // Stops the test on a mismatch, because the lines below read c.button and may do so only when
    // both sides hold a value.
    ASSERT_EQ(found.has_value(), c.button.has_value()) << c.id;
    if (!found) continue;
    EXPECT_EQ(found->answer, c.button->answer) << c.id;
    EXPECT_EQ(found->login_id, c.button->login_id) << c.id;
  }
  // The prefix "portal_login_yes:" has 17 characters and the uuid 36, which makes 53; the one for
  // No is a character shorter.
  EXPECT_EQ(yes_button_id(kId).size(), 53u);
  EXPECT_EQ(no_button_id(kId).size(), 52u);
}

// The strings are compared exactly, so a change in the order of members or in the wording fails
// here even where the JSON would mean the same.
TEST(WhatsAppMessages, TheQuestionAndTheClosingTextsAsTheGraphApiTakesThem) {
  // The \n\n sits in a raw string, so it is the JSON escape, a backslash and an n, and not real
  // line breaks. Both button ids carry the login id, which is how a later tap can be matched to
  // this sign-in.
  EXPECT_EQ(
      question_message("2348031234567", "0190f0c2-7e4b-7000-8000-0000000000a1", "Chrome on Android"),
      R"({"messaging_product":"whatsapp","recipient_type":"individual","to":"2348031234567","type":"interactive",)"
      R"("interactive":{"type":"button","body":{"text":"Someone is signing in to Ostrel to see your results, on )"
      R"(Chrome on Android. Is this you?\n\nIf someone sent you this code or asked you to send it, tap No."},)"
      R"("action":{"buttons":[{"type":"reply","reply":{"id":"portal_login_yes:0190f0c2-7e4b-7000-8000-0000000000a1",)"
      R"("title":"Yes, it is me"}},{"type":"reply","reply":{"id":"portal_login_no:)"
      R"(0190f0c2-7e4b-7000-8000-0000000000a1","title":"No"}}]}}})");
  // The closing texts are of type text and have no buttons or login id, so they leave nothing to
  // answer.
  EXPECT_EQ(
      closing_message("2348031234567", SignInAnswer::Yes),
      R"({"messaging_product":"whatsapp","recipient_type":"individual","to":"2348031234567","type":"text",)"
      R"("text":{"preview_url":false,"body":"You're signed in. Go back to the Ostrel page to see your results."}})");
  EXPECT_EQ(
      closing_message("447700900123", SignInAnswer::No),
      R"({"messaging_product":"whatsapp","recipient_type":"individual","to":"447700900123","type":"text",)"
      R"("text":{"preview_url":false,"body":"Nobody was signed in. If someone sent you that code, do not share it )"
      R"(again."}})");
}

}  // namespace
}  // namespace zizo::server::desk::portal::wa
