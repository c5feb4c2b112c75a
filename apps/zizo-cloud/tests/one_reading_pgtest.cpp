// One reading of every JSON text, on the real zizo-cloud: a text naming a
// member twice is refused on every road that reads one, before anything of
// it is written, so that no check can read one of the values and the
// database store the other; and a pushed number reaches the database to the
// digit, given as a number or as a string.

#include "clinic_rows_fixture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zizo::cloud::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A change as change_with gives it, `member` named once more at the end of
// its row with the JSON `json` (jsonb writes the row before the table).
std::string named_again(const std::string& change, const std::string& member, const std::string& json) {
  const auto end = change.rfind("}, \"table\"");
  return change.substr(0, end) + ", \"" + member + "\": " + json + change.substr(end);
}

std::string reply_of(const http::Response& reply) { return std::to_string(reply.status) + " " + reply.body; }

// A's row naming A and then B as its clinic: a new visit, A's visit, A's lab
// member made an administrator. Each is refused whole and nothing of it is
// stored; the same rows naming their clinic once land.
TEST_F(ClinicRows, APushedRowNamingItsClinicTwiceIsRefusedAndWritesNothing) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  const auto lab = value(
      "with u as (insert into auth.users (id, email) values (gen_random_uuid(), 'lab@a.ng') returning id)"
      " insert into public.profiles (id, organization_id, role, email, full_name) select id, '" +
      a.ws.organization_id + "', 'lab', 'lab@a.ng', 'Lab' from u returning id::text");
  const auto fresh = reserved(a.ws) + 1;
  struct Case {
    std::string_view what;
    std::string once;    // the change naming its clinic once
    std::string stored;  // SQL: what the refused change must leave as it is
  };
  const Case cases[] = {
      {"a new visit",
       change_with(
           a, "public.patients", "id = 1001",
           fmt::format("|| jsonb_build_object('id', {0}, 'uuid', gen_random_uuid(), 'slip_number', 'S-{0}')", fresh)),
       fmt::format("select count(*) from public.patients where id = {}", fresh)},
      {"the clinic's visit", change_with(a, "public.patients", "id = 1001", "|| jsonb_build_object('phone', '0809')"),
       "select organization_id || ' ' || phone from public.patients where id = 1001"},
      {"a lab member made an administrator",
       change_with(a, "public.profiles", "id = '" + lab + "'", "|| jsonb_build_object('role', 'admin')"),
       "select organization_id || ' ' || role from public.profiles where id = '" + lab + "'"},
  };
  const std::string ours = "\"" + a.ws.organization_id + "\"";
  const std::string theirs = "\"" + b.ws.organization_id + "\"";
  for (const auto& c : cases) {
    const auto before = value(c.stored);
    for (const auto& again : {theirs, ours}) {
      auto reply = push_one(a.ws, named_again(c.once, "organization_id", again));
      EXPECT_EQ(reply,
                "422 Failed to deserialize the JSON body into the target type: duplicate field `organization_id`")
          << c.what;
      EXPECT_EQ(value(c.stored), before) << c.what;
    }
  }
  EXPECT_EQ(count("public.profiles where organization_id = '" + b.ws.organization_id + "' and role = 'admin'"), "1");
  for (const auto& c : cases) EXPECT_THAT(push_one(a.ws, c.once), StartsWith("200 ")) << c.what;
}

// A desk command, a gateway write, a function call and a sign-in whose text
// names a member twice, which their readers took in passing (skipped as
// unknown, or kept for the database to read): each refused in its road's
// words, naming the member, and nothing of it written.
TEST_F(ClinicRows, EveryRoadRefusesATextNamingAMemberTwice) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  auto reports = count("public.zizo_support_reports");
  // A member the desk's report skips, given twice.
  auto desk = cloud_->send(json_post(
      "/api/v1/command", R"({"command":"report","report":{"message":"It broke","extra":1,"extra":2}})", admin_token_));
  EXPECT_EQ(reply_of(desk), R"(500 {"code":"Internal","detail":"duplicate field `extra`"})");
  EXPECT_EQ(count("public.zizo_support_reports"), reports);

  auto gateway = [&](const std::string& target, const std::string& body) {
    auto request = testing::make("POST", target, body);
    request.headers.set("content-type", "application/json");
    request.headers.set("authorization", "Bearer " + admin_token_);
    return reply_of(cloud_->send(std::move(request)));
  };
  EXPECT_THAT(gateway("/rest/v1/referring_facilities", R"({"id":"6f2f0a4e-54f4-4a43-9d1e-3b8e0a1c2d3e",)"
                                                       R"("name":"Twice","organization_id":")" +
                                                           a.ws.organization_id + R"(","organization_id":")" +
                                                           b.ws.organization_id + R"("})"),
              AllOf(StartsWith("400 "), HasSubstr("PGRST100"), HasSubstr("duplicate field `organization_id`")));
  EXPECT_EQ(count("public.referring_facilities where name = 'Twice'"), "0");
  EXPECT_THAT(gateway("/rest/v1/rpc/get_my_org_id", R"({"x":1,"x":2})"),
              AllOf(StartsWith("400 "), HasSubstr("duplicate field `x`")));

  auto sign_in =
      cloud_->send(json_post("/auth/v1/token?grant_type=password",
                             R"({"email":"nobody@x.ng","password":"long-enough","email":"admin@other.ng"})"));
  EXPECT_EQ(reply_of(sign_in), "422 Failed to deserialize the JSON body into the target type: duplicate field `email`");
}

// A pushed amount beyond what a double holds to the kobo is stored as it was
// written, given as a JSON number or as a string; a string meets every rule
// the number meets (half a kobo is refused either way, the row as it was).
TEST_F(ClinicRows, PushedNumbersReachTheDatabaseToTheDigit) {
  auto a = planted(paired("Front desk"), 1001);
  const auto price =
      "select price::text from public.test_prices where organization_id = '" + a.ws.organization_id + "'";
  const struct {
    std::string json;
    std::string stored;
  } cases[] = {
      {"90071992547409.93", "90071992547409.93"},
      {R"("5000")", "5000"},
      {R"("90071992547409.93")", "90071992547409.93"},
      {"5000", "5000"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(push_one(a.ws, change_of(a, "public.test_prices", "price", "", "'" + c.json + "'::jsonb")),
                StartsWith("200 "))
        << c.json;
    EXPECT_EQ(value(price), c.stored) << c.json;
  }
  for (const std::string half : {"0.005", R"("0.005")"}) {
    EXPECT_THAT(push_one(a.ws, change_of(a, "public.test_prices", "price", "", "'" + half + "'::jsonb")),
                StartsWith("422 "))
        << half;
    EXPECT_EQ(value(price), "5000") << half;
  }
}

}  // namespace
}  // namespace zizo::cloud::test
