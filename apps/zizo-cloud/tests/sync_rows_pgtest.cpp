// Rows between the real zizo-cloud and its paired workstations: push, pull
// and snapshot.

#include "sync_fixture.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/db/connection.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The target goes onto the path as it stands, so a query in it must already be percent-encoded, as
// the snapshot test does with its key. The three headers name the protocol, the schema and the
// workstation whose token the cloud answers to.
http::Request sync_get(std::string target, const Workstation& ws) {
  auto request = testing::make("GET", "/sync/v1" + target, "");
  request.headers.set("x-zizo-protocol", "1");
  request.headers.set("x-zizo-schema", "2");
  request.headers.set("authorization", "Workstation " + ws.token);
  return request;
}

// One change as a push carries it: table, key and whole row. The id goes into the key, the row and
// the slip number, so rows with different ids do not share a slip. The surname is put in without
// JSON escaping, so it must hold no quotes or backslashes. The text ends with the change's own
// closing brace, which positioned() relies on.
std::string patient(const std::string& org, std::int64_t id, std::string_view surname = "Obi") {
  return fmt::format(
      R"({{"table":"public.patients","key":{{"id":{}}},"row":{{"id":{},"organization_id":"{}","slip_number":"S-{}",)"
      R"("first_name":"Ada","surname":"{}","age":"30","sex":"F","phone":"0803","net_amount":0,"total_amount":0,)"
      R"("paid_amount":0,"payment_status":"paid"}}}})",
      id, id, org, id, surname);
}

// An empty list gives {"changes":[]}, which a restore's first push uses to announce itself without
// sending a row. No position is named here; push_at() opens the closing brace again to add its
// members.
std::string push_of(const std::vector<std::string>& changes) {
  std::string body = R"({"changes":[)";
  for (std::size_t i = 0; i < changes.size(); ++i) body += (i ? "," : "") + changes[i];
  return body + "]}";
}

// The change as the workstation's log has it at `position`.
std::string positioned(const std::string& change, std::string_view position) {
  // The last character must be the change's own closing brace: it is cut off, the position is
  // added as one more member and the brace is put back. A change with trailing space or a line end
  // would come out as broken JSON.
  return change.substr(0, change.size() - 1) + R"(,"position":")" + std::string(position) + R"("})";
}

// A push of a workstation that names how far it settled its log, and its
// epoch and restore when it has them.
std::string push_at(const std::vector<std::string>& changes, std::string_view pushed_to, std::string_view epoch = {},
                    std::string_view restored_from = {}) {
  auto body = push_of(changes);
  // Takes off the closing brace of push_of() so that further members can follow the changes; the
  // return puts it back.
  body.pop_back();
  body += R"(,"pushed_to":")" + std::string(pushed_to) + R"(")";
  // An empty epoch or restore is left out of the body altogether, not sent as an empty string, so
  // the push reads like one from a workstation that names none.
  if (!epoch.empty()) body += R"(,"epoch":")" + std::string(epoch) + R"(")";
  if (!restored_from.empty()) body += R"(,"restored_from":")" + std::string(restored_from) + R"(")";
  return body + "}";
}

// The whole reply body, member order included, since the tests compare it as text. The reason goes
// in "details", where refusals that share one code can be told apart.
std::string refused_as(std::string_view reason, std::string_view message) {
  return R"({"code":"ZIZO-SYNC-409","details":")" + std::string(reason) + R"(","hint":null,"message":")" +
         std::string(message) + R"("})";
}

const std::string kWentBack =
    refused_as("log_went_back", "This workstation's change log lies behind what the cloud has written from it");
// The answer to a push or a pull from a database on an epoch the cloud has left behind. It shares
// its reason with kNotThisCopys, so only the message tells the two apart.
const std::string kSuperseded = refused_as(
    "epoch_superseded",
    "Since this copy of the PC's database was made, the Ostrel cloud has taken another as this workstation's (its "
    "data folder was put back from a copy, or its disk cloned), so it takes nothing from this copy: work saved on it "
    "since then reaches neither the cloud nor the clinic's other PCs. Use the clinic's PC that serves. To use this PC "
    "again, an administrator disconnects it on its page /workstation/disconnect: the PC that serves stays paired, "
    "everything saved on this copy is kept in a sealed backup in the backups folder of its data folder, which "
    "zizo-workstation open-backup opens so that its work can be entered again at the PC that serves, and this PC can "
    "then be set up again.");
// The answer to ending the pairing from a database that is not the one the cloud takes. It gets
// its own message because the pairing stands afterwards.
const std::string kNotThisCopys = refused_as("epoch_superseded",
                                             "Another copy of this PC's database syncs as this workstation, so this "
                                             "copy cannot end its pairing: disconnecting this copy leaves that one "
                                             "paired");

// Writes ids first to first + count - 1 in one statement, and so in one transaction: 7001 and 500
// give 7001 to 7500. Net and paid amounts are zero, so these visits owe nothing. Slips begin with
// "C-", apart from the "S-" of patient().
std::string insert_patients(std::string_view org, std::int64_t first, std::int64_t count) {
  return fmt::format(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " net_amount, total_amount, paid_amount, payment_status)"
      " select n, '{}', 'C-' || n, 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid'"
      " from generate_series({}, {}) n",
      org, first, first + count - 1);
}

// The parsed members of a pull's reply.
struct Pulled {
  std::vector<std::string> keys;  // "table key"
  // The position to hand to the next pull as its "after".
  std::string next;
  // Stays false when the reply could not be read, so loops that follow the pages stop.
  bool more = false;
};

// Helpers that seed the cloud and read its log through /pull, as a workstation would. Those that
// return a value use EXPECT and not ASSERT, because a fatal assertion needs a function returning
// void; after a failure they go on with what they have.
class SyncRows : public SyncCloud {
 protected:
  // A staff member's account and profile in the clinic, made as the cloud's
  // own writes would leave them.
  std::string staff_member(const std::string& org, std::string_view email) {
    // The account comes first because the profile takes its id. The database makes the id, so
    // every call yields a new member.
    auto id =
        value(fmt::format("insert into auth.users (id, email, raw_user_meta_data) values (gen_random_uuid(), "
                          "'{}', '{{\"role\":\"lab\"}}') returning id",
                          email));
    run(
        fmt::format("insert into public.profiles (id, organization_id, role, full_name, email) values ('{}', '{}', "
                    "'lab', 'Lab Member', '{}')",
                    id, org, email));
    return id;
  }
  // The position after everything the workstation may pull now.
  std::string caught_up(const Workstation& ws) {
    // 0.0 lies before every logged change, so the walk begins with the whole log. Ten pages at
    // most keep a cloud that always says "more" from hanging the test; a test that logs more than
    // ten pages would get a position short of the end.
    std::string at = "0.0";
    for (int page = 0; page < 10; ++page) {
      auto pulled = pull(ws, at);
      at = pulled.next;
      if (!pulled.more) break;
    }
    return at;
  }
  // Each change of one page as "table key row", the row "null" for a deletion.
  std::vector<std::string> pulled_rows(const Workstation& ws, const std::string& after) {
    // Reads one page and does not look at "more", so callers start from a recent position, usually
    // caught_up() taken just before the change under test.
    auto reply = cloud_->send(sync_get("/pull?after=" + after, ws));
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> rows;
    auto body = api::json::parse(reply.body);
    const auto* changes = body ? body->find("changes")->get_if<api::json::Array>() : nullptr;
    if (!changes) return rows;
    for (const auto& change : *changes) {
      // A row that is absent and a row that is JSON null both count as a deletion. The row's
      // contents are left out of the result, so tests compare only whether a row came.
      const auto* row = change.find("row");
      rows.push_back(*change.find("table")->get_if<std::string>() + " " + api::json::to_json(*change.find("key")) +
                     " " + (row && !row->is_null() ? std::string("row") : std::string("null")));
    }
    return rows;
  }

  Pulled pull(const Workstation& ws, const std::string& after) {
    auto reply = cloud_->send(sync_get("/pull?after=" + after, ws));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto body = api::json::parse(reply.body);
    Pulled pulled;
    // A reply that is not JSON gives no keys, an empty next and no more pages; the failed status
    // check above has normally told why.
    if (!body) return pulled;
    if (const auto* changes = body->find("changes")->get_if<api::json::Array>()) {
      for (const auto& change : *changes)
        pulled.keys.push_back(*change.find("table")->get_if<std::string>() + " " +
                              api::json::to_json(*change.find("key")));
    }
    pulled.next = *body->find("next")->get_if<std::string>();
    pulled.more = *body->find("more")->get_if<bool>();
    return pulled;
  }
};

TEST_F(SyncRows, RefusesWhatAWorkstationMayNotWrite) {
  auto ws = paired("Front desk");
  auto other = value("insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  // Taken after pairing and before the first push, so that the comparison at the end covers all
  // the refused pushes together.
  auto before = count("public.patients");
  struct Case {
    std::string body;
    std::string reply;
  };
  // Good rows stand before the bad one in the first and third case. A cloud that wrote rows as it
  // read them would leave 1, 2 or 4 behind and change the count. The second case shows that a
  // table must be named with its schema.
  const Case cases[] = {
      {push_of({patient(ws.organization_id, 1), patient(ws.organization_id, 2),
                R"({"table":"auth.users","key":{"id":"x"},"row":{"id":"x"}})"}),
       sync_error("ZIZO-SYNC-422", "auth.users is not written on a workstation")},
      {push_of({R"({"table":"patients","key":{"id":3}})"}),
       sync_error("ZIZO-SYNC-422", "patients is not written on a workstation")},
      {push_of({patient(ws.organization_id, 4), patient(other, 5)}),
       sync_error("ZIZO-SYNC-422", "sync: a public.patients row of another clinic")},
  };
  for (const auto& c : cases) {
    auto reply = send(ws, "/push", c.body);
    EXPECT_EQ(reply.status, 422) << c.body;
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_EQ(count("public.patients"), before) << "nothing of a refused push is written";

  auto bad = cloud_->send(sync_get("/pull?after=abc", ws));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, sync_error("ZIZO-SYNC-400", "Not a log position"));
}

TEST_F(SyncRows, APushedRowReachesTheOtherWorkstationsOfTheClinicOnly) {
  auto w1 = paired("Front desk");
  auto w2 = paired("Lab");
  // Both positions are taken before the push, so what the later pulls bring can only have been
  // logged since.
  auto w1_start = pull(w1, "0.0").next;
  auto w2_start = pull(w2, "0.0").next;

  auto pushed = send(w1, "/push", push_of({patient(w1.organization_id, 101), patient(w1.organization_id, 102)}));
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  // These changes name no positions, so the reply has no "written_to".
  EXPECT_EQ(pushed.body, R"({"applied":2})");

  // A workstation is not sent its own changes back: the log keeps each change's origin, and w1's
  // pull leaves out what came from w1 while its position still moves on.
  EXPECT_THAT(pull(w1, w1_start).keys, ::testing::IsEmpty());
  EXPECT_THAT(pull(w2, w2_start).keys,
              ::testing::ElementsAre(R"(public.patients {"id":101})", R"(public.patients {"id":102})"));

  // A signature the desk stored comes up like any other row, and again when it is sent again.
  auto signature =
      fmt::format(R"({{"table":"public.zizo_signatures","key":{{"id":"5b0f1c9e-0000-4000-8000-000000000001"}},"row":)"
                  R"({{"id":"5b0f1c9e-0000-4000-8000-000000000001","organization_id":"{}","owner_id":"{}",)"
                  R"("image":"data:image/png;base64,AA=="}}}})",
                  w1.organization_id, admin_id_);
  // Without a position the second push cannot be known as a repeat, so it must simply be accepted
  // again; the test asks only for the status.
  for (int time = 0; time < 2; ++time) {
    auto stored = send(w1, "/push", push_of({signature}));
    EXPECT_EQ(stored.status, 200) << stored.body;
  }
}

// A change sent again after its reply was lost is written once, and what the
// clinic wrote since stands; a restored database's log starts over below the
// positions written before, and its changes are written all the same.
TEST_F(SyncRows, AChangeSentAgainIsWrittenOnceAndARestoredLogStartsOver) {
  auto ws = paired("Front desk");
  const std::int64_t id = 131;
  auto at = [&](std::string_view surname, std::string_view position) {
    auto change = patient(ws.organization_id, id, surname);
    return change.substr(0, change.size() - 1) + R"(,"position":")" + std::string(position) + R"("})";
  };
  // Adds "restored_from" to a push that otherwise names neither epoch nor settled position. The
  // text "now" given here is a marker that the loop below swaps for a real position.
  auto restored = [&](const std::string& change, const std::string& from) {
    return push_of({change}).substr(0, push_of({change}).size() - 1) + R"(,"restored_from":")" + from + R"("})";
  };
  // Counts only entries whose origin is this workstation, so the update made directly at the cloud
  // does not add to it.
  auto logged = [&] {
    return value(
        fmt::format("select count(*) from public.zizo_sync_log where table_name = 'public.patients' and key "
                    "= '{{\"id\": {}}}' and origin = '{}'",
                    id, ws.id));
  };
  struct Step {
    std::string body;
    int status;
    std::string reply;
    std::string surname;  // the cloud's after the step
    std::string_view why;
  };
  // The steps build on one another and must keep their order. The mark goes to 500.7, then 500.8,
  // the restore takes it down to 7.1, and 9.2 is then accepted although it lies far below 500.8.
  // The last position refused, 18446744073709551616, is 2 to the 64th, one more than an unsigned
  // 64-bit transaction id can hold.
  const Step steps[] = {
      {push_of({at("One", "500.7")}), 200, R"({"applied":1,"written_to":"500.7"})", "One", "written"},
      {push_of({at("One", "500.7")}), 200, R"({"applied":0,"resent":1,"written_to":"500.7"})", "One",
       "sent again: not written again"},
      {"desk", 0, "", "Desk", "another road writes the row"},
      {push_of({at("One", "500.7")}), 200, R"({"applied":0,"resent":1,"written_to":"500.7"})", "Desk",
       "sent again once more: the newer row stands"},
      {push_of({at("Two", "500.8")}), 200, R"({"applied":1,"written_to":"500.8"})", "Two", "a later change is written"},
      {restored(at("Three", "7.1"), "now"), 200, R"({"applied":1,"written_to":"7.1"})", "Three",
       "a restored log starts below the mark"},
      {push_of({at("Four", "9.2")}), 200, R"({"applied":1,"written_to":"9.2"})", "Four",
       "after the restore, its positions count"},
      {push_of({at("Five", "9.2x")}), 400, sync_error("ZIZO-SYNC-400", "Not a log position"), "Four", "no position"},
      {push_of({at("Five", "18446744073709551616.1")}), 400, sync_error("ZIZO-SYNC-400", "Not a log position"), "Four",
       "beyond a transaction id"},
  };
  for (const auto& step : steps) {
    if (step.body == "desk") {
      run(fmt::format("update public.patients set surname = 'Desk' where id = {}", id));
    } else {
      auto body = step.body;
      // The position can only be worked out here, when the step runs: the table of steps is built
      // before any of them has written to the cloud's log.
      if (auto now = body.find(R"("restored_from":"now")"); now != std::string::npos)
        body.replace(now, std::string_view(R"("restored_from":"now")").size(),
                     R"("restored_from":")" + caught_up(ws) + R"(")");
      auto reply = send(ws, "/push", body);
      EXPECT_EQ(reply.status, step.status) << step.why;
      EXPECT_EQ(reply.body, step.reply) << step.why;
    }
    // Checked after refused steps too, so a refusal that still wrote its row would show as "Five"
    // in place of "Four".
    EXPECT_EQ(value(fmt::format("select surname from public.patients where id = {}", id)), step.surname) << step.why;
    // The step is picked by its explanation, so rewording that text in the table without changing
    // it here would silently skip this check.
    if (step.why == "sent again: not written again") {
      EXPECT_EQ(logged(), "1") << "one entry for the change";
    }
  }
  // One, Two, Three and Four were each logged once. The two repeats, the update at the cloud and
  // the two refused pushes add nothing.
  EXPECT_EQ(logged(), "4");
}

// A push whose positions cannot be read as a log's, or whose change is known
// by another key than its row's, is refused whole: nothing of it is written,
// and no mark is made.
TEST_F(SyncRows, APushWithPositionsOrKeysOutOfPlaceIsRefusedWhole) {
  auto ws = paired("Front desk");
  auto at = [&](std::int64_t id, std::string_view position) {
    return positioned(patient(ws.organization_id, id), position);
  };
  // Only the key changes. The searched text ends in a brace right after 905, while the row goes on
  // with a comma, so the first match is the key; 10 is the length of that text.
  auto under_another_key = patient(ws.organization_id, 905);
  under_another_key.replace(under_another_key.find(R"({"id":905})"), 10, R"({"id":906})");
  const auto order = sync_error("ZIZO-SYNC-400", "Log positions are not in ascending order");
  const auto unreadable = sync_error("ZIZO-SYNC-400", "Not a log position");
  const auto other_key = sync_error("ZIZO-SYNC-422", "sync: a public.patients change whose key is not its row's");
  struct Case {
    std::string body;
    int status;
    std::string reply;
    std::string_view why;
  };
  // Positions must rise strictly, so an equal one is refused like a lower one, and the first must
  // lie after the settled position. In the second case from the end a good change at 904.1 goes
  // before the bad one and must not be written either. All the cases share one workstation, so a
  // mark left by one would disturb those after it.
  const Case cases[] = {
      {push_of({at(901, "900.5"), at(902, "900.4")}), 400, order, "out of order"},
      {push_of({at(901, "900.4"), at(902, "900.4")}), 400, order, "repeated"},
      {push_at({at(901, "900.4")}, "900.4"), 400, order, "at the position already settled"},
      {push_of({at(901, "000904.1")}), 400, unreadable, "a leading zero"},
      {push_of({at(901, "904.-1")}), 400, unreadable, "a negative sequence"},
      {push_of({at(901, "904.+1")}), 400, unreadable, "a signed sequence"},
      {push_at({at(901, "904.1")}, "0904.0"), 400, unreadable, "a settled position with a leading zero"},
      {push_of({at(901, "904.1"), positioned(under_another_key, "904.2")}), 422, other_key, "another key"},
      {push_of({under_another_key}), 422, other_key, "another key, from a workstation that names no positions"},
  };
  for (const auto& c : cases) {
    auto reply = send(ws, "/push", c.body);
    EXPECT_EQ(reply.status, c.status) << c.why;
    EXPECT_EQ(reply.body, c.reply) << c.why;
  }
  // The range takes in 906, the false key, as well as 905, the id in that row.
  EXPECT_EQ(count("public.patients where id between 901 and 906"), "0");
  // No entry at all for the workstation: a refused push must not move the mark, or honest changes
  // sent later at those positions would be taken for a log that went back.
  EXPECT_EQ(count("public.zizo_sync_pushed where workstation_id = '" + ws.id + "'"), "0");
}

// A change at or before the mark is taken as written before only when it is
// the very change written at its position, and only while the workstation's
// settled position has not gone back; anything else is a log that went back
// (a data folder put back, a cloned disk), refused with nothing written. The
// first push of a restore brings a new epoch, and a database of the
// workstation still on the old one is refused, pushing, pulling or ending
// the pairing all its copies share; the database of the new epoch ends it.
TEST_F(SyncRows, ALogThatWentBackIsToldAndADatabaseOfAnEarlierEpochIsRefused) {
  auto ws = paired("Front desk");
  auto at = [&](std::int64_t id, std::string_view surname, std::string_view position) {
    return positioned(patient(ws.organization_id, id, surname), position);
  };
  // Builds only the text of a step. The loop strips the leading "pull " and puts the rest into the
  // query.
  auto pull_as = [&](std::string_view pushed_to, std::string_view epoch) {
    return "pull pushed_to=" + std::string(pushed_to) + (epoch.empty() ? "" : "&epoch=" + std::string(epoch));
  };
  struct Step {
    // A push's, "pull ..." with the pull's names, "unpair ..." with its body,
    // or "sql ..." run at the cloud.
    std::string body;
    int status;
    std::string reply;  // checked when not empty; only a part of it when it begins with "..."
    std::string_view why;
  };
  // The leading dots ask for a match on a part, because the reply goes on with the cloud's whole
  // row, which the test does not spell out.
  const std::string stale_again = R"(..."stale":[{"table":"public.patients","key":{"id":951},"row":{)";
  // The order carries the test. The mark reaches 900.20; the pull then settles the log at 901.0,
  // so a push settled at 900.20 is refused while the same change settled at 901.0 is written. The
  // restore brings epoch e1 and starts the mark over, which is why 5.1 passes afterwards. A push
  // that names no epoch is judged by its positions: 6.1 settled at 0.0 is refused, 7.1 with no
  // settled position is written.
  const Step steps[] = {
      {push_at({at(951, "A", "900.10"), at(952, "B", "900.20")}, "0.0"), 200, R"({"applied":2,"written_to":"900.20"})",
       "written"},
      {push_at({at(951, "A", "900.10"), at(952, "B", "900.20")}, "0.0"), 200,
       R"({"applied":0,"resent":2,"written_to":"900.20"})", "sent again after a lost reply"},
      {push_at({at(953, "C", "900.20")}, "0.0"), 409, kWentBack, "another change at a position written"},
      {push_at({at(951, "Changed", "900.10")}, "0.0"), 409, kWentBack, "another row at a position written"},
      {push_at({at(954, "D", "900.15")}, "0.0"), 409, kWentBack, "nothing written at a position before the mark"},
      {pull_as("901.0", ""), 200, "", "the pull tells how far the log is settled"},
      {push_at({at(955, "E", "901.1")}, "900.20"), 409, kWentBack, "settled less far than the pull said"},
      {pull_as("0.0", ""), 409, kWentBack, "a pull is told too"},
      {push_at({at(955, "E", "901.1")}, "901.0"), 200, R"({"applied":1,"written_to":"901.1"})", "after it: written"},
      {push_at({}, "0.0", "e1", "now"), 200, R"({"applied":0})", "a restore's first push starts the mark over"},
      {"sql update public.patients set surname = 'Desk' where id = 951", 0, "", "the cloud's row changes after"},
      {push_at({at(951, "Mine", "5.0")}, "0.0", "e1", "now"), 200, stale_again, "the restore's rule keeps it out"},
      {push_at({at(951, "Mine", "5.0")}, "0.0", "e1", "now"), 200, stale_again, "and again after a lost reply"},
      {push_at({at(956, "F", "5.1")}, "0.0", "e1"), 200, R"({"applied":1,"written_to":"5.1"})",
       "below the old mark, in the new epoch"},
      {push_at({at(957, "G", "6.1")}, "0.0"), 409, kSuperseded, "a clone still on the old epoch"},
      {pull_as("0.0", ""), 409, kSuperseded, "pulling too"},
      {push_at({at(957, "G", "6.1")}, "5.1", "e2", "now"), 409, kSuperseded, "a new epoch only with a restore's first"},
      {pull_as("5.1", "e1"), 200, "", "the database of the new epoch pulls"},
      {push_of({at(958, "H", "7.1")}), 200, R"({"applied":1,"written_to":"7.1"})",
       "an earlier workstation names no epoch"},
      {"unpair {}", 409, kNotThisCopys, "a copy on the old epoch, or an earlier PC, which names none"},
      {R"(unpair {"epoch":"e2"})", 409, kNotThisCopys, "nor a database on an epoch the cloud never took"},
      {pull_as("5.1", "e1"), 200, "", "the pairing stands"},
      {R"(unpair {"epoch":"e1"})", 200, "{}", "the database the cloud takes ends it"},
      {pull_as("5.1", "e1"), 401, sync_error("ZIZO-SYNC-401", "Not a paired workstation"), "ended for every copy"},
  };
  std::optional<std::string> restored_from;  // one for the whole restore
  for (const auto& step : steps) {
    // Run directly at the cloud, so there is no reply to check; the status 0 in the table is never
    // read.
    if (step.body.starts_with("sql ")) {
      run(step.body.substr(4));
      continue;
    }
    http::Response reply;
    if (step.body.starts_with("pull ")) {
      // Every pull starts from 0.0, since these steps test the settled position and the epoch and
      // not the rows that come back.
      reply = cloud_->send(sync_get("/pull?after=0.0&" + step.body.substr(5), ws));
    } else if (step.body.starts_with("unpair ")) {
      reply = send(ws, "/unpair", step.body.substr(7));
    } else {
      auto body = step.body;
      if (auto now = body.find(R"("restored_from":"now")"); now != std::string::npos) {
        // Worked out once, at the restore's empty first push, before the cloud's own update to row
        // 951. Taken afresh for the later pushes it would lie after that update, and the cloud
        // could no longer tell that its row had changed since the restore.
        if (!restored_from) restored_from = caught_up(ws);
        body.replace(now, std::string_view(R"("restored_from":"now")").size(),
                     R"("restored_from":")" + *restored_from + R"(")");
      }
      reply = send(ws, "/push", body);
    }
    EXPECT_EQ(reply.status, step.status) << step.why;
    if (step.reply.starts_with("...")) {
      EXPECT_THAT(reply.body, HasSubstr(step.reply.substr(3))) << step.why;
      // A change that the restore's rule kept out was never written, so sending it again must
      // report it as stale once more and not as a repeat of something written.
      EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("resent"))) << step.why;
    } else if (!step.reply.empty()) {
      EXPECT_EQ(reply.body, step.reply) << step.why;
    }
  }
  // 951 keeps the cloud's own surname because "Mine" was stale. 953, 954 and 957 are missing
  // because each push that carried them was refused, and 955 is there from its second try.
  EXPECT_EQ(value("select string_agg(id || ' ' || surname, ',' order by id) from public.patients"
                  " where id between 951 and 958"),
            "951 Desk,952 B,955 E,956 F,958 H");
}

TEST_F(SyncRows, AnAccountSignedUpOnTheCloudComesDownWithItsProfile) {
  auto ws = paired("Front desk");
  auto keys = pull(ws, "0.0").keys;
  auto user = R"({"id":")" + admin_id_ + R"("})";
  // A superset is enough, as the first pull also brings other rows of the clinic.
  EXPECT_THAT(keys, ::testing::IsSupersetOf({"public.profiles " + user, "auth.users " + user}));

  // A profile moved to another clinic brings its user along there too.
  auto other = value("insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  run("update public.profiles set organization_id = '" + other + "' where id = '" + admin_id_ + "'");
  // Only the profile was updated, so the newest auth.users entry in the log must have come from
  // that update, and it has to carry the clinic the profile moved to.
  EXPECT_EQ(value("select organization_id::text from public.zizo_sync_log where table_name = 'auth.users'"
                  " order by seq desc limit 1"),
            other);
}

// Removed (no clinic) or moved to another clinic, a member is gone for the
// PCs of the clinic left, their profile and account both, as a first copy
// would leave them; the PCs of the clinic joined get both.
TEST_F(SyncRows, AMemberWhoLeavesTheClinicComesDownAsGone) {
  auto ws = paired("Front desk");
  auto other = value("insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  struct Case {
    std::string_view email;
    std::string clinic;  // SQL: where the member goes
  };
  // The clinic is put into the statement as SQL, so the id brings its own quotes and null stands
  // bare.
  const Case cases[] = {{"removed@sync.ng", "null"}, {"moved@sync.ng", "'" + other + "'"}};
  for (const auto& c : cases) {
    auto id = staff_member(ws.organization_id, c.email);
    // Taken after the member was made and before they leave, so the pull below holds only the
    // departure. The matcher allows exactly two changes, in either order.
    auto at = caught_up(ws);
    run("update public.profiles set organization_id = " + c.clinic + " where id = '" + id + "'");
    auto key = R"({"id":")" + id + R"("})";
    EXPECT_THAT(pulled_rows(ws, at),
                ::testing::UnorderedElementsAre("public.profiles " + key + " null", "auth.users " + key + " null"))
        << c.email;
  }
}

// Only a PC of the member's clinic may let the member go, and only to no
// clinic: its push writes over the clinic's own row, and the other PCs of
// the clinic learn of it. Another clinic's PC sending the same is refused.
TEST_F(SyncRows, APcOfTheClinicMayLetAMemberGo) {
  auto w1 = paired("Front desk");
  auto w2 = paired("Lab");
  auto id = staff_member(w1.organization_id, "goes@sync.ng");
  // This clinic is made through the sign-up endpoint and not by SQL, because pairing a PC to it
  // needs an access token of its own administrator.
  auto made = cloud_->send(json_post(
      "/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":"other-lab"},)"
                            R"("admin":{"full_name":"C D","email":"admin@other.ng","password":"long-enough"}})"));
  ASSERT_EQ(made.status, 200) << made.body;
  auto stranger = pair(R"({"name":"Elsewhere"})", text_member(made.body, "access_token"));
  ASSERT_EQ(stranger.status, 200) << stranger.body;
  Workstation elsewhere{text_member(stranger.body, "workstation_id"), text_member(stranger.body, "organization_id"),
                        text_member(stranger.body, "token")};
  // Takes the profile as the cloud has it now and replaces only its clinic; in a jsonb merge the
  // right side wins. A clinic of null stays in the row as a JSON null, so the push says "no
  // clinic" and does not just leave the member out.
  auto profile_with = [&](const std::string& clinic) {
    return R"({"table":"public.profiles","key":{"id":")" + id + R"("},"row":)" +
           value("select (to_jsonb(p) || jsonb_build_object('organization_id', " + clinic +
                 "::uuid))::text from public.profiles p where id = '" + id + "'") +
           "}";
  };
  auto w2_at = caught_up(w2);

  struct Case {
    const Workstation* from;
    std::string clinic;
    int status;
    std::string reply;
  };
  // The accepted push must come last: once the member has no clinic, the two refusals would no
  // longer be tested against a row of the first clinic.
  const Case cases[] = {
      {&elsewhere, "null", 422,
       sync_error("ZIZO-SYNC-422",
                  R"(sync: public.profiles {\"id\":\")" + id + R"(\"}: that key is another clinic's row)")},
      {&w1, "'" + elsewhere.organization_id + "'", 422,
       sync_error("ZIZO-SYNC-422", "sync: a public.profiles row of another clinic")},
      {&w1, "null", 200, R"({"applied":1})"},
  };
  for (const auto& c : cases) {
    auto reply = send(*c.from, "/push", push_of({profile_with(c.clinic)}));
    EXPECT_EQ(reply.status, c.status) << c.clinic;
    EXPECT_EQ(reply.body, c.reply) << c.clinic;
  }
  EXPECT_EQ(value("select coalesce(organization_id::text, 'none') from public.profiles where id = '" + id + "'"),
            "none");
  // Both halves are needed. The operator ->> gives null for an absent key as well as for a null
  // value, and ? proves that the key is there.
  EXPECT_EQ(value("select raw_user_meta_data ->> 'organization_id' is null and raw_user_meta_data ? "
                  "'organization_id' from auth.users where id = '" +
                  id + "'"),
            "t")
      << "the account follows its profile";
  auto key = R"({"id":")" + id + R"("})";
  EXPECT_THAT(pulled_rows(w2, w2_at), ::testing::IsSupersetOf({"public.profiles " + key + " null"}));
}

// Rows of another clinic that name this clinic's visits and person, pushed
// by that clinic's PC past the keys that hold a row to its own clinic: a
// payment by POS, a write-off and a visit owing a million naira. When this
// clinic's PC next pushes its own rows, the cloud works its figures out from
// its own rows alone: its visit stays unpaid, nothing more is written off and
// its person owes what its visits do.
TEST_F(SyncRows, AnotherClinicsRowsNamingTheClinicsVisitsAndPersonMoveNoneOfItsFigures) {
  auto ws = paired("Front desk");
  const auto& org = ws.organization_id;
  auto other = value("insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  // The starting debt agrees with the two visits below: 5000 + 33000 = 38000.
  run(fmt::format(
      "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn, outstanding_balance)"
      " values (961, '{0}', 'Ada', 'Obi', 'M-961', 38000)",
      org));
  run(fmt::format(
      "insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age,"
      " sex, phone, total_amount, net_amount, paid_amount, payment_status)"
      " values (961, '{0}', 961, 'S-961', 'Ada', 'Obi', '30', 'F', '0803', 5000, 5000, 0, 'unpaid'),"
      " (962, '{0}', 961, 'S-962', 'Ada', 'Obi', '30', 'F', '0803', 33000, 33000, 0, 'unpaid')",
      org));
  // In the replica role ordinary triggers and foreign key checks do not fire, which lets the other
  // clinic's rows name visits 961 and 962 and person 961. "set local" ends with the transaction,
  // so the block must do the setting and the inserts together.
  run(fmt::format(R"sql(
    do $$ begin
      set local session_replication_role = replica;
      insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)
      values (gen_random_uuid(), '{0}', 961, 5000, 'pos', now(), 'later');
      insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)
      values (gen_random_uuid(), '{0}', 962, 5000, 'hardship', 'cannot pay', now());
      insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age,
                                   sex, phone, total_amount, net_amount, paid_amount, payment_status)
      values (963, '{0}', 961, 'X-963', 'Ada', 'Obi', '30', 'F', '0803', 1000000, 1000000, 0, 'unpaid');
    end $$)sql",
                  other));

  // The row claims nothing paid and "unpaid", as a workstation would send it. For 962 the cloud
  // must come to another figure by itself from the payment in the same push.
  auto visit_row = [&](std::int64_t id, std::string_view net) {
    return fmt::format(
        R"({{"table":"public.patients","key":{{"id":{0}}},"row":{{"id":{0},"organization_id":"{1}",)"
        R"("patient_profile_id":961,"slip_number":"S-{0}","first_name":"Ada","surname":"Obi","age":"30","sex":"F",)"
        R"("phone":"0803","total_amount":{2},"net_amount":{2},"paid_amount":0,"payment_status":"unpaid"}}}})",
        id, org, net);
  };
  auto payment = value("select gen_random_uuid()");
  auto pushed =
      send(ws, "/push",
           push_of({R"({"table":"public.patient_profiles","key":{"id":961},"row":{"id":961,"organization_id":")" + org +
                        R"(","first_name":"Ada","surname":"Obi","mrn":"M-961","outstanding_balance":38000}})",
                    visit_row(961, "5000"), visit_row(962, "33000"),
                    R"({"table":"public.visit_payments","key":{"id":")" + payment + R"("},"row":{"id":")" + payment +
                        R"(","organization_id":")" + org +
                        R"(","patient_id":962,"amount":1000,"method":"cash","received_at":"2026-03-01T10:00:00Z",)"
                        R"("stage":"later"}})"}));
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  // Had the other clinic's rows counted, 961 would be paid by POS and 962 would have 5000 written
  // off. Only this clinic's cash of 1000 counts, which leaves 962 partly paid. concat_ws skips
  // nulls, so a null column would show as a missing word.
  EXPECT_EQ(
      value("select string_agg(concat_ws(' ', id, paid_amount::numeric(20, 2), payment_status, payment_method,"
            " written_off_amount::numeric(20, 2)), ', ' order by id) from public.patients where id in (961, 962)"),
      "961 0.00 unpaid cash 0.00, 962 1000.00 partial cash 0.00");
  // 38000 less the 1000 paid is 37000. The other clinic's visit would have added a million, and
  // its payment and write-off would have taken 5000 each away.
  EXPECT_EQ(value("select outstanding_balance::numeric(20, 2) from public.patient_profiles where id = 961"),
            "37000.00");
}

// A push that holds visits and nothing else still works out what their
// person owes: a busy desk's pushes are mostly such.
TEST_F(SyncRows, VisitsPushedAloneMoveTheirPersonsDebt) {
  auto ws = paired("Front desk");
  const auto& org = ws.organization_id;
  run(fmt::format(
      "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn, outstanding_balance)"
      " values (971, '{0}', 'Ngozi', 'Eze', 'M-971', 0)",
      org));
  run(fmt::format(
      "insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age,"
      " sex, phone, total_amount, net_amount, paid_amount, payment_status)"
      " values (971, '{0}', 971, 'S-971', 'Ngozi', 'Eze', '41', 'F', '0805', 7000, 7000, 0, 'unpaid'),"
      " (972, '{0}', 971, 'S-972', 'Ngozi', 'Eze', '41', 'F', '0805', 2500, 2500, 0, 'unpaid')",
      org));
  auto visit_row = [&](std::int64_t id, std::string_view net) {
    return fmt::format(
        R"({{"table":"public.patients","key":{{"id":{0}}},"row":{{"id":{0},"organization_id":"{1}",)"
        R"("patient_profile_id":971,"slip_number":"S-{0}","first_name":"Ngozi","surname":"Eze","age":"41",)"
        R"("sex":"F","phone":"0805","total_amount":{2},"net_amount":{2},"paid_amount":0,"payment_status":"unpaid"}}}})",
        id, org, net);
  };
  // Kept as the query's text and not its result, because it is run again after each push.
  const auto owed = "select outstanding_balance::numeric(20, 2) from public.patient_profiles where id = 971";
  auto first = send(ws, "/push", push_of({visit_row(971, "7000")}));
  ASSERT_EQ(first.status, 200) << first.body;
  // Only visit 971 was pushed, yet the debt is 7000 + 2500 = 9500: it is summed over all the
  // person's visits at the cloud, not over those in the push.
  EXPECT_EQ(value(owed), "9500.00");
  // Put back to zero so that the second push has to work the debt out again; otherwise 9500 could
  // simply be left from the first.
  run("update public.patient_profiles set outstanding_balance = 0 where id = 971");
  auto both = send(ws, "/push", push_of({visit_row(971, "7000"), visit_row(972, "2500")}));
  ASSERT_EQ(both.status, 200) << both.body;
  EXPECT_EQ(value(owed), "9500.00");
}

TEST_F(SyncRows, PagesOfFiveHundredUpToTheOldestOpenTransaction) {
  auto ws = paired("Front desk");
  // All 1200 rows share one transaction, so page ends fall inside it and the position needs its
  // second part, the sequence, to go on from there.
  run(insert_patients(ws.organization_id, 1001, 1200));
  std::vector<bool> more;
  std::string at = "0.0";
  std::size_t rows = 0;
  for (int page = 0; page < 5 && (more.empty() || more.back()); ++page) {
    auto pulled = pull(ws, at);
    more.push_back(pulled.more);
    rows += pulled.keys.size();
    at = pulled.next;
  }
  // 500, 500, then the last 200 and the few rows that pairing and set-up logged. Those extra rows
  // are why the total is checked as at least 1200.
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_GE(rows, 1200u);
  ASSERT_THAT(at, MatchesRegex(R"([0-9]+\.0)"));
  // Cuts off the ".0" just matched, leaving the transaction id.
  auto tx = at.substr(0, at.size() - 2);
  // The last page goes past every logged transaction but not past the oldest one still running,
  // which is what the snapshot's xmin gives. Everything below that bound is finished, so nothing
  // can still appear behind the position.
  EXPECT_EQ(value("select '" + tx + "'::xid8 > (select max(tx) from public.zizo_sync_log) and '" + tx +
                  "'::xid8 <= pg_snapshot_xmin(pg_current_snapshot())"),
            "t")
      << "the last page ends at the bound";

  // A transaction still writing holds the position back until it commits,
  // even though a later one committed first.
  auto open = server::db::Connection::open(testing::cluster().conninfo(database_)).value();
  // A connection of its own, since this transaction has to stay open while the next insert commits
  // separately.
  ASSERT_TRUE(open.exec("begin"));
  ASSERT_TRUE(open.exec(insert_patients(ws.organization_id, 5001, 1)));
  auto open_tx = open.query("select pg_current_xact_id()::text").value();
  run(insert_patients(ws.organization_id, 5002, 1));
  auto held = pull(ws, at);
  EXPECT_THAT(held.keys, ::testing::IsEmpty());
  // The position stops at the very start of the open transaction. Had it moved on past 5002, row
  // 5001 would have been committed behind it and never pulled.
  EXPECT_EQ(held.next, std::string(open_tx.row(0).text(0)) + ".0");
  ASSERT_TRUE(open.exec("commit"));
  EXPECT_THAT(pull(ws, held.next).keys,
              ::testing::ElementsAre(R"(public.patients {"id":5001})", R"(public.patients {"id":5002})"));
}

TEST_F(SyncRows, SnapshotPagesATableOfTheClinic) {
  auto ws = paired("Front desk");
  // Without a table the reply holds no rows, only a position in the log, in the same form as a
  // pull's "next".
  auto bare = cloud_->send(sync_get("/snapshot", ws));
  EXPECT_EQ(bare.status, 200);
  EXPECT_THAT(bare.body, MatchesRegex(R"(\{"rows":\[\],"after":null,"position":"[0-9]+\.0"\})"));

  auto unlisted = cloud_->send(sync_get("/snapshot?table=patients", ws));
  EXPECT_EQ(unlisted.status, 422);
  EXPECT_EQ(unlisted.body, sync_error("ZIZO-SYNC-422", "Not a synced table"));

  // Exactly one full page. The cloud still names 7500 as the key to go on from, and it takes one
  // more request, answered with no rows and a null "after", to learn that the table is done.
  run(insert_patients(ws.organization_id, 7001, 500));
  auto full = cloud_->send(sync_get("/snapshot?table=public.patients", ws));
  ASSERT_EQ(full.status, 200);
  EXPECT_THAT(full.body, HasSubstr(R"("after":{"id":7500})"));
  // The query is the key {"id":7500} percent-encoded, just as the page before gave it in "after".
  auto rest = cloud_->send(sync_get("/snapshot?table=public.patients&after=%7B%22id%22%3A7500%7D", ws));
  EXPECT_THAT(rest.body, MatchesRegex(R"(\{"rows":\[\],"after":null,"position":"[0-9]+\.0"\})"));
}

}  // namespace
}  // namespace zizo::cloud::test
