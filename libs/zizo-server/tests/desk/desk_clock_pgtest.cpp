// The server's clock reaches every time a desk area writes: a server whose
// clock is fixed far from the machine's writes that instant into each area's
// rows and audit entries, through the desk's HTTP endpoints as a desk sends
// them. The visit's payment comes before its receipt copy, which needs one.

#include "clinic_rows.hpp"
#include "desk_server.hpp"
#include "records_clinic.hpp"
#include "said.hpp"

#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// The same instant that fixed_clock() builds, spelled the way newest() formats a time: a "T",
// three digits of milliseconds and a "Z". The test compares the two as text, so a change to the
// instant or to the format has to be made in both places.
constexpr std::string_view kFixed = "2031-05-06T07:08:09.123Z";

ServerConfig fixed_clock() {
  using namespace std::chrono;
  // sys_days counts from midnight UTC, so 2031-05-06 plus 7h, 8min, 9s and 123ms is 07:08:09.123
  // UTC whatever the machine's time zone. The odd milliseconds make a time cut to whole seconds
  // show up as a mismatch.
  const system_clock::time_point at = sys_days{year{2031} / 5 / 6} + 7h + 8min + 9s + 123ms;
  ServerConfig config;
  // Captured by copy because the lambda outlives this function's locals. Each call returns the
  // same instant, so time stands still for the server.
  config.clock = [at] { return at; };
  return config;
}

std::string command(std::string_view family, json::Object body) {
  // The family name appears twice: as the value of "command" and as the key that holds the body,
  // so "wallet" gives {"command": "wallet", "wallet": {...}}.
  return json::to_json(
      json::Value(json::Object{{"command", std::string(family)}, {std::string(family), std::move(body)}}));
}

// The newest time of a column as UTC text with milliseconds; $1 is the clinic.
std::string newest(std::string_view table, std::string_view column, std::string_view condition = "true") {
  // fmt fills {0}, {1} and {2} with raw SQL text, so pass only literals written in the test; $1
  // stays for the query to bind. The maximum passes over rows planted at the machine's time as
  // long as that is earlier than 2031. With no matching row it is null.
  return fmt::format(
      "select to_char(max({1}) at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') from public.{0}"
      " where organization_id = $1 and {2}",
      table, column, condition);
}

TEST(DeskClock, EveryAreaWritesTheServersTime) {
  seed_workstation_blocks(DeskDb::shared());
  DeskServer desk{fixed_clock()};
  RecordsClinic c("Clock Clinic");
  auto visit = c.visit({.net = "5000"});
  // The wallet's owner is a second visit, made while the statement is being formatted, so its id
  // exists before the insert runs and the visit under test stays separate.
  auto wallet = c.value(fmt::format(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit, type)"
      " values (gen_random_uuid(), $1, 'Family', {}, 0, 0, 'individual') returning id",
      c.visit()));
  // The insert names no completed_at; the bench case's release is what should fill it.
  auto test = c.value(fmt::format(
      "insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department, status)"
      " values ($1, {}, 'glucose', 'Glucose', 'lab', 'pending') returning id",
      visit));
  // Order matters beyond the payment and its receipt: "people" changes the receptionist's role to
  // lab, so it comes after the cases signed in as reception.
  const struct {
    std::string area;
    std::string body;
    // A reference, not a copy, so the clinic must outlive the table.
    const std::string& user;
    // Only text here; the loop runs it after the command. Where two cases read one table, the
    // category or action condition is needed: the clock never moves, so without it "tariff" could
    // pass on the row "front" wrote.
    std::string written;  // the statement reading the time the command wrote
  } cases[] = {
      {"wallet",
       command("wallet", {{"wallet_command", "deposit"},
                          {"account_id", wallet},
                          {"amount", 250000},
                          {"notes", ""},
                          {"method", "cash"}}),
       c.reception, newest("billing_ledger_transactions", "created_at")},
      {"visit",
       command("visit", {{"visit_command", "settle_balance"},
                         {"visit_id", std::stoll(visit)},
                         {"tenders", json::Array{json::Object{{"method", "cash"}, {"amount", 100000}}}}}),
       c.reception, newest("visit_payments", "received_at")},
      {"desk",
       command("desk",
               {{"desk_command", "record_receipt_print"}, {"visit_id", std::stoll(visit)}, {"reason", nullptr}}),
       c.reception, newest("receipt_prints", "printed_at")},
      {"bench",
       command("bench", {{"bench_command", "release"},
                         {"test_id", test},
                         {"results",
                          json::Array{json::Object{
                              {"parameter", "Glucose"}, {"result", "5.0"}, {"unit", "mmol/L"}, {"range", "3.5-6.0"}}}},
                         {"notes", ""},
                         {"professional", "Dr Ade"},
                         {"acknowledged", true}}),
       c.admin, newest("patient_tests", "completed_at")},
      {"records",
       command("records", {{"records_command", "log_call"},
                           {"call", json::Object{{"visit_id", visit},
                                                 {"outcome", "promised"},
                                                 {"promised_amount", 1050},
                                                 {"promised_on", "2031-05-10"},
                                                 {"note", nullptr}}}}),
       c.reception, newest("debt_contacts", "contacted_at")},
      {"front", command("front", {{"front_command", "record_consent"}, {"phone", "08031234567"}}), c.reception,
       newest("messaging_consents", "recorded_at", "category = 'service'")},
      {"tariff",
       command("tariff", {{"tariff_command", "save_referrer"},
                          {"referrer", json::Object{{"kind", "doctor"},
                                                    {"id", nullptr},
                                                    {"name", "dr ada"},
                                                    {"facility_id", ""},
                                                    {"address", ""},
                                                    {"phone", "08039998888"},
                                                    {"email", ""},
                                                    {"is_active", true},
                                                    {"statement_consent", true}}}}),
       c.admin, newest("messaging_consents", "recorded_at", "category = 'referrer'")},
      {"people", command("people", {{"people_command", "set_role"}, {"staff_id", c.reception}, {"role", "lab"}}),
       c.admin, newest("audit_log", "created_at", "action = 'staff.role_changed'")},
      {"insight",
       command("insight", {{"insight_command", "set_performance_commission"},
                           {"staff_id", c.reception},
                           {"kind", "flat"},
                           {"value", 500}}),
       c.admin, newest("audit_log", "created_at", "action = 'staff.performance_commission_changed'")},
  };
  for (const auto& k : cases) {
    auto answered = desk.command(k.body, desk_token(k.user));
    // A refused command ends the test, since later cases may build on its rows; a wrong time below
    // is reported and the loop goes on.
    ASSERT_EQ(answered.status, 200) << k.area << ": " << answered.body;
    EXPECT_EQ(c.value(k.written), kFixed) << k.area;
  }
}

}  // namespace
}  // namespace zizo::server::desk
