// The rows the sync sends, written from their columns' texts rather than by
// the database's to_json, on a database migrated as the cloud's.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/raw.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <gtest/gtest.h>

namespace zizo::server::sync {
namespace {

class RowsDb : public testing::ClinicDb {
 public:
  RowsDb() : ClinicDb(made().name, made().admin) {}

 private:
  static testing::MigratedDb& made() {
    static testing::MigratedDb db = [] {
      auto migrated = testing::cloud_migrated_db("syncrows");
      EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error());
      return std::move(*migrated);
    }();
    return db;
  }
};

// A JSON text with its members in one order and its numbers in one form.
std::string canonical(std::string_view text) {
  auto value = api::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? api::json::to_json(*value) : "<not JSON>";
}

TEST(SyncRows, ReadTheSameAsTheDatabasesOwnJson) {
  RowsDb db;
  auto org = db.clinic("Quote \" and back \\ slash");
  // A column of a type the rows are not written from (an array, as a later
  // version may add) leaves its table's rows to the database's to_json.
  ASSERT_TRUE(db.sql("alter table public.zizo_support_reports add column if not exists tags text[]"));
  struct Case {
    std::string_view table;
    std::string insert;  // returns the row's id as text
  };
  const Case cases[] = {
      {"public.organizations", "select $1::text"},
      {"public.patients",
       "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
       " net_amount, total_amount, paid_amount, payment_status, commission_assigned, discount_value)"
       " values (920001, $1, 'S-1', E'\\u1ecc\\u0300\\u1e63un \\t\"Line\\nTwo\\\\\\x01', 'Obi', '30', 'F', '0803',"
       " 1500, 1500.50, 0, 'paid', true, 12.5)"
       " returning id::text"},
      {"public.audit_log",
       "insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin, before, after)"
       " values (gen_random_uuid(), $1, 'visit.edited', 'patient', '920001', 'desk',"
       " '{\"b\": [1, 2.50, {\"c\": \"x  y\"}], \"a\": null}', 'null')"
       " returning id::text"},
      {"public.zizo_support_reports",
       "insert into public.zizo_support_reports (organization_id, message, tags)"
       " values ($1, 'Printer', array['a,b', 'c\"d']) returning id::text"},
  };
  for (const auto& c : cases) {
    auto id = db.value(c.insert, db::uuid(org));
    auto key = c.table == "public.patients" ? "{\"id\":" + id + "}" : "{\"id\":\"" + id + "\"}";
    const LogEntry entries[] = {{std::string(c.table), api::json::RawJson::from_stored(key)}};
    auto tx = db.as_service();
    auto changes = stored_changes_for(tx, entries);
    ASSERT_TRUE(changes) << c.table << ": " << changes.error();
    ASSERT_EQ(changes->size(), 1u);
    auto expected = db.value(fmt::format("select to_jsonb(t)::text from {} t where t.id::text = $1", c.table), id);
    EXPECT_EQ(canonical(changes->front().row.text()), canonical(expected)) << c.table;
    // Sent as written: compact, its JSON columns' white space taken out too.
    const auto sent = changes->front().row.text();
    EXPECT_EQ(sent, api::json::without_outer_space(sent)) << c.table;
  }
}

}  // namespace
}  // namespace zizo::server::sync
