// Commission payouts recorded on a real PC cut off from the cloud and at the
// real cloud at the same time: each prints a voucher number no other place
// prints, and both payouts reach both sides.

#include "one_station.hpp"

namespace zizo::workstation::sync_test {
namespace {

// $1 serves twice, cast to bigint for the id and joined to text for the slip number, so visit
// 71000021 gets slip CV-71000021. The visit is already paid and has its commission assigned, which
// the wait on the PC's patients counts.
constexpr std::string_view kOwedVisit =
    "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
    " net_amount, total_amount, paid_amount, payment_status, commission_assigned, commission_amount)"
    " values ($1::bigint, $2, 'CV-' || $1, 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid', true, 1500)";

// Doubled braces come out of fmt as single ones. The doctor goes in as a quoted string and the
// visit as a bare number, as in "patient_ids":[71000021]; neither is escaped, so pass plain ids
// only.
std::string payout(const std::string& doctor, std::string_view visit) {
  return fmt::format(
      R"({{"command":"tariff","tariff":{{"tariff_command":"record_payout","payout":{{"referrer_type":"doctor",)"
      R"("referrer_id":"{}","referrer_name":"Dr Ada Obi","amount":150000,"method":"cash","reference":"",)"
      R"("note":"","patient_ids":[{}]}}}}}})",
      doctor, visit);
}

// A reply without the field comes back whole inside the result, so a failed comparison prints what
// the server said.
std::string voucher_of(const std::string& reply) {
  auto at = reply.find(R"("voucher_number":")");
  if (at == std::string::npos) return "<none in " + reply + ">";
  // 18 is the length of the searched text, quotes and colon included; change both together.
  at += 18;
  return reply.substr(at, reply.find('"', at) - at);
}

class Vouchers : public OneStation {};

TEST_F(Vouchers, PayoutsAtOnceOnTheCloudAndAnOfflinePcCarryDifferentVouchersAndReachBothSides) {
  serving();
  // The PC must hold its block of numbers before it is cut off, as it cannot ask for one while its
  // pull is held.
  ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.count("sync: reserved 50 voucher numbers") >= 1; }))
      << w1_pc_.output();
  auto doctor = cloud_value(
      "insert into public.referring_doctors (organization_id, name) values ($1, 'Dr Ada Obi') returning id::text",
      clinic());
  for (std::string_view visit : {"71000021", "71000022"}) cloud_value(kOwedVisit, visit, clinic());
  // Both visits and the doctor are entered at the cloud, so the PC must have pulled them before it
  // can pay one out offline.
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return pc_value("select count(*) from public.patients where commission_assigned") == "2" &&
           pc_value("select count(*) from public.referring_doctors") == "1";
  })) << w1_pc_.output();

  auto at_cloud = cloud_->send(json_request("/auth/v1/token?grant_type=password", sign_in_body(email_, password_), {}));
  ASSERT_EQ(at_cloud.status, 200) << at_cloud.body;
  auto at_pc = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password_));
  ASSERT_TRUE(at_pc && at_pc->status == 200) << (at_pc ? at_pc->body : at_pc.error());

  // W1 waits for the cloud's answer to its pull: it neither sends nor hears.
  to_cloud_1_->arm("/sync/v1/pull", ReplyProxy::Action::Hold);
  ASSERT_TRUE(to_cloud_1_->wait_held());
  // The two payouts are sent one after the other, but both inside the hold, so neither side can
  // have learned of the other's voucher.
  auto paid_at_cloud = cloud_->send(json_request("/api/v1/command", payout(doctor, "71000021"),
                                                 "Bearer " + text_member(at_cloud.body, "access_token")));
  auto paid_at_pc =
      w1_pc_.call("POST", "/api/v1/command", payout(doctor, "71000022"), text_member(at_pc->body, "access_token"));
  // Released before the asserts, since a failing ASSERT leaves the test at once and would skip it.
  to_cloud_1_->release();
  ASSERT_EQ(paid_at_cloud.status, 200) << paid_at_cloud.body;
  ASSERT_TRUE(paid_at_pc && paid_at_pc->status == 200) << (paid_at_pc ? paid_at_pc->body : paid_at_pc.error());
  auto cloud_voucher = voucher_of(paid_at_cloud.body);
  auto pc_voucher = voucher_of(paid_at_pc->body);
  EXPECT_NE(cloud_voucher, pc_voucher);

  constexpr std::string_view kVouchers =
      "select string_agg(voucher_number, ',' order by voucher_number) from public.commission_payouts";
  // Sorted to match the query's order by, so one string comparison shows that a side holds exactly
  // these two vouchers, with none missing or extra.
  auto both = std::min(cloud_voucher, pc_voucher) + "," + std::max(cloud_voucher, pc_voucher);
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return pc_value(kVouchers) == both &&
           cloud_value(std::string(kVouchers) + " where organization_id = $1", clinic()) == both;
  })) << pc_value(kVouchers)
      << w1_pc_.output();
  // One sum covers both tables, so a single row in either fails the test.
  EXPECT_EQ(pc_value("select (select count(*) from public.zizo_sync_parked) + (select count(*) from"
                     " public.zizo_sync_set_aside)"),
            "0");
}

}  // namespace
}  // namespace zizo::workstation::sync_test
