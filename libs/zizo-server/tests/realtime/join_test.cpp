// Which subscriptions a channel join may hold, by who joins.

#include "zizo/server/realtime/join.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include "clinic_id.hpp"

#include <gtest/gtest.h>

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

using test_support::kClinic;

// The elements are pasted unescaped between the array's brackets, so several may be given,
// separated by commas. They must form valid JSON, since the parse result is dereferenced
// unchecked.
json::Value payload_of(std::string_view elements) {
  return *json::parse(R"({"config":{"postgres_changes":[)" + std::string(elements) + "]}}");
}

std::string text(const json::Value& value) {
  json::Writer writer;
  writer.value(value);
  return writer.take();
}

// The three kinds of caller the rules tell apart: a user with a clinic, a user without one, and
// the service role, which needs no clinic.
const Joiner kClinicUser{.service_role = false, .clinic = std::string(kClinic)};
const Joiner kNoClinicUser{.service_role = false, .clinic = std::nullopt};
const Joiner kService{.service_role = true, .clinic = std::nullopt};

struct JoinCase {
  const Joiner* joiner;
  std::string elements;
  std::string failure;  // empty: accepted
};

TEST(PlanJoin, AClinicsUserWatchesOnlyItsClinicAndTheServiceRoleOnlyById) {
  const std::string c(kClinic);
  // For a user, a missing filter, a non-string one and one on another column all count as not
  // naming their clinic. The clinic is compared as text, so the same UUID in capitals is refused.
  // The form of a filter is judged first: gt and a bare column name get their own messages, even
  // with the right column. The service role may leave the filter out, but one it gives must be on
  // id.
  const JoinCase cases[] = {
      {&kClinicUser, R"({"table":"patients","filter":"organization_id=eq.)" + c + R"("})", ""},
      {&kClinicUser, R"({"table":"organizations","filter":"id=eq.)" + c + R"("})", ""},
      {&kClinicUser, R"({"table":"patients"})", std::string(kNotOwnClinic)},
      {&kClinicUser, R"({"table":"patients","filter":7})", std::string(kNotOwnClinic)},
      {&kClinicUser, R"({"table":"patients","filter":"organization_id=eq.0190F0C2-7E4B-7000-8000-0000000000C1"})",
       std::string(kNotOwnClinic)},
      {&kClinicUser, R"({"table":"patients","filter":"organization_id=eq.another"})", std::string(kNotOwnClinic)},
      {&kClinicUser, R"({"table":"patients","filter":"name=eq.)" + c + R"("})", std::string(kNotOwnClinic)},
      {&kClinicUser, R"({"table":"patients","filter":"organization_id=gt.)" + c + R"("})",
       "only eq filters are supported"},
      {&kClinicUser, R"({"table":"patients","filter":"organization_id"})", "bad filter"},
      {&kNoClinicUser, R"({"table":"patients","filter":"organization_id=eq.)" + c + R"("})",
       std::string(kNotOwnClinic)},
      {&kNoClinicUser, R"({"table":"patients"})", std::string(kNotOwnClinic)},
      {&kService, R"({"table":"patients"})", ""},
      {&kService, R"({"table":"patients","filter":"id=eq.b=c"})", ""},
      {&kService, R"({"table":"patients","filter":"name=eq.Ada"})", std::string(kOnlyIdFilters)},
      {&kService, R"x({"table":"patients","filter":"id=in.(1,2)"})x", "only eq filters are supported"},
  };
  for (const auto& c : cases) {
    RealtimeHub hub;
    auto joined = plan_join(hub, *c.joiner, "realtime:c", "1", payload_of(c.elements));
    if (c.failure.empty())
      EXPECT_TRUE(joined) << c.elements << ": " << joined.error();
    else
      EXPECT_EQ(joined ? std::string("accepted") : joined.error(), c.failure) << c.elements;
  }
}

TEST(PlanJoin, TheReplyListsEachAcceptedElementAndTheSubscriptionsKeepTheJoin) {
  RealtimeHub hub;
  // Uses up id 1, so the subscriptions below must be numbered 2, 3 and 4. This shows that their
  // ids come from the hub's counter and do not restart with each join.
  hub.take_id();
  auto joined = plan_join(hub, kService, "realtime:c", 7,
                          payload_of(R"({"event":"INSERT","schema":"public","table":"patients","filter":"id=eq.b=c"},)"
                                     R"({"table":"visits","schema":3},5)"));
  ASSERT_TRUE(joined) << joined.error();
  // Absent members are filled in: event "*", schema "public", filter null. A schema of 3 is echoed
  // as sent, and the element 5, which is no object, is still accepted with an empty table name.
  EXPECT_EQ(
      text(joined->response),
      R"({"postgres_changes":[{"event":"INSERT","filter":"id=eq.b=c","id":2,"schema":"public","table":"patients"},)"
      R"({"event":"*","filter":null,"id":3,"schema":3,"table":"visits"},)"
      R"({"event":"*","filter":null,"id":4,"schema":"public","table":""}]})");
  ASSERT_EQ(joined->subscriptions.size(), 3u);
  const auto& first = joined->subscriptions[0];
  EXPECT_EQ(first.topic, "realtime:c");
  // The reference stays the number 7 and is not turned into a string, so event frames can echo it
  // as the client sent it.
  EXPECT_EQ(first.join_ref, json::Value(7));
  ASSERT_TRUE(first.filter);
  EXPECT_EQ(first.filter->column, "id");
  // Only the first "=" and the "eq." after it are syntax; the later "=" belongs to the value.
  EXPECT_EQ(first.filter->value, "b=c");
}

TEST(PlanJoin, OneRefusedElementFailsTheWholeJoinAndAnEmptyListIsAccepted) {
  RealtimeHub hub;
  const std::string c(kClinic);
  auto allowed = R"({"table":"patients","filter":"organization_id=eq.)" + c + R"("})";
  // Two acceptable elements come before the refused one, so the refusal must discard what was
  // already accepted instead of returning a shorter list.
  auto refused =
      plan_join(hub, kClinicUser, "t", "1", payload_of(allowed + "," + allowed + R"(,{"table":"patients"})"));
  EXPECT_FALSE(refused);
  // A payload without a config, or one that is not even an object, counts as asking for no
  // subscriptions. It is accepted for a clinic's user too, because there is no element to check.
  for (const char* payload : {R"({"config":{"postgres_changes":[]}})", R"({})", R"("x")"}) {
    auto empty = plan_join(hub, kClinicUser, "t", "1", *json::parse(payload));
    ASSERT_TRUE(empty) << payload;
    EXPECT_TRUE(empty->subscriptions.empty());
    EXPECT_EQ(text(empty->response), R"({"postgres_changes":[]})");
  }
}

}  // namespace
}  // namespace zizo::server::realtime
