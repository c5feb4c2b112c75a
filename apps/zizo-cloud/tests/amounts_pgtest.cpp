// Every amount a clinic table keeps is one every reader carries, on the real
// zizo-cloud: each column the catalogue lists refuses what no reader can
// carry, and a fraction of a kobo, from a member and from a PC's push, while
// a whole-kobo amount is taken; an amount stored before the rule is shown by
// the desk's pages, not fatal to them.

#include "clinic_rows_fixture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// As a member sends them, and as a PC's push carries them (a SQL jsonb value).
struct Odd {
  std::string json;
  std::string sql;
};
const Odd kOdd[] = {{R"("NaN")", "to_jsonb('NaN'::text)"},
                    {R"("Infinity")", "to_jsonb('Infinity'::text)"},
                    {"1e30", "'1e30'::jsonb"},
                    {"0.005", "'0.005'::jsonb"}};

struct Column {
  std::string table;
  std::string name;
};

class Amounts : public ClinicRows {
 protected:
  // Every column the rules hold, read from the catalogue.
  std::vector<Column> amount_columns() {
    std::vector<Column> columns;
    for (auto line : run("select table_name::text, column_name::text from public.amount_columns()")) {
      std::string table(line.text(0));
      columns.push_back({table.starts_with("public.") ? table : "public." + table, std::string(line.text(1))});
    }
    return columns;
  }

  // A member's PATCH of the row `key` names, answered with the rows it changed.
  http::Response patch(const std::string& table, const std::string& key, const std::string& body) {
    auto request = testing::make("PATCH", "/rest/v1/" + table.substr(table.find('.') + 1) + "?" + key, body);
    request.headers.set("content-type", "application/json");
    request.headers.set("authorization", "Bearer " + admin_token_);
    request.headers.set("prefer", "return=representation");
    return cloud_->send(std::move(request));
  }

  // A member's POST of a new row: the clinic's planted row of `table` under a
  // new key, `column` set to the SQL jsonb value `amount` (a call-log entry,
  // a write-off, a discount: rows a member adds but never edits).
  http::Response post(const Clinic& clinic, const std::string& table, const std::string& column,
                      const std::string& amount) {
    auto body = value(fmt::format(
        "select (to_jsonb(t) || (select jsonb_object_agg(a.attname, gen_random_uuid()) from pg_index i"
        " join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)"
        " where i.indrelid = '{0}'::regclass and i.indisprimary) || jsonb_build_object('{1}', {2}))::text"
        " from {0} t where t.organization_id = '{3}' limit 1",
        table, column, amount, clinic.ws.organization_id));
    auto request = testing::make("POST", "/rest/v1/" + table.substr(table.find('.') + 1), body);
    request.headers.set("content-type", "application/json");
    request.headers.set("authorization", "Bearer " + admin_token_);
    request.headers.set("prefer", "return=representation");
    return cloud_->send(std::move(request));
  }

  // The planted row's primary key as a gateway filter ("id=eq.…&…").
  std::string key_filter(const Clinic& clinic, const std::string& table) {
    auto clinic_column = table == "public.organizations" ? std::string("id") : std::string("organization_id");
    return value(fmt::format(
        "select string_agg(format('%s=eq.%s', a.attname, to_jsonb(t) ->> a.attname::text), '&')"
        " from (select * from {0} t where t.{1} = '{2}' limit 1) t, pg_index i"
        " join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)"
        " where i.indrelid = '{0}'::regclass and i.indisprimary",
        table, clinic_column, clinic.ws.organization_id));
  }

  std::string query(const std::string& body) {
    auto reply = cloud_->send(json_post("/api/v1/query", body, admin_token_));
    return std::to_string(reply.status) + " " + reply.body.substr(0, 300);
  }
  std::string command(const std::string& body) {
    auto reply = cloud_->send(json_post("/api/v1/command", body, admin_token_));
    return std::to_string(reply.status) + " " + reply.body.substr(0, 300);
  }
};

// No column takes NaN, an infinity, 1e30 or half a kobo from a member's
// request or a PC's push, and the row stays as it was; the same column takes
// a whole-kobo amount on each road that may write it. A column added later
// is listed the same way, and carries both rules from the next start.
TEST_F(Amounts, EveryAmountColumnRefusesWhatNoReaderCarriesOnEveryRoad) {
  auto a = planted(paired("Front desk"), 1001);
  auto columns = amount_columns();
  ASSERT_GE(columns.size(), 34u);
  // Both rules stand on every one of them.
  EXPECT_EQ(value("select count(*) from public.amount_columns() m where not exists (select from pg_constraint k"
                  " where k.conrelid = m.table_name and k.conname = public.amount_rule_name(m.table_name,"
                  " m.column_name)) or not exists (select from pg_trigger g where g.tgrelid = m.table_name"
                  " and g.tgname = 'money_in_whole_kobo_every_column' and g.tgenabled = 'A')"),
            "0");

  std::set<std::string> written_by_a_member, pushed;
  for (const auto& column : columns) {
    const std::string what = column.table + "." + column.name;
    auto key = key_filter(a, column.table);
    // Whole kobo is no amount's fault: where a road refuses it, another rule does.
    auto whole = patch(column.table, key, R"({")" + column.name + R"(":12.34})");
    EXPECT_THAT(whole.body, ::testing::Not(HasSubstr("whole kobo"))) << what;
    EXPECT_THAT(whole.body, ::testing::Not(HasSubstr("_is_money"))) << what;
    const bool member_edits = whole.status / 100 == 2 && whole.body != "[]";
    // A clinic's own row: the organizations row is no member's to add.
    auto whole_new = column.table == "public.organizations" ? http::Response{} : post(a, column.table, column.name, "'12.34'::jsonb");
    EXPECT_THAT(whole_new.body, ::testing::Not(HasSubstr("whole kobo"))) << what;
    EXPECT_THAT(whole_new.body, ::testing::Not(HasSubstr("_is_money"))) << what;
    const bool member_adds = whole_new.status == 201;
    if (member_edits || member_adds) written_by_a_member.insert(what);
    auto whole_push = push_one(a.ws, change_of(a, column.table, column.name, "", "'56.78'::jsonb"));
    EXPECT_THAT(whole_push, ::testing::Not(HasSubstr("whole kobo"))) << what;
    EXPECT_THAT(whole_push, ::testing::Not(HasSubstr("_is_money"))) << what;
    if (whole_push.starts_with("200 ")) pushed.insert(what);

    auto before = row_text(a, column.table, "");
    ASSERT_FALSE(before.empty()) << "no row planted for " << what;
    for (const auto& odd : kOdd) {
      auto by_member = patch(column.table, key, R"({")" + column.name + R"(":)" + odd.json + "}");
      if (member_edits) {
        EXPECT_EQ(by_member.status, 400) << what << " = " << odd.json << ": " << by_member.body;
      }
      if (member_adds) {
        auto added = post(a, column.table, column.name, odd.sql);
        EXPECT_EQ(added.status, 400) << what << " = " << odd.json << " added: " << added.body;
      }
      EXPECT_EQ(row_text(a, column.table, ""), before) << what << " = " << odd.json << " by a member";
      auto by_push = push_one(a.ws, change_of(a, column.table, column.name, "", odd.sql));
      EXPECT_THAT(by_push, StartsWith("422 ")) << what << " = " << odd.json;
      EXPECT_EQ(row_text(a, column.table, ""), before) << what << " = " << odd.json << " by a push";
    }
  }
  // The columns the issue was found with, among those a member and a PC write.
  for (std::string what : {"public.debt_contacts.promised_amount", "public.patient_tests.price",
                           "public.test_prices.price", "public.patients.commission_amount"}) {
    EXPECT_TRUE(written_by_a_member.contains(what)) << what;
    EXPECT_TRUE(pushed.contains(what)) << what;
  }
  EXPECT_EQ(value("select count(*) from public.debt_contacts where promised_amount = 56.78"), "1");
}

// An amount stored before the rule that no reader can carry (here NaN, put
// in with the check taken off, as a database from before holds it) is shown
// as nothing: the debtors list, the today view, the performance report, the
// visit's slip and the commission ageing answer 200. The start that brings
// the rule sets every such amount aside, so the check holds for every row
// and a write of the row, or a figure adding it up, no longer meets it.
TEST_F(Amounts, AStoredAmountNoReaderCarriesIsShownThenSetAsideAtTheStart) {
  auto a = planted(paired("Front desk"), 1001);
  const std::string org = a.ws.organization_id;
  struct Planted {
    std::string table, column, where;
  };
  const Planted planted_odd[] = {
      {"public.debt_contacts", "promised_amount", "true"},
      {"public.patient_tests", "price", "true"},
      {"public.patients", "commission_amount", "id = 1001"},
      {"public.patients", "net_amount", "id = 1001"},
      {"public.write_offs", "amount", "amount > 0"},
  };
  run("update public.patients set payment_status = 'unpaid', commission_assigned = true, registered_at = now(),"
      " referred_by = 'Dr Doctor' where id = 1001");
  run("update public.patient_tests set status = 'completed', completed_at = now() where patient_id = 1001");
  run("update public.debt_contacts set promised_on = current_date where organization_id = '" + org + "'");
  // Planted with the tables' checks off, as no road writes it now; they
  // stand again not valid, as over rows stored before them.
  const std::string tables = "array['public.debt_contacts', 'public.patient_tests', 'public.patients',"
                             " 'public.write_offs']::regclass[]";
  auto checks = run("select format('alter table %s add constraint %I %s', conrelid::regclass, conname,"
                    " replace(pg_get_constraintdef(oid), ' NOT VALID', '') || ' not valid'),"
                    " format('alter table %s drop constraint %I', conrelid::regclass, conname)"
                    " from pg_constraint where contype = 'c' and conrelid = any(" + tables + ")");
  for (auto line : checks) run(std::string(line.text(1)));
  for (const auto& p : planted_odd)
    run(fmt::format("update {} set {} = 'NaN' where organization_id = '{}' and {}", p.table, p.column, org, p.where));
  for (auto line : checks) run(std::string(line.text(0)));

  const std::string pages[] = {
      R"({"query":"records","records":{"records_query":"debtors","since":"2020-01-01T00:00:00Z"}})",
      R"({"query":"insight","insight":{"insight_query":"today"}})",
      R"({"query":"insight","insight":{"insight_query":"performance"}})",
      R"({"query":"desk","desk":{"desk_query":"slip","visit_id":1001}})",
      R"({"query":"insight","insight":{"insight_query":"commission_ageing"}})",
  };
  for (const auto& page : pages) EXPECT_THAT(query(page), StartsWith("200 ")) << page;
  // A row holding one is written again only with it mended.
  EXPECT_EQ(patch("public.patient_tests", key_filter(a, "public.patient_tests"), R"({"notes":"seen"})").status, 400);

  // The start of the version that brings the rule, over that database.
  cloud_->process().interrupt();
  ASSERT_EQ(cloud_->process().wait(std::chrono::seconds(60)), 0) << cloud_->process().errors();
  run("delete from public.zizo_schema_changes where name like '0540-%'");
  cloud_ = copy("upgraded");
  ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();

  EXPECT_EQ(value("select count(*) from pg_constraint where conname like '%\\_is\\_money' and not convalidated"), "0");
  EXPECT_EQ(value("select string_agg(table_name || '.' || column_name || '=' || amount, ' ' order by table_name,"
                  " column_name) from public.zizo_amounts_set_aside"),
            "public.debt_contacts.promised_amount=NaN public.patient_tests.price=NaN"
            " public.patients.commission_amount=NaN public.patients.net_amount=NaN public.write_offs.amount=NaN");
  // Nothing in its place, or 0 where the column takes no null.
  EXPECT_EQ(value("select concat_ws(' ', p.net_amount, p.commission_amount, t.price, w.amount) from public.patients p"
                  " join public.patient_tests t on t.patient_id = p.id join public.write_offs w on w.patient_id = p.id"
                  " where p.id = 1001 and w.amount = 0"),
            "0");
  for (const auto& page : pages) EXPECT_THAT(query(page), StartsWith("200 ")) << page;
  auto mended = patch("public.patient_tests", key_filter(a, "public.patient_tests"), R"({"notes":"seen"})");
  EXPECT_EQ(mended.status, 200) << mended.body;
  EXPECT_THAT(mended.body, HasSubstr("seen"));
}

// A visit billed before bills were whole kobo, owing less than half a kobo,
// is paid by the rule every figure follows, whatever its stored status says
// until the start works it out again: the desk lists no debt for it and
// takes no payment or write-off of a kobo it does not owe.
TEST_F(Amounts, ALegacyVisitOwingLessThanHalfAKoboIsPaidAtTheDesk) {
  auto a = planted(paired("Front desk"), 1001);
  const std::string debtors_list =
      R"({"query":"records","records":{"records_query":"debtors","since":"2020-01-01T00:00:00Z"}})";
  const std::string owing = R"("id":"1001")";
  run("update public.patients set total_amount = 0.01, net_amount = 0.01, discount_amount = 0,"
      " payment_status = 'unpaid', registered_at = now() where id = 1001");
  ASSERT_THAT(query(debtors_list), HasSubstr(owing)) << "a kobo owed is a debt";
  run("update public.patients set total_amount = 0.004, net_amount = 0.004 where id = 1001");
  EXPECT_EQ(value("select v.status from public.patients p, public.visit_payment_state(p.id, p.net_amount) v"
                  " where p.id = 1001 and p.paid_amount + p.written_off_amount = 0"),
            "paid");

  auto debtors = query(debtors_list);
  EXPECT_THAT(debtors, StartsWith("200 "));
  EXPECT_THAT(debtors, ::testing::Not(HasSubstr(owing)));
  EXPECT_THAT(command(R"({"command":"visit","visit":{"visit_command":"settle_balance","visit_id":1001,)"
                      R"("tenders":[{"method":"cash","amount":1}]}})"),
              HasSubstr("already paid in full"));
  EXPECT_THAT(command(R"({"command":"records","records":{"records_command":"write_off","write_off":)"
                      R"({"visit_id":"1001","amount":1,"category":"hardship","reason":"Relocated","approved_by":null}}})"),
              HasSubstr("0.00 is still owing"));
  EXPECT_EQ(value("select count(*) from public.visit_payments where patient_id = 1001 and amount = 0.01"), "0");
}

}  // namespace
}  // namespace zizo::cloud::test
