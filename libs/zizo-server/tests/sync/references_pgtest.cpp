// What the database describes as naming a row of a clinic, against its own
// catalogue: a column of a pushed table that could name a row is described
// (public.zizo_clinic_references) or said here to name none, so that a new
// one fails until it is; and what the start counts as naming another
// clinic's row reads a text or a JSON member as the push's check does.

#include "zizo/api/sync/tables.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/naming_columns.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zizo::server::sync {
namespace {

namespace sdb = server::db;

class ReferencesDb : public testing::ClinicDb {
 public:
  ReferencesDb() : ClinicDb(made().name, made().admin) {}

 private:
  static testing::MigratedDb& made() {
    static testing::MigratedDb db = [] {
      auto migrated = testing::cloud_migrated_db("references");
      EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error());
      return std::move(*migrated);
    }();
    return db;
  }
};

// The tables a PC pushes, as a SQL array.
std::string pushed_tables() {
  std::string list;
  for (const auto& table : api::sync::TABLES)
    if (!table.cloud_only) list += (list.empty() ? "'" : ", '") + std::string(table.name) + "'";
  return "array[" + list + "]";
}

TEST(References, EveryColumnThatCouldNameARowIsDescribedOrSaidToNameNone) {
  ReferencesDb db;
  auto tables = pushed_tables();
  auto could_name = testing::could_name_a_row(tables);
  auto described = "select r.table_name, r.column_name from public.zizo_clinic_references(" + tables + ") r";
  auto none = "select n.table_name, n.column_name from (" + std::string(testing::kNamingNone) +
              ") n(table_name, column_name, why)";
  EXPECT_EQ(db.value("select coalesce(string_agg(x.table_name || '.' || x.column_name, ', '), '') from (" + could_name +
                     " except " + described + " except " + none + ") x"),
            "")
      << "a column that could name a row, neither described nor said to name none";
  // The list names no column that is gone, nor one described after all.
  EXPECT_EQ(db.value("select coalesce(string_agg(x.table_name || '.' || x.column_name, ', '), '') from ((" + none +
                     " except " + could_name + ") union (" + none + " intersect " + described + ")) x"),
            "");
  // Each reference held in a text or a JSON member says how it is held, in
  // a column that can hold it so.
  EXPECT_EQ(db.value("select count(*) from public.zizo_clinic_references(" + tables +
                     ") r join pg_attribute a on a.attrelid = r.table_name::regclass and a.attname = r.column_name"
                     " where (r.json_member is not null and a.atttypid not in ('json'::regtype, 'jsonb'::regtype))"
                     " or (r.text_prefix is not null and a.atttypid <> 'text'::regtype)"
                     " or (r.json_member is null and a.atttypid in ('json'::regtype, 'jsonb'::regtype))"),
            "0");
}

// Rows stored before the cloud checked what a push names, naming another
// clinic's row in a text or a JSON member, are counted with the others.
TEST(References, TheCountOfRowsNamingAnotherClinicsRowReadsTextsAndJson) {
  ReferencesDb db;
  auto ours = db.clinic("Ours");
  auto theirs = db.clinic("Theirs");
  auto count = [&] {
    return db.value(
        "select public.zizo_rows_naming_other_clinics(array['public.patient_tests', 'public.whatsapp_requests',"
        " 'public.profiles'])");
  };
  auto before = count();
  auto visit = [&](const std::string& org, std::string_view id) {
    auto made = db.sql(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " net_amount, total_amount, paid_amount, payment_status)"
        " values ($1::bigint, $2, 'R-' || $1, 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')",
        std::string(id), sdb::uuid(org));
    ASSERT_TRUE(made) << made.error().message;
  };
  visit(ours, "91000001");
  visit(theirs, "91000002");
  auto their_image = db.value(
      "insert into public.zizo_signatures (organization_id, owner_id, image)"
      " values ($1, $2, 'data:image/png;base64,AA') returning id",
      sdb::uuid(theirs), sdb::uuid(db.member(theirs, "lab")));
  // Stored as a sync wrote rows before a write of any road was checked for
  // what it names.
  auto stored = db.as_sync("cloud");
  auto test = stored.query(
      "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department,"
      " completed_by_signature_url) values (91000001, $1, 'fbc', 'FBC', 'lab', 'zizo-signature:' || $2)",
      sdb::uuid(ours), their_image);
  ASSERT_TRUE(test) << test.error().message;
  // The second names a visit of its own clinic: not counted.
  auto requests = stored.query(
      "insert into public.whatsapp_requests (id, organization_id, kind, payload, requested_at)"
      " values (gen_random_uuid(), $1, 'payment_reminder', '{\"visitId\": \"91000002\"}', now()),"
      "        (gen_random_uuid(), $1, 'payment_reminder', '{\"visitId\": 91000001}', now())",
      sdb::uuid(ours));
  ASSERT_TRUE(requests) << requests.error().message;
  ASSERT_TRUE(stored.commit());
  EXPECT_EQ(std::stoll(count()) - std::stoll(before), 2);
}

// A reference held in a text is read as the cast reads that text: the check
// of a push, the follows of a renumbering and a reader that casts must agree
// on the row it names, or a text one reads as a row and another as none would
// pass the check. The same texts read as the same ids, every text the cast
// refuses as none.
TEST(References, ATextIsReadAsTheIdItsCastReads) {
  ReferencesDb db;
  auto lease = db.admin().acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  auto made = (*lease)->exec_script(R"sql(
    create function pg_temp.cast_bigint(p text) returns bigint language plpgsql as $$
    begin return p::bigint; exception when others then return null; end $$;
    create function pg_temp.cast_uuid(p text) returns uuid language plpgsql as $$
    begin return p::uuid; exception when others then return null; end $$;
  )sql");
  ASSERT_TRUE(made) << made.error().message;
  auto differing = (*lease)->query(R"sql(
    select coalesce(pg_catalog.string_agg(pg_catalog.quote_nullable(t), ', '), '')
      from (values ('42'), (' 42'), ('42 '), (E'\t\n42\r\f\v'), ('+42'), ('-42'), ('-0'), ('00000000000000000000000042'),
                   ('9223372036854775807'), ('-9223372036854775808'), ('9223372036854775808'),
                   ('-9223372036854775809'), ('99999999999999999999999'), ('4 2'), ('42.0'), ('1e3'), ('0x2A'),
                   ('1_000'), ('42a'), (''), (' '), ('-'), ('+'), ('+-1'), ('NaN'), ('Infinity'), (E'42\u00a0'),
                   (E'\u0664\u0662'), (E'\uff14\uff12'),
                   ('0190f0c2-7e4b-7000-8000-0000000000c1'), ('0190F0C2-7E4B-7000-8000-0000000000C1'),
                   ('{0190f0c2-7e4b-7000-8000-0000000000c1}'), ('0190f0c27e4b700080000000000000c1'),
                   ('0190-f0c2-7e4b-7000-8000-0000-0000-00c1'), ('{0190f0c27e4b700080000000000000c1}'),
                   ('0190f0c2-7e4b-7000-8000-0000000000c'), ('0190f0c2-7e4b-7000-8000-0000000000c12'),
                   ('{0190f0c2-7e4b-7000-8000-0000000000c1'), ('0190f0c2-7e4b-7000-8000-0000000000c1}'),
                   (' 0190f0c2-7e4b-7000-8000-0000000000c1'), ('0190f0c2-7e4b-7000-8000-0000000000c1 '),
                   ('0190f0c-27e4b-7000-8000-0000000000c1'), ('0190f0c2--7e4b-7000-8000-0000000000c1'),
                   ('-0190f0c2-7e4b-7000-8000-0000000000c1'), ('0190f0c2-7e4b-7000-8000-0000000000c1-'),
                   ('01-90f0c2-7e4b-7000-8000-0000000000c1'), ('g190f0c2-7e4b-7000-8000-0000000000c1'),
                   ('{{0190f0c2-7e4b-7000-8000-0000000000c1}}'), ('zizo-signature:0190f0c2-7e4b-7000-8000-0000000000c1'),
                   (null)) v(t)
     where public.bigint_or_null(t) is distinct from pg_temp.cast_bigint(t)
        or public.uuid_or_null(t) is distinct from pg_temp.cast_uuid(t)
  )sql");
  ASSERT_TRUE(differing) << differing.error().message;
  EXPECT_EQ(differing->rows() == 1 ? std::string(differing->row(0).text(0)) : "no answer", "")
      << "texts read otherwise than their cast reads them";
}

}  // namespace
}  // namespace zizo::server::sync
