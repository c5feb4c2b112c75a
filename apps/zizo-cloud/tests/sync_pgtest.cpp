// The sync routes of the real zizo-cloud as paired workstations and a
// clinic's administrator meet them: the gate, pairing, the lease, the
// clinic's key, number blocks, unpairing and the usage kept at a stop.

#include "sync_fixture.hpp"

#include "zizo/api/sync/cloud.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace zizo::cloud::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST_F(SyncCloud, TheGateRefusesWithTheSyncErrorsAndRecordsVersionsSparingly) {
  auto ws = paired("Front desk");
  auto bearer = "Workstation " + ws.token;
  const std::string lease = R"({"want":false})";
  struct Case {
    http::Request request;
    int status;
    std::string body;
  };
  Case cases[] = {
      {sync_post("/lease", lease, bearer, ""), 400, sync_error("ZIZO-SYNC-400", "Sync versions are missing")},
      {sync_post("/lease", lease, bearer, "1", "-2"), 400, sync_error("ZIZO-SYNC-400", "Sync versions are missing")},
      {sync_post("/lease", lease, "Workstation unknown", "2", "2"), 426,
       sync_error("ZIZO-SYNC-426", "This workstation must update before it can sync")},
      {sync_post("/lease", lease, "Bearer " + admin_token_), 401,
       sync_error("ZIZO-SYNC-401", "Not a paired workstation")},
      {sync_post("/lease", lease, "Workstation " + std::string(64, '0')), 401,
       sync_error("ZIZO-SYNC-401", "Not a paired workstation")},
  };
  for (auto& c : cases) {
    auto reply = cloud_->send(std::move(c.request));
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.body);
  }

  // A body that is not JSON is refused by the reader before any token.
  auto unread = cloud_->send(sync_post("/lease", "{want", "Workstation unknown"));
  EXPECT_EQ(unread.status, 400);
  EXPECT_THAT(unread.body, ::testing::StartsWith("Failed to parse the request body as JSON: "));
  EXPECT_THAT(testing::header(unread, "content-type"), HasSubstr("text/plain"));
  EXPECT_EQ(value("select count(*) from public.zizo_workstations where last_seen_at is not null"), "0")
      << "no refused request reached the row";

  // Within a minute the row keeps its first time, yet takes every declared version.
  ASSERT_EQ(send(ws, "/lease", lease).status, 200);
  auto first_seen = value("select last_seen_at::text from public.zizo_workstations where id = '" + ws.id + "'");
  ASSERT_EQ(cloud_->send(sync_post("/lease", lease, bearer, "0", "1")).status, 200);
  EXPECT_EQ(value("select last_seen_at::text || ' ' || protocol_version || ' ' || schema_version "
                  "from public.zizo_workstations where id = '" +
                  ws.id + "'"),
            first_seen + " 0 1");
  run("update public.zizo_workstations set last_seen_at = now() - interval '61 seconds' where id = '" + ws.id + "'");
  ASSERT_EQ(send(ws, "/lease", lease).status, 200);
  EXPECT_EQ(value("select last_seen_at > now() - interval '1 minute' and protocol_version = 1 and schema_version = 2 "
                  "from public.zizo_workstations where id = '" +
                  ws.id + "'"),
            "t");
}

TEST_F(SyncCloud, PairsAPcForTheClinicsAdministratorOnly) {
  auto reply = pair(R"({"name":" Front desk "})", admin_token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto id = text_member(reply.body, "workstation_id");
  auto clinic = text_member(reply.body, "organization_id");
  EXPECT_THAT(reply.body, MatchesRegex(R"(\{"workstation_id":"[-0-9a-f]{36}","organization_id":"[-0-9a-f]{36}",)"
                                       R"("token":"[0-9a-f]{64}"\})"));
  EXPECT_EQ(clinic, value("select organization_id::text from public.profiles where id = '" + admin_id_ + "'"));
  EXPECT_EQ(value("select name || '|' || paired_by || '|' || (token_sha256 = encode(sha256(convert_to('" +
                  text_member(reply.body, "token") + "', 'UTF8')), 'hex')) from public.zizo_workstations where id = '" +
                  id + "'"),
            "Front desk|" + admin_id_ + "|true");
  EXPECT_EQ(value("select action || '|' || entity_label || '|' || actor_id || '|' || origin from public.audit_log "
                  "where entity_id = '" +
                  id + "'"),
            "workstation.paired|Front desk|" + admin_id_ + "|cloud");

  struct Refusal {
    std::string name;
    std::string setup;  // SQL run first; undone after
    std::string undo;
    std::string body;
    std::string bearer;
    int status;
    std::string message;
  };
  const std::string who = "where id = '" + admin_id_ + "'";
  const Refusal refusals[] = {
      {"receptionist", "update public.profiles set role = 'reception' " + who,
       "update public.profiles set role = 'admin' " + who, R"({"name":"PC"})", admin_token_, 403,
       "Only the clinic's administrator can pair a workstation"},
      {"banned", "update auth.users set banned_until = now() + interval '1 day' " + who,
       "update auth.users set banned_until = null " + who, R"({"name":"PC"})", admin_token_, 403,
       "Only the clinic's administrator can pair a workstation"},
      {"deleted", "update auth.users set deleted_at = now() " + who, "update auth.users set deleted_at = null " + who,
       R"({"name":"PC"})", admin_token_, 403, "Only the clinic's administrator can pair a workstation"},
      {"signed out", "", "", R"({"name":"PC"})", "", 401, "Sign in as the clinic's administrator"},
      {"blank name", "", "", R"({"name":"   "})", admin_token_, 422, "Give this PC a name of up to 60 letters"},
      {"61 letters", "", "", R"({"name":")" + std::string(61, 'a') + R"("})", admin_token_, 422,
       "Give this PC a name of up to 60 letters"},
  };
  for (const auto& r : refusals) {
    if (!r.setup.empty()) run(r.setup);
    auto refused = pair(r.body, r.bearer);
    if (!r.undo.empty()) run(r.undo);
    EXPECT_EQ(refused.status, r.status) << r.name << ": " << refused.body;
    EXPECT_EQ(text_member(refused.body, "message"), r.message) << r.name;
    EXPECT_EQ(text_member(refused.body, "code"), "ZIZO-SYNC-" + std::to_string(r.status)) << r.name;
  }
  EXPECT_EQ(count("public.zizo_workstations"), "1") << "no refusal paired a PC";
  EXPECT_EQ(pair(R"({"name":")" + std::string(60, 'a') + R"("})", admin_token_).status, 200);
}

TEST_F(SyncCloud, TheLeaseGoesToOnePcAndPassesOnOnceItLapses) {
  auto w1 = paired("W1");
  auto w2 = paired("W2");
  auto w3 = paired("W3");
  auto held = send(w1, "/lease", R"({"want":true,"lan":"192.168.1.5:3000"})");
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body,
            R"({"yours":true,"holder":")" + w1.id + R"(","holder_lan":"192.168.1.5:3000","roll_back":null})");
  auto refused = send(w2, "/lease", R"({"want":true,"lan":"192.168.1.6:3000"})");
  EXPECT_EQ(refused.body,
            R"({"yours":false,"holder":")" + w1.id + R"(","holder_lan":"192.168.1.5:3000","roll_back":null})");
  EXPECT_EQ(count("public.audit_log where action = 'workstation.took_over'"), "0");

  // Each round the holder lapses and the other two ask at the same moment.
  std::string holder = w1.id;
  std::vector<Workstation> all{w1, w2, w3};
  for (int round = 0; round < 3; ++round) {
    run("update public.zizo_leases set expires_at = now() - interval '1 second'");
    run("delete from public.audit_log where action = 'workstation.took_over'");
    std::vector<Workstation> standbys;
    for (const auto& ws : all)
      if (ws.id != holder) standbys.push_back(ws);
    std::latch ready(2);
    std::vector<http::Response> replies(2);
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i)
      askers.emplace_back([&, i] {
        testing::LoopbackClient client(cloud_->port());
        auto request = sync_post("/lease", R"({"want":true})", "Workstation " + standbys[i].token);
        ready.arrive_and_wait();
        replies[i] = client.send(std::move(request));
      });
    for (auto& asker : askers) asker.join();
    int winners = 0;
    std::string winner;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(replies[i].status, 200) << replies[i].body;
      if (replies[i].body.starts_with(R"({"yours":true)")) {
        ++winners;
        winner = standbys[i].id;
      }
    }
    ASSERT_EQ(winners, 1) << replies[0].body << " " << replies[1].body;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(text_member(replies[i].body, "holder"), winner);
    EXPECT_EQ(value("select count(*) || '|' || min(entity_label) || '|' || min(entity_id) from public.audit_log "
                    "where action = 'workstation.took_over'"),
              "1|from " + holder + "|" + winner);
    holder = winner;
  }
}

TEST_F(SyncCloud, TheLeaseStoresThePcsReportAndAShortLanOnly) {
  auto ws = paired("W1");
  auto report_of = [&] {
    return value(
        "select concat_ws('|', version, backlog, coalesce(backup_age_s::text, 'null'), clock_offset_s, "
        "coalesce(free_disk_mb::text, 'null')) from public.zizo_workstations where id = '" +
        ws.id + "'");
  };
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto ahead = std::to_string(now.count() + 90);
  auto reply =
      send(ws, "/lease",
           R"({"want":true,"lan":")" + std::string(64, 'l') + R"(","report":{"version":")" + std::string(32, 'v') +
               "overflow" + R"(","backlog":7,"backup_age_s":60,"clock":)" + ahead + R"(,"free_disk_mb":512}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(text_member(reply.body, "holder_lan"), std::string(64, 'l'));
  // The cloud's clock may have turned a second since the request was made.
  EXPECT_THAT(report_of(), MatchesRegex(std::string(32, 'v') + R"(\|7\|60\|(89|90)\|512)"));

  // No report keeps the stored one; a lan over 64 bytes counts as none.
  auto renewed = send(ws, "/lease", R"({"want":true,"lan":")" + std::string(65, 'l') + R"("})");
  EXPECT_EQ(renewed.body, R"({"yours":true,"holder":")" + ws.id + R"(","holder_lan":null,"roll_back":null})");
  EXPECT_THAT(report_of(), MatchesRegex(std::string(32, 'v') + R"(\|7\|60\|(89|90)\|512)"));

  // Optional members left out are stored as null; the withdrawn version reaches every PC.
  run("update public.zizo_release_policy set roll_back = '1.4.1' where id = 1");
  auto behind = std::to_string(now.count() - 90);
  auto reported =
      send(ws, "/lease", R"({"want":false,"report":{"version":"1.4.2","backlog":0,"clock":)" + behind + "}}");
  run("update public.zizo_release_policy set roll_back = null where id = 1");
  EXPECT_EQ(text_member(reported.body, "roll_back"), "1.4.1");
  EXPECT_THAT(report_of(), MatchesRegex(R"(1\.4\.2\|0\|null\|-(90|91)\|null)"));

  auto unfit = send(ws, "/lease", R"({"report":null})");
  EXPECT_EQ(unfit.status, 422) << "want is required";
  EXPECT_THAT(unfit.body, ::testing::StartsWith("Failed to deserialize the JSON body into the target type: "));
}

TEST_F(SyncCloud, TheClinicKeepsItsFirstKeySealed) {
  auto w1 = paired("W1");
  auto w2 = paired("W2");
  const std::string first = "-----BEGIN PRIVATE KEY-----\\nfirst\\n-----END PRIVATE KEY-----\\n";
  const std::string second = "-----BEGIN PRIVATE KEY-----\\nsecond\\n-----END PRIVATE KEY-----\\n";
  auto kept = send(w1, "/clinic-keys", R"({"ca_key_pem":")" + first + R"("})");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, R"({"ca_key_pem":")" + first + R"("})");
  auto again = send(w2, "/clinic-keys", R"({"ca_key_pem":")" + second + R"(","extra":1})");
  EXPECT_EQ(again.body, R"({"ca_key_pem":")" + first + R"("})");
  EXPECT_EQ(value("select count(*) || '|' || bool_and(ca_key_pem like 'enc1:%') || '|' || "
                  "bool_or(ca_key_pem like '%BEGIN%') from public.zizo_clinic_keys"),
            "1|true|false");

  const std::string longest = "-----BEGIN" + std::string(4086, 'x');
  EXPECT_EQ(send(w1, "/clinic-keys", R"({"ca_key_pem":")" + longest + R"("})").status, 200);
  EXPECT_EQ(send(w1, "/clinic-keys", R"({"ca_key_pem":"-----BEGIN"})").status, 200);
  // A workstation's own key, its authority's serial on the line before.
  EXPECT_EQ(send(w1, "/clinic-keys", R"({"ca_key_pem":"Serial: 0123abcd\n-----BEGIN PRIVATE KEY-----\nx"})").status,
            200);
  for (const auto& bad : {std::string("-----BEGI"), std::string(" -----BEGIN x"), longest + "x",
                          std::string("Serial: 01 -----BEGIN x"), std::string("Serial: 01\\n -----BEGIN x")}) {
    auto refused = send(w1, "/clinic-keys", R"({"ca_key_pem":")" + bad + R"("})");
    EXPECT_EQ(refused.status, 422) << bad.substr(0, 20);
    EXPECT_EQ(refused.body, sync_error("ZIZO-SYNC-422", "Not a certificate key"));
  }
}

TEST_F(SyncCloud, ReservesBlocksThatNeverOverlap) {
  auto w1 = paired("W1");
  auto w2 = paired("W2");
  for (const auto& body : {R"({"entity":"receipt","count":1001})", R"({"entity":"receipt","count":0})",
                           R"({"entity":"Receipt","count":1})", R"({"entity":"receipts","count":1})"}) {
    auto refused = send(w1, "/reserve", body);
    EXPECT_EQ(refused.status, 422) << body;
    EXPECT_EQ(refused.body, sync_error("ZIZO-SYNC-422", "Not a block of numbers a workstation can hold")) << body;
  }
  auto too_big = send(w1, "/reserve", R"({"entity":"receipt","count":2147483648})");
  EXPECT_EQ(too_big.status, 422);
  EXPECT_THAT(too_big.body, ::testing::StartsWith("Failed to deserialize the JSON body into the target type: "));

  std::latch ready(2);
  std::int64_t firsts[2] = {0, 0};
  std::vector<std::thread> reservers;
  const Workstation* pcs[2] = {&w1, &w2};
  for (int i = 0; i < 2; ++i)
    reservers.emplace_back([&, i] {
      testing::LoopbackClient client(cloud_->port());
      auto request = sync_post("/reserve", R"({"entity":"receipt","count":300})", "Workstation " + pcs[i]->token);
      ready.arrive_and_wait();
      auto reply = client.send(std::move(request));
      auto read = api::json::read<api::sync::Reserved>(reply.body);
      if (reply.status == 200 && read) firsts[i] = read->first;
    });
  for (auto& reserver : reservers) reserver.join();
  ASSERT_GT(firsts[0], 0);
  ASSERT_GT(firsts[1], 0);
  EXPECT_GE(std::max(firsts[0], firsts[1]) - std::min(firsts[0], firsts[1]), 300);
}

TEST_F(SyncCloud, AnUnpairedTokenNoLongerPasses) {
  auto ws = paired("W1");
  auto other = paired("W2");
  auto done = send(ws, "/unpair", "");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, "{}");
  EXPECT_EQ(value("select action || '|' || origin from public.audit_log where entity_id = '" + ws.id +
                  "' and action <> 'workstation.paired'"),
            "workstation.disconnected|workstation");
  for (const auto* path : {"/lease", "/unpair", "/reserve"}) {
    auto refused = send(ws, path, R"({"want":true,"entity":"mrn","count":1})");
    EXPECT_EQ(refused.status, 401) << path;
    EXPECT_EQ(refused.body, sync_error("ZIZO-SYNC-401", "Not a paired workstation")) << path;
  }
  EXPECT_EQ(send(other, "/lease", R"({"want":false})").status, 200) << "the clinic's other PC stays paired";
}

// Every copy of a PC's disk holds its token; only the machine differs, which
// each call names by its cards' marks. The one the cloud takes keeps its
// place while it syncs; the PC it was paired on alone ends the pairing.
TEST_F(SyncCloud, ACopyOnAnotherMachineWaitsForTheOneTakenAndNeverEndsThePairing) {
  const std::string card_a = std::string(64, 'a'), card_b = std::string(64, 'b'), card_c = std::string(64, 'c');
  auto reply = pair(R"({"name":"W1","machine":")" + card_a + "," + card_b + R"("})", admin_token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  Workstation ws{text_member(reply.body, "workstation_id"), text_member(reply.body, "organization_id"),
                 text_member(reply.body, "token")};
  auto from = [&](const std::string& machine, std::string path, std::string body = R"({"want":true})") {
    auto request = sync_post(std::move(path), std::move(body), "Workstation " + ws.token);
    request.headers.set(api::sync::kMachineHeader, machine);
    return cloud_->send(std::move(request));
  };
  auto refused_as = [&](const http::Response& answer) {
    return std::to_string(answer.status) + " " + text_member(answer.body, "details");
  };
  const std::string image = card_c;
  auto gone_a_while = [&] {
    run("update public.zizo_workstations set copy_seen_at = now() - interval '121 seconds' where id = '" + ws.id + "'");
  };

  // The machine it was paired on, by one of its cards (the other taken out).
  auto at_home = from(card_b, "/lease");
  EXPECT_EQ(at_home.status, 200) << at_home.body;
  EXPECT_THAT(at_home.body, HasSubstr(R"("paired_here":true)"));
  EXPECT_EQ(refused_as(from(image, "/lease")), "409 another_copy_syncs") << "while the PC it copies syncs";
  EXPECT_EQ(refused_as(from(image, "/unpair", "")), "409 another_copy_syncs");
  EXPECT_EQ(send(ws, "/lease", R"({"want":true})").body.find("paired_here"), std::string::npos)
      << "an earlier PC names no machine, and the copy rules pass it by";
  EXPECT_EQ(from("not-a-mark", "/lease").status, 400);
  EXPECT_EQ(pair(R"({"name":"W2","machine":"A"})", admin_token_).status, 400);

  // The PC off for the lapse: its image is taken in its place, and the PC waits.
  gone_a_while();
  auto taken = from(image, "/lease");
  EXPECT_EQ(taken.status, 200) << taken.body;
  EXPECT_THAT(taken.body, HasSubstr(R"("paired_here":false)"));
  EXPECT_EQ(refused_as(from(card_a, "/lease")), "409 another_copy_syncs");

  // The image's disconnect leaves the pairing to the PC, which is taken at once.
  EXPECT_EQ(refused_as(from(image, "/unpair", "")), "409 paired_elsewhere");
  EXPECT_EQ(value("select revoked_at is null from public.zizo_workstations where id = '" + ws.id + "'"), "t");
  EXPECT_EQ(from(card_a, "/lease").status, 200);
  EXPECT_EQ(refused_as(from(image, "/lease")), "409 another_copy_syncs");

  auto ended = from(card_a, "/unpair", "");
  EXPECT_EQ(ended.status, 200) << ended.body;
  EXPECT_EQ(from(card_a, "/lease").status, 401);
}

TEST_F(SyncCloud, AStopKeepsTheDaysDeskAndSyncRequestsOfTheClinic) {
  auto ws = paired("W1");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send(ws, "/lease", R"({"want":true})").status, 200);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(cloud_->send(json_post("/api/v1/query", R"({"query":"me"})", admin_token_)).status, 200);
  // Refused requests are not counted.
  ASSERT_EQ(cloud_->send(sync_post("/lease", R"({"want":true})", "Workstation nobody")).status, 401);
  EXPECT_EQ(count("public.zizo_cc_usage"), "0") << "counted in memory until a stop or ten minutes pass";

  cloud_->process().signal(SIGTERM);
  ASSERT_EQ(cloud_->process().wait(60s), 0) << cloud_->process().errors();
  EXPECT_EQ(value("select requests || '|' || (day = (now() at time zone 'Africa/Lagos')::date) "
                  "from public.zizo_cc_usage where organization_id = '" +
                  ws.organization_id + "'"),
            "5|true");
  EXPECT_EQ(count("public.zizo_cc_usage"), "1");
}

}  // namespace
}  // namespace zizo::cloud::test
