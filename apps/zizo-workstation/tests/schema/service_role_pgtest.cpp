// The service role is known by the role its transaction runs as: the control
// centre, the auth service and the sync set only the role, a service token
// through the request edge sets the role and its claims. Each function that
// lets the service role act for any clinic must do so either way.

#include "started_db.hpp"

namespace zizo::workstation::schema_test {
namespace {

struct Opener {
  std::string_view name;
  sdb::Tx (SchemaDb::*open)();
};
const Opener kServiceOpeners[] = {
    {"role alone (begin_control)", &SchemaDb::as_service},
    {"role and claims (begin_as)", &SchemaDb::as_service_token},
};

TEST(ServiceRole, ActsForAnyClinicWithOrWithoutClaims) {
  auto db = started();
  for (const auto& opener : kServiceOpeners) {
    SCOPED_TRACE(opener.name);
    auto org = db->clinic();
    auto empty = db->clinic();
    ASSERT_TRUE(
        db->sql("insert into public.zizo_id_blocks (entity, next_id, last_id)"
                " values ('patients', 50000001, 50000010), ('mrn', 1, 10)"));
    ASSERT_TRUE(
        db->sql("insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id)"
                " values ($1, 'waba', gen_random_uuid())",
                sdb::uuid(org)));
    auto owner = db->value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
        " values ((select coalesce(max(id), 0) + 1 from public.patients), $1, gen_random_uuid(), 'Ada', 'Obi',"
        " '30', 'F', '0803') returning id",
        sdb::uuid(org));
    auto wallet = db->value(
        "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type, closed_at)"
        " values (gen_random_uuid(), $1, 'Purse', $2::bigint, 'family', now()) returning id",
        sdb::uuid(org), owner);

    auto tx = (*db.*opener.open)();
    auto o = sdb::uuid(org);
    EXPECT_EQ(value_of(tx.query("select public.zizo_reserve_ids($1, 'receipt', 5)", o)), "1");
    EXPECT_EQ(value_of(tx.query("select public.allocate_numeric_id($1, 'patients')", o)), "50000001");
    EXPECT_EQ(value_of(tx.query("select public.allocate_mrn($1)", o)), "OSR-000001");
    tx.rollback();

    auto more = (*db.*opener.open)();
    EXPECT_EQ(value_of(more.query("select public.whatsapp_enabled($1, 'reportReady')", o)), "t");
    // The wallet guards let rows applied from elsewhere land on a closed wallet.
    EXPECT_EQ(value_of(more.query(
                  "select public.deposit_to_wallet($1, $2)",
                  sdb::jsonb(fmt::format(R"({{"id": "{}", "amount": 5}})", wallet)),
                  sdb::jsonb(fmt::format(R"({{"id": "{}", "organization_id": "{}", "billing_account_id": "{}",)"
                                         R"( "type": "deposit", "amount": 5, "description": "Deposit"}})",
                                         db->new_uuid(), org, wallet)))),
              "5.0");
    auto rolled_back = more.query("select public.delete_organization_rollback($1)", sdb::uuid(empty));
    EXPECT_TRUE(rolled_back) << rolled_back.error().message;
    ASSERT_TRUE(more.commit());
    EXPECT_EQ(db->value("select count(*) from public.organizations where id = $1", sdb::uuid(empty)), "0");
    ASSERT_TRUE(db->sql("delete from public.zizo_id_blocks"));
  }
}

}  // namespace
}  // namespace zizo::workstation::schema_test
