// The registration as the command "register" carries it: every form the
// reader takes and every refusal, with its exact text.

#include "zizo/api/desk/command.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::api::desk {
namespace {

using registration::DiscountAsk;
using registration::DiscountBasis;
using registration::KnownProfile;
using registration::PaymentIntent;
using registration::Registration;
using rules::PaymentMethod;

// A registration with every required member, `extra` members before the
// closing brace.
std::string body(const std::string& extra = "", const std::string& beside = "",
                 const std::string& tests = R"(["fbc"])") {
  // The text in beside lands in the outer object, next to the registration, and extra lands inside
  // it. Both must start with a comma. The tests argument is raw JSON, so a caller can pass "[]" or
  // something malformed.
  return R"({"command":"register")" + beside +
         R"(,"registration":{"first_name":"Ada","middle_name":"","surname":"Obi","age":"34","sex":"Female",)"
         R"("phone":"08031234567","email":"","address":"","referred_by":"","referring_facility":"","tests":)" +
         tests + R"(,"intent":"full","tenders":[],"consent_service":false,"consent_marketing":false)" + extra + "}}";
}

// The value that body() describes when called without arguments. Members not set here rely on the
// defaults of Registration, such as the intent Full and both consents false.
Registration base() {
  Registration r;
  r.first_name = "Ada";
  r.surname = "Obi";
  r.age = "34";
  r.sex = "Female";
  r.phone = "08031234567";
  r.tests = {"fbc"};
  return r;
}

// Reduces the result to the registration or the refusal text, so that tests can compare either
// directly. std::get throws if the text held some command other than register, so callers pass
// register bodies.
std::expected<Registration, std::string> read(const std::string& text) {
  auto command = read_command(text);
  if (!command) return std::unexpected(command.error().what());
  return std::get<command::Register>(static_cast<const command::Variants&>(*command)).registration;
}

// Mixes the forms a member may take: a null doctor_id counts as absent, an unknown extra is
// ignored, and tenders come both as arrays and as objects with their members in either order.
TEST(RegistrationReader, ReadsEveryMember) {
  auto r =
      read(R"({"command":"register","registration":{"first_name":"Ada","middle_name":"","surname":"Obi","age":"34",)"
           R"("sex":"Female","phone":"08031234567","email":"","address":"","profile":{"id":12},"doctor_id":null,)"
           R"("facility_id":"f1","referred_by":"","referring_facility":"","tests":["fbc"],)"
           R"("discount":{"basis":"percentage","note":"","value":1000,"approver_id":"a1"},"intent":"full",)"
           R"("tenders":[["cash",5000],{"method":null,"amount":-200},{"amount":1500,"method":"pos"}],)"
           R"("wallet_id":"w1","linked_wallet_id":null,"consent_service":true,"consent_marketing":false,)"
           R"("extra":[1,{"x":2}]}})");
  ASSERT_TRUE(r) << r.error();
  auto expected = base();
  expected.profile = KnownProfile{12, std::nullopt, std::nullopt};
  expected.facility_id = "f1";
  // The third member is absent because the body has no reason, while the note is present and
  // empty. The two must not be confused.
  expected.discount = DiscountAsk{DiscountBasis::Percentage, 1000, std::nullopt, "", "a1"};
  // A null method is kept as no method, and the negative amount passes, since the reader does not
  // judge amounts.
  expected.tenders = {{PaymentMethod::Cash, 5000}, {std::nullopt, -200}, {PaymentMethod::Pos, 1500}};
  expected.wallet_id = "w1";
  expected.consent_service = true;
  EXPECT_EQ(*r, expected);
}

// The array form gives all 21 members by position, with null for the optional ones. For instance,
// the 18th and 19th are wallet_id and linked_wallet_id, so "w9" lands in the latter. An intent
// written as {"credit":null} is an object whose one member names the variant.
TEST(RegistrationReader, ReadsTheArrayFormsAndTheOneMemberEnum) {
  auto r = read(R"(["register",["Ada","","Obi","34","Female","08031234567","","",null,null,null,"","",)"
                R"(["fbc"],null,{"credit":null},[],null,"w9",false,true]])");
  ASSERT_TRUE(r) << r.error();
  auto expected = base();
  expected.intent = PaymentIntent::Credit;
  expected.linked_wallet_id = "w9";
  expected.consent_marketing = true;
  EXPECT_EQ(*r, expected);
  auto empty = read(body("", "", "[]"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->tests.empty()) << "the handler, not the reader, refuses a visit without tests";
}

// Many bodies are far from complete and still give one precise text, because a bad value is
// refused when it is met and missing members are looked for only at the end. So {"age":34} fails
// on the type and {"tests":[]} on first_name. A second age is refused as a duplicate before its
// own wrong type counts. The amount 15e2 is reported as 1500.0, since an exponent makes the number
// floating point.
TEST(RegistrationReader, RefusesWithTheFixedTexts) {
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {body("", R"(,"extra":1)"), "unknown field `extra`, expected `registration`"},
      {body(R"(,"age":34)"), "duplicate field `age`"},
      {R"({"command":"register","registration":{"age":34}})", "invalid type: integer `34`, expected a string"},
      {body(R"(,"tests":["fbc"])"), "duplicate field `tests`"},
      {R"({"command":"register","registration":{"tests":[]}})", "missing field `first_name`"},
      {R"({"command":"register","registration":{"middle_name":null}})", "invalid type: null, expected a string"},
      {R"({"command":"register","registration":{"intent":"Full"}})",
       "unknown variant `Full`, expected one of `full`, `part`, `credit`"},
      {R"({"command":"register","registration":{"intent":"half"}})",
       "unknown variant `half`, expected one of `full`, `part`, `credit`"},
      {R"({"command":"register","registration":{"discount":{"basis":"fixed","note":""}}})",
       "unknown variant `fixed`, expected `percentage` or `flat`"},
      {R"({"command":"register","registration":{"tenders":[{"method":"cash","amount":1500.0}]}})",
       "invalid type: floating point `1500.0`, expected i64"},
      {R"({"command":"register","registration":{"tenders":[{"method":"cash","amount":15e2}]}})",
       "invalid type: floating point `1500.0`, expected i64"},
      {R"({"command":"register","registration":{"tenders":[{"method":"cash","amount":9223372036854775808}]}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"command":"register","registration":{"tenders":[{"method":"cheque","amount":1}]}})",
       "unknown variant `cheque`, expected one of `cash`, `pos`, `transfer`, `wallet`"},
      {R"({"command":"register","registration":{"tenders":[["cash"]]}})",
       "invalid length 1, expected struct Tender with 2 elements"},
      {R"({"command":"register","registration":{"profile":{"uuid":"u"}}})", "missing field `id`"},
      {R"({"command":"register","registration":{"consent_service":"yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"command":"register","registration":["Ada"]})",
       "invalid length 1, expected struct Registration with 21 elements"},
      {R"({"command":"register","registration":{"discount":["flat"]}})",
       "invalid length 1, expected struct DiscountAsk with 5 elements"},
      {R"({"command":"register","registration":{"profile":[]}})",
       "invalid length 0, expected struct KnownProfile with 3 elements"},
      {R"(["register"])", "invalid length 0, expected struct variant Command::Register with 1 element"},
      {R"({"command":"register"})", "missing field `registration`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.body);
    // Ends the test at a body that was wrongly accepted, because there would be no error to
    // compare below.
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.message) << c.body;
  }
}

// Starts from a value instead of a text, so it catches a member the writer drops or names
// differently from the reader. The discount has a reason but no approver, the reverse of the
// earlier test.
TEST(RegistrationReader, WhatItWritesReadsBack) {
  auto r = base();
  r.discount = DiscountAsk{DiscountBasis::Flat, 50000, "goodwill", "note", std::nullopt};
  r.tenders = {{PaymentMethod::Transfer, 20000}};
  // Takes a copy of the registration, which leaves r intact for the comparison at the end.
  command::Register command{r};
  auto again = read(command_json(Command{command}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, r);
}

}  // namespace
}  // namespace zizo::api::desk
