// A real PC put back from a copy of its data folder, with the real cloud: it
// takes again, while it is cut off, the numbers its original gave other
// records since the copy, its desks registering through its own routes, and
// it edits rows its original edited too. Every record made on either side
// ends on both as its own, and the later of two edits of one row holds.

#include "one_station.hpp"

namespace zizo::workstation::sync_test {
namespace {

using zizo::testing::eventually;

// One registration at the desk: a test of ₦5,000, ₦2,000 of it paid in cash.
std::string registration(std::string_view first_name) {
  return fmt::format(
      R"({{"command":"register","registration":{{"first_name":"{}","middle_name":"","surname":"Obi","age":"34",)"
      R"("sex":"Female","phone":"08031234567","email":"","address":"","referred_by":"Dr. Okafor",)"
      R"("referring_facility":"",)"
      R"("tests":["fbc"],"intent":"part","tenders":[{{"method":"cash","amount":200000}}],)"
      R"("consent_service":false,"consent_marketing":false}}}})",
      first_name);
}

std::string write_off(const std::string& visit) {
  return R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":")" + visit +
         R"(","amount":50000,"category":"hardship","reason":"Cannot pay"}}})";
}

// Each visit of a first name: its number, slip, the person's number and MRN,
// what was paid and written off, and its payments' receipt serials, as a
// database holds them.
constexpr std::string_view kVisits = R"sql(
  select coalesce(string_agg(concat_ws(' ', v.first_name, v.id, v.slip_number, v.patient_profile_id, pp.mrn,
                                       v.mrn = pp.mrn, v.patient_profile_uuid = pp.uuid, v.paid_amount::numeric(20, 2),
                                       v.written_off_amount::numeric(20, 2), pp.outstanding_balance::numeric(20, 2),
                                       (select string_agg(vp.receipt_number || '#' || vp.receipt_serial, ';'
                                                          order by vp.receipt_serial)
                                          from public.visit_payments vp where vp.patient_id = v.id),
                                       (select count(*) from public.write_offs w where w.patient_id = v.id)),
                             ' | ' order by v.first_name), '')
    from public.patients v join public.patient_profiles pp on pp.id = v.patient_profile_id
   where v.first_name like $1
)sql";

// The first name of the visit a report queued at a desk names, by its slip
// and id together.
constexpr std::string_view kReportFor = R"sql(
  select coalesce(string_agg(v.first_name, ','), '')
    from public.whatsapp_requests r
    join public.patients v on v.slip_number = r.payload ->> 'slipNumber' and v.id::text = r.payload ->> 'visitId'
   where r.kind = 'send_report'
)sql";

// Numbers two records of the clinic hold.
constexpr std::string_view kHeldTwice = R"sql(
  select (select count(*) from (select mrn from public.patient_profiles where organization_id = $1
                                 group by mrn having count(*) > 1) m)
       + (select count(*) from (select slip_number from public.patients where organization_id = $1
                                 group by slip_number having count(*) > 1) s)
       + (select count(*) from (select receipt_serial from public.visit_payments where organization_id = $1
                                 and receipt_serial is not null group by receipt_series, receipt_serial
                                 having count(*) > 1) r)
)sql";

class NumbersAgain : public OneStation {
 protected:
  // The administrator signed in at the PC, as a desk of it does.
  std::string signed_in() {
    auto answer = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password_));
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : answer.error());
    return answer ? text_member(answer->body, "access_token") : std::string();
  }
  void at_desk(const std::string& token, const std::string& command) {
    auto answer = w1_pc_.call("POST", "/api/v1/command", command, token);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->status, 200) << command << ": " << answer->body;
  }
  std::string visit_of(std::string_view first_name) {
    return pc_value("select id::text from public.patients where first_name = $1", std::string(first_name));
  }
};

TEST_F(NumbersAgain, RecordsMadeUnderNumbersTakenAgainEndOnBothSidesAsTheirOwn) {
  serving();
  if (HasFatalFailure()) return;
  ASSERT_EQ(cloud_value("insert into public.test_prices (organization_id, test_id, test_name, price)"
                        " values ($1, 'fbc', 'Full Blood Count', 5000)",
                        clinic()),
            "<no row>");
  const auto conversation = cloud_value(
      "insert into public.whatsapp_conversations (organization_id, wa_id) values ($1, '2348031234567')"
      " returning id::text",
      clinic());
  ASSERT_TRUE(eventually([&] {
    return pc_value("select count(*) from public.test_prices") == "1" &&
           pc_value("select count(*) from public.whatsapp_conversations") == "1";
  })) << w1_pc_.output();
  stop(w1_pc_);
  copy_folder(w1_pc_.data(), w1_pc_.home() / "copy");

  // The original goes on: two persons registered, their payments at the cloud.
  w1_pc_.start(to_cloud_1_->url(), "-original");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  auto token = signed_in();
  for (std::string_view name : {"Orig1", "Orig2"}) at_desk(token, registration(name));
  ASSERT_TRUE(eventually([&] {
    return cloud_value(
               "select count(*) from public.visit_payments vp join public.patients v on v.id = vp.patient_id"
               " where v.first_name like 'Orig%'") == "2";
  })) << w1_pc_.output();
  auto originals = cloud_value(kVisits, std::string("Orig%"));
  stop(w1_pc_);

  // The copy put back and started while the cloud is out of reach: its desk
  // registers two persons, writes ₦500 of one's debt off and sends that
  // one's report into the clinic's conversation.
  copy_folder(w1_pc_.home() / "copy", w1_pc_.data());
  to_cloud_1_->arm("/sync/v1/", ReplyProxy::Action::Fail, 1'000'000);
  w1_pc_.start(to_cloud_1_->url(), "-put-back");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  token = signed_in();
  for (std::string_view name : {"Back1", "Back2"}) at_desk(token, registration(name));
  at_desk(token, write_off(visit_of("Back1")));
  at_desk(token,
          fmt::format(R"({{"command":"front","front":{{"front_command":"send_report","conversation_id":"{}",)"
                      R"("slip_number":"{}"}}}})",
                      conversation, pc_value("select slip_number from public.patients where first_name = 'Back1'")));
  ASSERT_EQ(pc_value(kReportFor), "Back1");
  // The copy's blocks handed out the very numbers the original did.
  ASSERT_EQ(pc_value("select string_agg(v.id::text, ',' order by v.id) from public.patients v"
                     " where v.first_name like 'Back%'"),
            cloud_value("select string_agg(v.id::text, ',' order by v.id) from public.patients v"
                        " where v.first_name like 'Orig%'"));

  to_cloud_1_->arm("nothing is held", ReplyProxy::Action::Fail, 0);
  auto settled = [&] {
    return cloud_value("select count(*) from public.patients where first_name like 'Back%'") == "2" &&
           pc_value("select count(*) from public.patients where first_name like 'Orig%'") == "2" &&
           pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
  };
  ASSERT_TRUE(eventually(settled)) << w1_pc_.output();

  // Every record on both sides, each its own, the originals as they were.
  auto put_back = cloud_value(kVisits, std::string("Back%"));
  EXPECT_EQ(cloud_value(kVisits, std::string("Orig%")), originals);
  EXPECT_EQ(pc_value(kVisits, std::string("Orig%")), originals);
  EXPECT_EQ(pc_value(kVisits, std::string("Back%")), put_back);
  EXPECT_THAT(put_back,
              ::testing::MatchesRegex("Back1 [0-9]+ [^ ]+ [0-9]+ [^ ]+ t t 2000.00 500.00 2500.00 [^ ]+#[0-9]+ 1 \\| "
                                      "Back2 [0-9]+ [^ ]+ [0-9]+ [^ ]+ t t 2000.00 0.00 3000.00 [^ ]+#[0-9]+ 0"));
  // The report names Back1's own visit, under its new slip and id, on both
  // sides: never the original's visit that held them first.
  EXPECT_EQ(cloud_value(kReportFor), "Back1");
  EXPECT_EQ(pc_value(kReportFor), "Back1");
  EXPECT_EQ(cloud_value(kHeldTwice, clinic()), "0");
  EXPECT_EQ(pc_value(kHeldTwice, clinic()), "0");
  EXPECT_EQ(cloud_value("select count(*) from public.patients"), pc_value("select count(*) from public.patients"));
  // The old numbers kept in the clinic's audit.
  EXPECT_TRUE(eventually([&] {
    return cloud_value("select count(*) >= 4 from public.audit_log where action = 'sync.renumbered'") == "t";
  }));
  EXPECT_TRUE(eventually([&] {
    return status().find(R"("set_aside":0,"parked":0,"kept_out":0)") != std::string::npos;
  })) << status()
      << pc_value(
             "select string_agg(table_name || ' ' || key::text || ' ' || coalesce(row::text, '')"
             " || ' ' || message, '; ') from public.zizo_sync_set_aside");
}

// The copy holds two edits not yet pushed, which the original pushes after
// it; the cloud's desk edits one of the two rows after that. Put back, the
// PC's desk edits the other: the later edit of each row holds on both
// sides, and the PC's older edit that lost is shown as kept out.
TEST_F(NumbersAgain, TheLaterEditHoldsAfterAPutBack) {
  serving();
  if (HasFatalFailure()) return;
  for (std::string_view id : {"74000001", "74000002"})
    ASSERT_EQ(cloud_value(kVisit, std::string(id), clinic(), "LE-" + std::string(id), "Before"), "<no row>");
  auto surnames = [](auto read) {
    return read(
        "select string_agg(id || ' ' || surname, ',' order by id) from public.patients"
        " where id in (74000001, 74000002)");
  };
  auto at_cloud = [&] { return surnames([&](std::string_view sql) { return cloud_value(sql); }); };
  auto at_pc = [&] { return surnames([&](std::string_view sql) { return pc_value(sql); }); };
  ASSERT_TRUE(eventually([&] { return at_pc() == "74000001 Obi,74000002 Obi"; })) << w1_pc_.output();
  to_cloud_1_->arm("/sync/v1/push", ReplyProxy::Action::Fail, 1'000'000);
  ASSERT_EQ(pc_value("update public.patients set surname = 'InTheCopy' where id in (74000001, 74000002)"), "<no row>");
  stop(w1_pc_);
  copy_folder(w1_pc_.data(), w1_pc_.home() / "copy");

  to_cloud_1_->arm("nothing is held", ReplyProxy::Action::Fail, 0);
  w1_pc_.start(to_cloud_1_->url(), "-original");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_TRUE(eventually([&] { return at_cloud() == "74000001 InTheCopy,74000002 InTheCopy"; })) << at_cloud();
  // A round after it, so that the cloud knows the original settled its log
  // past the copy's edits: the copy put back lies behind it.
  auto pulls = to_cloud_1_->count("/sync/v1/pull");
  ASSERT_TRUE(eventually([&] { return to_cloud_1_->count("/sync/v1/pull") >= pulls + 2; })) << w1_pc_.output();
  stop(w1_pc_);
  ASSERT_EQ(cloud_value("update public.patients set surname = 'AtTheCloud' where id = 74000002"), "<no row>");

  copy_folder(w1_pc_.home() / "copy", w1_pc_.data());
  to_cloud_1_->arm("/sync/v1/", ReplyProxy::Action::Fail, 1'000'000);
  w1_pc_.start(to_cloud_1_->url(), "-put-back");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_EQ(pc_value("update public.patients set surname = 'AtThePc' where id = 74000001"), "<no row>");
  to_cloud_1_->arm("nothing is held", ReplyProxy::Action::Fail, 0);

  const std::string both = "74000001 AtThePc,74000002 AtTheCloud";
  EXPECT_TRUE(eventually([&] { return at_cloud() == both && at_pc() == both; }))
      << at_cloud() << " / " << at_pc() << "\n"
      << w1_pc_.output();
  EXPECT_TRUE(eventually([&] {
    return status().find(R"("set_aside":0,"parked":0,"kept_out":1)") != std::string::npos;
  })) << status()
      << "\n"
      << w1_pc_.output();
}

using PutBack = OneStation;

// A data folder copied while its PC ran holds its database server's lock
// files, naming that server's process. Put back once the PC has started
// again, that number may be another live process's by then (the system
// hands numbers out again; test runs do it all the time): here the cloud's
// database server's, which PostgreSQL takes for a server still holding the
// folder's socket. The PC starts first time all the same, on the copy, and
// syncs on.
TEST_F(PutBack, APcPutBackFromACopyTakenWhileItRanStartsFirstTime) {
  serving();
  if (HasFatalFailure()) return;
  ASSERT_EQ(pc_value(kVisit, "73000001", clinic(), "PB-1", "InTheCopy"), "<no row>");
  copy_folder(w1_pc_.data(), w1_pc_.home() / "copy");
  stop(w1_pc_);

  const auto copied = w1_pc_.home() / "copy" / "postgres" / "data";
  auto taken_again = zizo::testing::postmaster_pid(zizo::testing::cluster().folder() / "data");
  ASSERT_TRUE(taken_again > 0 && zizo::testing::process_runs(taken_again));
  for (auto lock : {copied / "postmaster.pid", copied / fmt::format(".s.PGSQL.{}.lock", w1_pc_.database_port())}) {
    auto text = platform::read_file(lock);
    ASSERT_TRUE(text) << lock << ": the copy holds the running server's lock file";
    ASSERT_TRUE(platform::replace_file(lock, std::to_string(taken_again) + text->substr(text->find('\n'))));
  }
  // The copy's own "ready" is no word on the next start.
  fs::remove(w1_pc_.home() / "copy" / "start-status.json");
  copy_folder(w1_pc_.home() / "copy", w1_pc_.data());

  w1_pc_.start(to_cloud_1_->url(), "-put-back");
  ASSERT_TRUE(eventually(
      [&] {
        auto shown = startup::read_start_status(w1_pc_.data());
        return (shown && shown->stage == "ready") || w1_pc_.output().find("did not start") != std::string::npos;
      },
      300s));
  ASSERT_THAT(w1_pc_.output(), ::testing::Not(::testing::HasSubstr("did not start")));
  EXPECT_TRUE(zizo::testing::process_runs(taken_again)) << "the process the lock files named is left alone";
  EXPECT_EQ(pc_value("select first_name from public.patients where id = 73000001"), "InTheCopy");
  ASSERT_EQ(pc_value(kVisit, "73000002", clinic(), "PB-2", "AfterPutBack"), "<no row>");
  EXPECT_TRUE(eventually([&] {
    return cloud_value("select count(*) from public.patients where first_name = 'AfterPutBack'") == "1";
  })) << w1_pc_.output();
}

}  // namespace
}  // namespace zizo::workstation::sync_test
