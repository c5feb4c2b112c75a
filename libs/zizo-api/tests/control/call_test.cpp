/*
 * Checks how the text of a control call is read into a typed Call and written back. One table of
 * bodies with their expected calls drives two tests: the first reads each body, the second writes
 * each expected call and reads it again. A second list holds bodies that must be refused. The
 * remaining tests pin the nesting limit and the exact matching of tag and role names. A new kind
 * of call is covered both ways by adding a row to the first table.
 */
#include "zizo/api/control/call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zizo::api::control {
namespace {

// One row of the table: the text as received and the call it must give.
struct Read {
  std::string body;
  Call call;
};

// Wraps a list of calls as a Call of its own, so that a row can hold batches inside batches.
Call batch_of(std::vector<Call> calls) { return call::Batch{std::move(calls)}; }

// Bodies that read, with the call each reads as: both forms, the tag anywhere,
// unknown members skipped (even repeated), optional members absent or null.
const std::vector<Read>& reads() {
  // Reading checks form and not sense: spaces around an email, an id that is no UUID and shares of
  // -5 or 101 are all kept as written. In the array form members go by position and an absent
  // optional one is written as null. The limit is a floating number, so both 12 and 12.5 read. The
  // expected calls are filled in the order of their fields, which can differ from the body: in
  // save_clinic the reason comes last. The table is built once, on first use, and shared by the
  // tests.
  static const std::vector<Read> table = {
      {R"({"call":"me"})", call::Me{}},
      {R"(["me"])", call::Me{}},
      {R"( {"x":1,"call":"me","y":[{}]} )", call::Me{}},
      {"\t\r\n{\"call\":\"me\"}\n", call::Me{}},
      {R"({"org":null,"call":"help_sessions"})", call::HelpSessions{}},
      {R"({"call":"help_sessions"})", call::HelpSessions{}},
      {R"(["help_sessions",null])", call::HelpSessions{}},
      {R"(["help_sessions","o"])", call::HelpSessions{"o"}},
      {R"({"call":"sign_in","email":"  OPS@x ","password":"","extra":1,"other":2})", call::SignIn{"  OPS@x ", ""}},
      {R"(["sign_in","a","b"])", call::SignIn{"a", "b"}},
      {R"({"call":"confirm","code":"123 456"})", call::Confirm{"123 456"}},
      {R"(["set_my_password","old pw","new pw"])", call::SetMyPassword{"old pw", "new pw"}},
      {R"({"call":"open_help","id":"not a uuid"})", call::OpenHelp{"not a uuid"}},
      {R"({"call":"audit"})", call::Audit{}},
      {R"(["audit",null,null,null,null])", call::Audit{}},
      {R"({"call":"audit","before":-1,"staff":"a%"})", call::Audit{std::nullopt, "a%", std::nullopt, -1}},
      {R"({"call":"set_staff_role","id":"i","role":"admin"})", call::SetStaffRole{"i", ControlRole::Admin}},
      {R"(["add_staff","e","n","finance","p"])", call::AddStaff{"e", "n", ControlRole::Finance, "p"}},
      {R"({"call":"set_staff_active","id":"i","active":false})", call::SetStaffActive{"i", false}},
      {R"({"call":"sign_out_everywhere","id":"i","reason":"r"})", call::SignOutEverywhere{"i"}},
      {R"({"call":"save_clinic","org":"o","reason":"ab","form":["n","s","a","p","e",""]})",
       call::SaveClinic{"o", {"n", "s", "a", "p", "e", ""}, "ab"}},
      {R"({"call":"save_clinic","org":"o","reason":"r","form":{"name":"n","slug":"s","address":"a","phone":"p",
          "email":"e","letterhead_line2":""}})",
       call::SaveClinic{"o", {"n", "s", "a", "p", "e", ""}, "r"}},
      {R"({"call":"set_release_policy","paused":true,"share_percent":-5,"notes":"","reason":"r"})",
       call::SetReleasePolicy{true, -5, std::nullopt, "", "r"}},
      {R"({"call":"set_release_policy","paused":false,"share_percent":101,"roll_back":"  ","notes":"n","reason":"r"})",
       call::SetReleasePolicy{false, 101, "  ", "n", "r"}},
      {R"({"call":"save_limit","reason":"r","limit":{"id":"","measure":"disk_gb","label":"l","unit":"u","limit":12,
          "warn_percent":0,"note":""}})",
       call::SaveLimit{{"", "disk_gb", "l", "u", 12.0, 0, ""}, "r"}},
      {R"(["save_limit",["","disk_gb","l","u",12.5,80,"n"],"r"])",
       call::SaveLimit{{"", "disk_gb", "l", "u", 12.5, 80, "n"}, "r"}},
      {R"({"call":"reply_report","id":"i","reply":"r","close":true})", call::ReplyReport{"i", "r", true}},
      {R"({"call":"delete_limit","id":"i","reason":"r","note":"x"})", call::DeleteLimit{"i", "r"}},
      {R"({"call":"batch","calls":[]})", batch_of({})},
      {R"({"call":"batch","calls":[["me"],{"call":"close_report","id":"c"},{"call":"batch","calls":[]}]})",
       batch_of({call::Me{}, call::CloseReport{"c"}, batch_of({})})},
      {R"(["batch",[["set_tester","w",true]]])", batch_of({call::SetTester{"w", true}})},
      {R"({"call":"messaging"})", call::Messaging{}},
  };
  return table;
}

TEST(ControlCall, ReadsBothFormsAndSkipsUnknownMembers) {
  for (const auto& [body, expected] : reads()) {
    auto call = read_call(body);
    // Stops at the first body that does not read, because the next line looks inside the result.
    ASSERT_TRUE(call.has_value()) << body << ": " << call.error().message;
    EXPECT_EQ(*call, expected) << body;
  }
}

// The comparison is between calls and not texts, since the written form need not repeat the
// spacing, the unknown members or the choice of object or array in the body. Starting from the
// expected call also keeps this test apart from how the body was read.
TEST(ControlCall, WrittenCallsReadBackTheSame) {
  for (const auto& [body, expected] : reads()) {
    auto again = read_call(call_json(expected));
    ASSERT_TRUE(again.has_value()) << call_json(expected);
    EXPECT_EQ(*again, expected) << call_json(expected);
  }
}

// Every one of these is refused as a whole; what failed is nobody's business.
TEST(ControlCall, RefusesWhatBreaksTheRules) {
  // The refusals fall into groups. Tags, roles and member names must match exactly: "Org" is
  // skipped as unknown, which leaves the required org missing. Nothing but white space may follow
  // the call. The array form needs every position filled, so ["help_sessions"] fails although the
  // object form may leave org out. Integer members refuse a fraction or exponent even when the
  // value is whole, as in 12.0 or 1e2, and 9223372036854775808 is one more than a signed 64-bit
  // number holds. A bad call inside a batch refuses the whole batch.
  const char* const refused[] = {
      "",
      "   ",
      R"({"call":"Me"})",
      R"({"call":" me"})",
      R"(["me",1])",
      R"({"call":"me"} {})",
      R"({"call":"me"} x)",
      R"({"call":"me","call":"me"})",
      "{}",
      "[]",
      R"("me")",
      "5",
      "true",
      "false",
      "null",
      R"({"call":5})",
      R"({"call":null})",
      R"({"call":"sign_in","email":"e"})",
      R"({"call":"sign_in","email":null,"password":"p"})",
      R"({"call":"sign_in","email":"e","email":"e","password":"p"})",
      // A member skipped as unknown is still read once.
      R"({"x":1,"call":"me","x":[{}]})",
      R"({"call":"me","x":[{"y":1,"y":2}]})",
      R"({"call":"confirm","code":123456})",
      R"(["sign_in","e"])",
      R"(["sign_in","e","p","x"])",
      R"(["help_sessions"])",
      R"({"call":"ask_help","org":"o"})",
      R"({"call":"open_help","id":5})",
      R"(["audit"])",
      R"({"call":"audit","before":12.0})",
      R"({"call":"audit","before":"12"})",
      R"({"call":"audit","before":1e2})",
      R"({"call":"audit","before":9223372036854775808})",
      R"({"call":"set_staff_role","id":"i","role":"Admin"})",
      R"({"call":"set_staff_role","id":"i","role":"admin "})",
      R"({"call":"set_staff_role","id":"i","role":""})",
      R"({"call":"set_staff_role","id":"i","role":{"admin":null}})",
      R"({"call":"add_staff","email":"e","name":"n","role":1,"password":"p"})",
      R"({"call":"add_staff","email":"e","name":"n","role":null,"password":"p"})",
      R"({"call":"set_staff_active","id":"i","active":"false"})",
      R"({"call":"set_staff_active","id":"i","active":0})",
      R"({"call":"clinic","Org":"o"})",
      R"({"call":"save_clinic","org":"o","reason":"r","form":{"name":"n","slug":"s","address":"a","phone":"p",
          "email":"e"}})",
      R"({"call":"save_clinic","org":"o","reason":"r","form":["n","s","a","p","e"]})",
      R"({"call":"save_clinic","org":"o","reason":"r","form":["n","s","a","p","e","l","x"]})",
      R"({"call":"save_clinic","org":"o","reason":"r","form":"n"})",
      R"({"call":"set_release_policy","paused":true,"share_percent":50.0,"notes":"","reason":"r"})",
      R"({"call":"save_limit","reason":"r","limit":{"measure":"disk_gb","label":"l","unit":"u","limit":1,
          "warn_percent":1,"note":""}})",
      R"({"call":"save_limit","reason":"r","limit":{"id":"","measure":"disk_gb","label":"l","unit":"u","limit":"12",
          "warn_percent":1,"note":""}})",
      R"({"call":"save_limit","reason":"r","limit":{"id":"","measure":"disk_gb","label":"l","unit":"u","limit":1,
          "warn_percent":80.5,"note":""}})",
      R"({"call":"save_limit","reason":"r","limit":null})",
      R"({"call":"reports"})",
      R"({"call":"reply_report","id":"i","reply":"r"})",
      R"({"call":"batch"})",
      R"({"call":"batch","calls":{}})",
      R"({"call":"batch","calls":[5]})",
      R"({"call":"batch","calls":["me"]})",
      R"({"call":"batch","calls":[null]})",
      R"({"call":"batch","calls":[{"call":"sign_in"}]})",
  };
  // EXPECT rather than ASSERT, so one run names every body that was wrongly accepted.
  for (const char* body : refused) EXPECT_FALSE(read_call(body).has_value()) << body;
}

// Arrays and objects nest at most 127 deep, batches inside batches included.
TEST(ControlCall, NestsAtMost127Deep) {
  // Depth grows by two with each batch: 63 batches give 2 * 63 + 1 = 127 levels, and 64 give 129.
  // The depth of exactly 128 cannot be built this way and is left to the skipped member below.
  auto nested_batch = [](int batches) {
    // Each batch adds two levels: its object and its calls array; the innermost call adds one.
    std::string body;
    for (int i = 0; i < batches; ++i) body += R"({"call":"batch","calls":[)";
    body += R"({"call":"me"})";
    for (int i = 0; i < batches; ++i) body += "]}";
    return body;
  };
  EXPECT_TRUE(read_call(nested_batch(63)).has_value());   // 127 levels
  EXPECT_FALSE(read_call(nested_batch(64)).has_value());  // 129 levels

  // An unknown member is not kept, yet its brackets count towards the limit: 1 + 126 is 127 and
  // reads, 1 + 127 is 128 and is refused.
  auto skipped = [](int inner) {
    // The call's object is level 1; the skipped member nests `inner` more.
    return R"({"call":"me","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  EXPECT_TRUE(read_call(skipped(126)).has_value());
  EXPECT_FALSE(read_call(skipped(127)).has_value());
}

TEST(ControlCall, TagsAndRolesAreComparedExactly) {
  // The indexes are pinned as plain numbers, so putting a new call ahead of one of these, or
  // changing their order, fails here.
  EXPECT_EQ(call_tag_from_name("sign_in"), 0u);
  EXPECT_EQ(call_tag_from_name("delete_clinic"), 38u);
  EXPECT_EQ(call_tag_from_name("batch"), 36u);
  EXPECT_FALSE(call_tag_from_name("Sign_in"));
  EXPECT_FALSE(call_tag_from_name("me "));
  // The way back, from call to name, depends only on the type of the call, so empty fields will
  // do.
  EXPECT_EQ(call_tag(Call{call::SetMyPassword{}}), "set_my_password");

  EXPECT_EQ(control_role_from_str("owner"), ControlRole::Owner);
  EXPECT_EQ(control_role_from_str("finance"), ControlRole::Finance);
  // Neither case nor surrounding space is forgiven, and an empty text is no role.
  EXPECT_FALSE(control_role_from_str("Owner"));
  EXPECT_FALSE(control_role_from_str(" owner"));
  EXPECT_FALSE(control_role_from_str(""));
  EXPECT_EQ(role_word(ControlRole::Support), "support");
}

}  // namespace
}  // namespace zizo::api::control
