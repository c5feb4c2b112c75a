// Messages to the Graph API, against a fake on loopback that answers as each
// case scripts it: what is sent, what counts as accepted, and what is logged
// (never the token, the address or the body).

#include "../../src/desk/portal/wa/graph.hpp"

#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zizo::server::desk::portal::wa {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::ScopedEnv;

// The recipient's number inside this body is searched for in the log later on, so the two must be
// changed together.
constexpr std::string_view kMessage = R"({"messaging_product":"whatsapp","to":"2348031234567","type":"text"})";
// Spelled out again in the expected authorization header, and looked for in the log as a secret.
constexpr std::string_view kToken = "graph-token-9";
const GraphConfig kConfig{"pnid-7", std::string(kToken)};

// Values are trimmed before use, and one that is empty or blank counts as unset. Either setting
// missing gives no configuration at all, not a half-filled one.
TEST(GraphConfigTest, BothSettingsOrNothing) {
  struct Case {
    std::optional<std::string> number;
    std::optional<std::string> token;
    bool configured;
  };
  const std::vector<Case> cases{
      {" pnid-7\n", "\ttok ", true},
      {"pnid-7", std::nullopt, false},
      {"pnid-7", "  ", false},
      {std::nullopt, "tok", false},
      {"", "tok", false},
  };
  for (const auto& c : cases) {
    ScopedEnv number("OSTREL_WA_PHONE_NUMBER_ID", c.number);
    ScopedEnv token("OSTREL_WA_TOKEN", c.token);
    auto config = graph_config();
    ASSERT_EQ(config.has_value(), c.configured) << c.number.value_or("<unset>") << "/" << c.token.value_or("<unset>");
    // A refused case has no value to look at; going on would dereference an empty optional.
    if (!config) continue;
    EXPECT_EQ(config->phone_number_id, "pnid-7");
    EXPECT_EQ(config->token, "tok");
  }
}

// With no version set the path uses v23.0; a set version is trimmed and takes its place.
TEST(GraphSenderTest, PostsTheBodyAsItIsWithTheTokenToTheVersionedPath) {
  testing::HttpFake graph("POST", "/v23.0/pnid-7/messages", 200, "{}");
  // The base ends in a slash here and has none in the next test; both must lead to the same path,
  // without a doubled slash.
  ScopedEnv base("OSTREL_GRAPH_BASE_URL", graph.url("/"));
  ScopedEnv version("WHATSAPP_GRAPH_VERSION", std::nullopt);
  testing::LogCapture log;
  EXPECT_TRUE(GraphSender(2s).send(kConfig, std::string(kMessage)));
  ASSERT_EQ(graph.requests().size(), 1u);
  const auto sent = graph.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v23.0/pnid-7/messages");
  EXPECT_EQ(sent.header("authorization"), "Bearer graph-token-9");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.body, kMessage);
  // An accepted message leaves no trace in the log.
  EXPECT_EQ(log.text(), "");

  // The fake answers for the v23.0 path, so this send fails, but the request is still recorded and
  // its target shows the version used.
  ScopedEnv other("WHATSAPP_GRAPH_VERSION", " v24.0\n");
  EXPECT_FALSE(GraphSender(2s).send(kConfig, std::string(kMessage))) << "the fake has no such path: 404";
  ASSERT_EQ(graph.requests().size(), 2u);
  EXPECT_EQ(graph.requests()[1].target, "/v24.0/pnid-7/messages");
}

// Two kinds of failure are told apart in the log: an answer outside the 2xx range, redirects
// included, is a refusal, while a closed connection or a timeout means no answer was had.
TEST(GraphSenderTest, OnlyATwoHundredIsAcceptedAndEveryFailureIsLoggedWithoutSecrets) {
  testing::HttpFake graph("POST", "/v23.0/pnid-7/messages", 200, "{}");
  ScopedEnv base("OSTREL_GRAPH_BASE_URL", graph.url(""));
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool accepted;
    // Compared as a prefix, because the text after "could not be reached: " is the transport's own
    // and varies.
    std::string logged;
  };
  const std::vector<Case> cases{
      {"200", {.status = 200}, true, ""},
      {"201", {.status = 201}, true, ""},
      {"299", {.status = 299}, true, ""},
      {"400",
       {.status = 400},
       false,
       "error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta refused a message\n"},
      {"401",
       {.status = 401},
       false,
       "error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta refused a message\n"},
      {"500",
       {.status = 500},
       false,
       "error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta refused a message\n"},
      {"a redirect is not followed",
       {.status = 302},
       false,
       "error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta refused a message\n"},
      {"a closed connection",
       {.close = true},
       false,
       "error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta could not be reached: "},
      // Last: the fake takes no other request while it waits. Far apart on any
      // machine: the limit (200 ms), the bound on a send, the answer.
      {"an answer past the limit",
       {.status = 200, .delay = 4s},
       false,
       "error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta could not be reached: "},
  };
  for (const auto& c : cases) {
    graph.script({c.answer});
    // A fresh capture for each case, so the line count below covers one send.
    testing::LogCapture log;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(GraphSender(200ms).send(kConfig, std::string(kMessage)), c.accepted) << c.name;
    // The slow answer comes after 4 s, so finishing within 3 s shows that the sender gave up at
    // its own limit instead of waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    EXPECT_TRUE(log.text().starts_with(c.logged)) << c.name << ": " << log.text();
    // An empty prefix matches any log, so this count is what proves that a success logs nothing; a
    // failure must log exactly one line.
    EXPECT_EQ(log.count("\n"), c.logged.empty() ? 0 : 1) << c.name;
    // Covers the token, the phone number id that is part of the address, and the recipient from
    // the body.
    for (auto secret : {kToken, std::string_view("pnid-7"), std::string_view("2348031234567")})
      EXPECT_FALSE(log.has(secret)) << c.name << ": " << log.text();
  }

  // Nothing is expected to listen on port 1, so the connection itself fails, with no fake
  // involved.
  ScopedEnv nowhere("OSTREL_GRAPH_BASE_URL", "http://127.0.0.1:1");
  testing::LogCapture log;
  EXPECT_FALSE(GraphSender(200ms).send(kConfig, std::string(kMessage)));
  EXPECT_TRUE(log.has("error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta could not be reached: "))
      << log.text();
}

}  // namespace
}  // namespace zizo::server::desk::portal::wa
