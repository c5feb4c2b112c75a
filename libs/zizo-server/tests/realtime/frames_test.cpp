// The frames the channel protocol writes, and their object form.

#include "zizo/server/realtime/frames.hpp"
#include "zizo/server/realtime/join.hpp"

#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

TEST(Frames, RepliesEchoTheirReferencesAsSentWithSortedMembers) {
  // The references keep their JSON type: the string "1" stays quoted here, while below the number
  // 7 stays a number and an empty Value becomes null. A client can therefore match a reply to
  // exactly what it sent.
  EXPECT_EQ(phx_reply("1", "2", "realtime:c", "ok", json::Object{}),
            R"(["1","2","realtime:c","phx_reply",{"response":{},"status":"ok"}])");
  EXPECT_EQ(phx_reply(7, json::Value(), "t", "error", json::Object{{"reason", "Invalid token"}}),
            R"([7,null,"t","phx_reply",{"response":{"reason":"Invalid token"},"status":"error"}])");
}

TEST(Frames, TheObjectFormCarriesTheSameValuesUnderSortedNames) {
  // Missing trailing elements get defaults: [3,4] yields an empty event and topic and a null
  // payload. A topic or event that is not a string, like 5 and 6, also becomes empty, and a sixth
  // element is ignored. Text that is not a JSON array comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["1",null,"realtime:c","system",{"status":"ok"}])",
       R"({"event":"system","join_ref":"1","payload":{"status":"ok"},"ref":null,"topic":"realtime:c"})"},
      {R"([3,4])", R"({"event":"","join_ref":3,"payload":null,"ref":4,"topic":""})"},
      {R"(["1","2",5,6,{},"extra"])", R"({"event":"","join_ref":"1","payload":{},"ref":"2","topic":""})"},
      {R"({"not":"an array"})", R"({"not":"an array"})"},
      {"not json", "not json"},
  };
  for (const auto& [array, object] : cases) EXPECT_EQ(object_form(array), object) << array;
}

TEST(Frames, TheSubscribedFrameNamesTheChannelWithoutItsPrefixes) {
  // A repeated "realtime:" is stripped as well, so "realtime:realtime:x" becomes "x", but
  // "public:" is part of the name and stays. A topic without the prefix is kept whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"realtime:public:patients", "public:patients"}, {"realtime:realtime:x", "x"}, {"lobby", "lobby"}};
  for (const auto& [topic, channel] : cases) {
    json::Writer writer;
    // The payload is a JSON value rather than text, so it is written out first; the comparison
    // then covers member order too.
    writer.value(subscribed_payload(topic));
    EXPECT_EQ(writer.take(),
              std::string(R"({"channel":")") + std::string(channel) +
                  R"(","extension":"postgres_changes","message":"Subscribed to PostgreSQL","status":"ok"})")
        << topic;
  }
}

}  // namespace
}  // namespace zizo::server::realtime
