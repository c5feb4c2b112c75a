// A visit's copies of its person's uuid and MRN, and a wallet's copies of its
// owner visit's and that visit's person's uuid, are their own person's and
// visit's whatever a PC pushes or a member sends; a person's MRN stays once
// set. On the real zizo-cloud, its administrator's /rest/v1 and a paired PC.

#include "sync_fixture.hpp"
#include "zizo/server/db/connection.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two persons of the clinic, a visit of the first and the wallet it owns.
constexpr std::string_view kPlant = R"sql(
  insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)
    values (11, '{0}', 'Ada', 'Obi', 'M-11'), (12, '{0}', 'Bisi', 'Eze', 'M-12');
  insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age, sex,
                               phone)
    values (21, '{0}', 11, 'S-21', 'Ada', 'Obi', '30', 'F', '0803');
  insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)
    values ('00000000-0000-4000-8000-0000000000c1', '{0}', 'Obi family', 21, 'family');
)sql";

constexpr std::string_view kWallet = "00000000-0000-4000-8000-0000000000c1";

class Copies : public SyncCloud {
 protected:
  void SetUp() override {
    SyncCloud::SetUp();
    if (HasFatalFailure()) return;
    ws_ = paired("Front desk");
    auto connection = server::db::Connection::open(testing::cluster().conninfo(database_));
    ASSERT_TRUE(connection) << connection.error().message;
    auto planted = connection->exec_script(fmt::format(kPlant, ws_.organization_id));
    ASSERT_TRUE(planted) << planted.error().message;
  }

  std::string person_uuid(int id) {
    return value(fmt::format("select uuid::text from public.patient_profiles where id = {}", id));
  }
  std::string visit_uuid(int id) { return value(fmt::format("select uuid::text from public.patients where id = {}", id)); }
  // A visit's copies, "uuid MRN".
  std::string copies_of_visit(int id) {
    return value(fmt::format("select patient_profile_uuid || ' ' || mrn from public.patients where id = {}", id));
  }
  // A person's uuid and MRN as a visit copies them.
  std::string person_copies(int id) {
    return value(fmt::format("select uuid || ' ' || mrn from public.patient_profiles where id = {}", id));
  }
  // A wallet's copies, "visit-uuid person-uuid".
  std::string copies_of_wallet(std::string_view wallet) {
    return value(fmt::format("select owner_patient_uuid || ' ' || owner_profile_uuid from public.billing_accounts"
                             " where id = '{}'",
                             wallet));
  }

  std::string push(const std::string& changes) {
    auto reply = send(ws_, "/push", R"({"changes":[)" + changes + "]}");
    return std::to_string(reply.status) + " " + reply.body;
  }
  // The clinic's stored row of `table` with the key `id`, as a PC pushes it,
  // its members changed by `patch`, a SQL jsonb value.
  std::string change(const std::string& table, const std::string& id, const std::string& patch) {
    return value(fmt::format("select jsonb_build_object('table', '{0}', 'key', jsonb_build_object('id', t.id),"
                             " 'row', to_jsonb(t) || {2})::text from {0} t where t.id = '{1}'",
                             table, id, patch));
  }

  http::Response member(std::string_view method, std::string target, std::string body) {
    auto request = testing::make(method, std::move(target), std::move(body));
    request.headers.set("content-type", "application/json");
    request.headers.set("authorization", "Bearer " + admin_token_);
    return cloud_->send(std::move(request));
  }

  Workstation ws_;
};

// A pushed visit naming its person by id carries that person's uuid and MRN,
// whatever copies it was sent with; a pushed wallet carries its owner's,
// whether its owner was stored before or lands after it in the same push.
TEST_F(Copies, APushedVisitOrWalletCarriesItsOwnPersonsAndOwnersCopies) {
  const auto other = fmt::format("jsonb_build_object('patient_profile_uuid', '{}', 'mrn', 'M-12')", person_uuid(12));
  EXPECT_THAT(push(change("public.patients", "21", other)), StartsWith("200 "));
  EXPECT_EQ(copies_of_visit(21), person_copies(11));

  EXPECT_THAT(push(change("public.billing_accounts", std::string(kWallet),
                          fmt::format("jsonb_build_object('owner_profile_uuid', '{}')", person_uuid(12)))),
              StartsWith("200 "));
  EXPECT_EQ(copies_of_wallet(kWallet), visit_uuid(21) + " " + person_uuid(11));

  // A new wallet and its new owner visit in one push: the wallet lands first
  // (api::sync::TABLES), naming another visit and another person.
  const std::string wallet = "00000000-0000-4000-8000-0000000000c2";
  const auto new_wallet = fmt::format(
      R"({{"table":"public.billing_accounts","key":{{"id":"{0}"}},"row":{{"id":"{0}","organization_id":"{1}",)"
      R"("name":"Eze purse","owner_patient_id":22,"type":"family","owner_patient_uuid":"{2}",)"
      R"("owner_profile_uuid":"{3}"}}}})",
      wallet, ws_.organization_id, visit_uuid(21), person_uuid(12));
  const auto new_visit = fmt::format(
      R"({{"table":"public.patients","key":{{"id":22}},"row":{{"id":22,"organization_id":"{0}",)"
      R"("patient_profile_id":11,"patient_profile_uuid":"{1}","mrn":"M-12","slip_number":"S-22",)"
      R"("first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803"}}}})",
      ws_.organization_id, person_uuid(12));
  EXPECT_THAT(push(new_wallet + "," + new_visit), StartsWith("200 "));
  EXPECT_EQ(copies_of_visit(22), person_copies(11));
  EXPECT_EQ(copies_of_wallet(wallet), visit_uuid(22) + " " + person_uuid(11));
}

// A member's write of a wallet's copies is undone, and a visit moved to
// another person carries its wallet's person copy with it.
TEST_F(Copies, AWalletsCopiesFollowItsOwnerForAMember) {
  auto written = member("PATCH", "/rest/v1/billing_accounts?id=eq." + std::string(kWallet),
                        fmt::format(R"({{"owner_patient_uuid":"{}","owner_profile_uuid":"{}"}})",
                                    value("select gen_random_uuid()::text"), person_uuid(12)));
  EXPECT_LT(written.status, 300) << written.body;
  EXPECT_EQ(copies_of_wallet(kWallet), visit_uuid(21) + " " + person_uuid(11));

  auto moved = member("PATCH", "/rest/v1/patients?id=eq.21", R"({"patient_profile_id":12})");
  EXPECT_LT(moved.status, 300) << moved.body;
  EXPECT_EQ(copies_of_visit(21), person_copies(12));
  EXPECT_EQ(copies_of_wallet(kWallet), visit_uuid(21) + " " + person_uuid(12));
}

// A person's MRN, once set, is refused a change by a member's request and by
// a PC's push, each told which column; the person and their visits keep it.
TEST_F(Copies, APersonsMrnStaysOnceSet) {
  const auto before = person_copies(11) + " | " + copies_of_visit(21);
  auto patched = member("PATCH", "/rest/v1/patient_profiles?id=eq.11", R"({"mrn":"M-99"})");
  EXPECT_EQ(patched.status, 400) << patched.body;
  EXPECT_THAT(patched.body, HasSubstr("MRN_FIXED: patient_profiles.mrn"));
  EXPECT_EQ(person_copies(11) + " | " + copies_of_visit(21), before);

  auto pushed = push(change("public.patient_profiles", "11", "jsonb_build_object('mrn', 'M-99')"));
  EXPECT_THAT(pushed, StartsWith("422 "));
  EXPECT_THAT(pushed, HasSubstr("MRN_FIXED: patient_profiles.mrn"));
  EXPECT_EQ(person_copies(11) + " | " + copies_of_visit(21), before);

  // The rest of the person is the member's to correct.
  auto renamed = member("PATCH", "/rest/v1/patient_profiles?id=eq.11", R"({"first_name":"Adaeze","mrn":"M-11"})");
  EXPECT_LT(renamed.status, 300) << renamed.body;
  EXPECT_EQ(value("select first_name from public.patient_profiles where id = 11"), "Adaeze");
}

}  // namespace
}  // namespace zizo::cloud::test
