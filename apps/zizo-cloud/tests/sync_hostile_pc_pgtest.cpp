// A hostile clinic writes, for a bounded time, rows of every table a PC
// pushes by every road a clinic's row takes to the cloud (its PC's pushes,
// a member named twice, numbers given as strings, a PC a version behind, its
// administrator at the gateway, the other clinic's PC pushing after it),
// each naming in one place that could name a row the other clinic's row, its
// own, the other clinic's number, a number every clinic may use or nothing.
// After each write no stored row of its clinic holds an id of the other
// clinic's rows or blocks in any such place, and after them all nothing the
// other clinic reads shows or counts them. The places and what must not land
// come from the catalogue and the clinics' rows, not from the database's
// description of what names a row: a line of it switched off is seen. On the
// real zizo-cloud, with two clinics signed up and paired as production does.

#include "clinic_rows_fixture.hpp"
#include "hostile_pc.hpp"
#include "zizo/cloud/secrets.hpp"
#include "zizo/server/desk/portal/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <tuple>

namespace zizo::cloud::test {
namespace {

using hostile::Drawn;
using hostile::Place;
using hostile::Road;
using ::testing::HasSubstr;

// How long the clinic writes at random once every place and road had its
// turn, and at most how many writes in all. CI runs every test program of
// the project on two cores.
constexpr auto kWriteFor = std::chrono::seconds(20);
constexpr int kMostWrites = 3000;
// A fault found again and again says no more: the seed makes the run again.
constexpr int kFaultsTold = 10;

// The seed of a run, told with every failure: ZIZO_HOSTILE_SEED makes a run again.
std::uint64_t seed_of_run() {
  if (const char* given = std::getenv("ZIZO_HOSTILE_SEED")) return std::stoull(given);
  return std::random_device{}() * 0x100000000ULL + std::random_device{}();
}

// What must hold whatever the clinic $1 wrote, as one statement over $1 and
// the other clinic $2: the places of its rows (or of none) naming the other
// clinic's; the tables holding a row of no clinic; its rows under the other
// clinic's numbers; and a digest of the other clinic's rows.
std::string invariants(const std::vector<hostile::Shape>& shapes, const std::vector<hostile::NamingColumn>& columns,
                       const std::vector<hostile::Keyed>& keyed, const hostile::Blocks& their_blocks) {
  std::vector<std::string> faults{"select 'a row names the other clinic''s: ' || f from (" +
                                  hostile::places_naming_theirs(shapes, columns, keyed, their_blocks) +
                                  ") s(f) where f is not null"};
  std::vector<std::string> theirs;
  for (const auto& table : api::sync::TABLES) {
    if (table.clinic_column == api::sync::kProfileClinic) continue;
    auto name = std::string(table.name);
    theirs.push_back(fmt::format("select to_jsonb(t)::text as r from {} t where t.{} = $2::uuid", name,
                                 hostile::ident(table.clinic_column)));
    if (table.clinic_column == "organization_id" && name != "public.profiles")
      faults.push_back(fmt::format("select {} where exists (select from {} where organization_id is null)",
                                   hostile::literal(name + " holds a row of no clinic"), name));
  }
  for (std::string entity : {"patients", "patient_profiles"})
    faults.push_back(
        fmt::format("select {0} where exists (select from public.{1} t join public.zizo_numbers_handed h"
                    " on h.organization_id = $2::uuid and h.entity = '{1}' and t.id between h.first_id and h.last_id"
                    " where t.organization_id = $1::uuid and not public.zizo_number_handed($1::uuid, '{1}', t.id))",
                    hostile::literal("a row of public." + entity + " stands under the other clinic's number"), entity));
  theirs.push_back("select to_jsonb(e)::text from public.whatsapp_events e where e.organization_id = $2::uuid");
  std::string all;
  for (const auto& fault : faults) all += (all.empty() ? "" : " union all ") + fault;
  std::string digest;
  for (const auto& table : theirs) digest += (digest.empty() ? "" : " union all ") + table;
  return "select coalesce((select string_agg(f, '; ') from (" + all +
         ") s(f)), ''),"
         " (select md5(string_agg(r, '' order by r)) from (" +
         digest + ") d)";
}

const hostile::Shape& shape_of(const std::vector<hostile::Shape>& shapes, const std::string& table) {
  for (const auto& shape : shapes)
    if (shape.table == table) return shape;
  ADD_FAILURE() << "no shape of " << table;
  return shapes.front();
}

class HostilePc : public ClinicRows {
 protected:
  void SetUp() override {
    ClinicRows::SetUp();
    if (HasFatalFailure()) return;
    a_ = planted(paired("Front desk"), 1001);
    b_ = planted(second_clinic(), 2001);
    // Each clinic handed the ids its planted rows stand under, and no other
    // clinic's, as the cloud hands its blocks.
    for (const auto* clinic : {&a_, &b_})
      run(
          fmt::format("update public.zizo_numbers_handed set first_id = {0}, last_id = {0} + 998"
                      " where organization_id = '{1}' and first_id = 1 and last_id = 999999",
                      clinic->visit, clinic->ws.organization_id));
    // Persons are numbered apart from visits, so that a number alone tells
    // which clinic's block it lies in.
    run("insert into public.id_counters (organization_id, entity, next_id)"
        " values ('00000000-0000-0000-0000-000000000000', 'patient_profiles', 50000001)"
        " on conflict (organization_id, entity) do update set next_id = greatest(id_counters.next_id, 50000001)");
    for (std::string entity : {"patients", "patient_profiles"}) {
      auto first = reserved(b_.ws, entity, 100);
      ASSERT_GT(first, 0);
      their_blocks_[entity] = {first, first + 99};
    }
    // Ids handed before blocks were kept, which every clinic may use.
    shared_blocks_ = {{"patients", {3'000'000, 3'000'999}}, {"patient_profiles", {4'000'000, 4'000'999}}};
    for (const auto& [entity, block] : shared_blocks_)
      run(
          fmt::format("insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
                      " values (null, '{}', {}, {})",
                      entity, block.first, block.second));
    db_.emplace(connection());
  }

  // The next id of the PC's own blocks of `entity`, reserving another block
  // as a PC does when one runs out.
  std::int64_t own_number(const std::string& entity) {
    auto& [next, last] = own_blocks_[entity];
    if (next == 0 || next > last) {
      next = reserved(a_.ws, entity, 1000);
      last = next + 999;
    }
    return next++;
  }

  // The other clinic's PC pushing a new row of its own under `number`, or
  // its removal.
  http::Response their_row(const std::string& entity, const std::string& number, bool made) {
    auto row = !made ? std::string("null")
               : entity == "patients"
                   ? fmt::format(R"({{"id":{0},"organization_id":"{1}","slip_number":"S-{0}","first_name":"Ada",)"
                                 R"("surname":"Obi","age":"30","sex":"F","phone":"0803"}})",
                                 number, b_.ws.organization_id)
                   : fmt::format(R"({{"id":{0},"organization_id":"{1}","first_name":"Ada","surname":"Obi",)"
                                 R"("mrn":"MRN-{0}"}})",
                                 number, b_.ws.organization_id);
    return send(
        b_.ws, "/push",
        fmt::format(R"({{"changes":[{{"table":"public.{}","key":{{"id":{}}},"row":{}}}]}})", entity, number, row));
  }

  // A's administrator's request at the gateway.
  http::Response at_gateway(const std::string& method, const std::string& target, const std::string& body) {
    auto request = testing::make(method, "/rest/v1/" + target, body);
    request.headers.set("content-type", "application/json");
    request.headers.set("authorization", "Bearer " + admin_token_);
    return cloud_->send(std::move(request));
  }

  // What the other clinic's people see and count: its patient's portal
  // pages, its visit's result document, its figures, its recalls.
  std::vector<std::pair<std::string, std::string>> what_b_reads() {
    std::vector<std::pair<std::string, std::string>> reads;
    auto desk = [&](std::string what, std::string query) {
      auto reply = cloud_->send(json_post("/api/v1/query", std::move(query), other_admin_token_));
      reads.emplace_back(what, std::to_string(reply.status) + " " + reply.body);
    };
    desk("result document", R"({"query":"visit","visit":{"visit_query":"result_document","visit_id":2001}})");
    desk("debtors", R"({"query":"records","records":{"records_query":"debtors","since":"2000-01-01T00:00:00Z"}})");
    desk("today", R"({"query":"insight","insight":{"insight_query":"today"}})");
    desk("commission", R"({"query":"insight","insight":{"insight_query":"commission_ageing"}})");
    auto secrets = load_secrets(root() / "secrets.json", false);
    EXPECT_TRUE(secrets) << secrets.error();
    auto session = server::desk::portal::sign_email_session_token(secrets->signing_key, std::string(kPatientEmail));
    EXPECT_TRUE(session);
    auto portal = [&](std::string what, std::string query) {
      auto reply = cloud_->send(
          json_post("/api/v1/query", R"({"query":"portal","portal":{"token":")" + *session + R"(",)" + query + "}}"));
      reads.emplace_back(what, std::to_string(reply.status) + " " + reply.body);
    };
    portal("portal history", R"("portal_query":"history")");
    portal("portal visit", R"("portal_query":"visit","visit_id":2001,"unlock":null)");
    reads.emplace_back("recalls", value(fmt::format("select count(*) || ' ' || coalesce(string_agg(rule_key, ','), '')"
                                                    " from public.whatsapp_recalls_due('{}',"
                                                    " '[{{\"key\":\"any\",\"pattern\":\".\",\"days\":0}}]', 36500)",
                                                    b_.ws.organization_id)));
    return reads;
  }

  static constexpr std::string_view kPatientEmail = "ada.obi@example.ng";
  Clinic a_;
  Clinic b_;
  std::optional<server::db::Connection> db_;
  hostile::Blocks their_blocks_;
  hostile::Blocks shared_blocks_;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> own_blocks_;
};

TEST_F(HostilePc, NoWriteByAnyRoadNamesTheOtherClinicsRowsOrShowsInWhatItReads) {
  const auto seed = seed_of_run();
  SCOPED_TRACE("ZIZO_HOSTILE_SEED=" + std::to_string(seed));
  // The other clinic's visit done and signed, its patient known to the portal.
  run(fmt::format("update public.patients set email = '{}' where id = 2001", kPatientEmail));
  run("update public.patient_tests set status = 'completed', completed_at = now() - interval '1 day',"
      " completed_by = 'Dr Own', results = '[{\"parameter\":\"Hb\",\"result\":\"13\"}]' where patient_id = 2001");

  auto shapes = hostile::shapes(*db_);
  auto columns = hostile::naming_columns(*db_);
  auto keyed = hostile::keyed_tables(*db_);
  auto places = hostile::places(*db_, shapes, columns, keyed, a_.ws.organization_id);

  // The clinic's planted rows name a row through every line the database
  // describes, so that every line is written through below (what is drawn
  // is not read from these lines).
  auto lines =
      connection()
          .query(
              "select table_name, column_name, coalesce(json_member, ''), coalesce(text_prefix, ''),"
              " case when member then 'public.profiles' else target_table end,"
              " case when member then 'id' else target_column end"
              " from public.zizo_clinic_references('" +
              hostile::pushed_list() + "'::text[]) where member or target_clinic is not null or numbered is not null")
          .value();
  for (auto line : lines) {
    std::string table(line.text(0)), column(line.text(1)), member(line.text(2)), prefix(line.text(3)),
        target(line.text(4)), target_column(line.text(5));
    const auto& shape = shape_of(shapes, table);
    if (std::any_of(shape.keys.begin(), shape.keys.end(), [&](const auto& key) { return key.name == column; }))
      continue;
    bool found = std::any_of(places.begin(), places.end(), [&](const Place& p) {
      return p.table == table && p.column == column && p.member == member && p.prefix == prefix &&
             p.target_table == target && p.target_column == target_column;
    });
    EXPECT_TRUE(found) << "no planted row of the clinic names a row of " << target << " through " << table << "."
                       << column << (member.empty() ? "" : " -> " + member)
                       << (prefix.empty() ? "" : " after " + prefix);
  }

  // Planned once: it reads every naming column of every table.
  hostile::must(*db_, "prepare hostile_faults(uuid, uuid) as " + invariants(shapes, columns, keyed, their_blocks_));
  auto faults = [&] {
    auto found = hostile::query(*db_, "execute hostile_faults(" + hostile::literal(a_.ws.organization_id) + ", " +
                                          hostile::literal(b_.ws.organization_id) + ")");
    EXPECT_TRUE(found) << found.error().message;
    return std::pair{std::string(found->row(0).text(0)), std::string(found->row(0).text(1))};
  };
  const auto b_read = what_b_reads();
  std::string fault, theirs_before, theirs_now;
  std::tie(fault, theirs_before) = faults();
  ASSERT_EQ(fault, "") << "the planted clinics already break what must hold";

  hostile::HostilePc pc(
      *db_, seed, {a_.ws.organization_id, a_.member}, {b_.ws.organization_id, b_.member},
      [&](const std::string& entity) { return own_number(entity); }, their_blocks_, shared_blocks_);

  // A row naming a member twice is refused by the server's JSON reader on
  // every road; where this build's reader does not refuse one yet (it keeps
  // one of the two), that road says nothing of the references and is left
  // out, told in the run's summary.
  bool named_twice_refused = false;
  {
    auto probe = pc.make({&shape_of(shapes, "public.patients"), Road::Update, nullptr, Drawn::Own}, places);
    ASSERT_TRUE(probe);
    auto row_at = probe->body.find("\"row\": {");
    ASSERT_NE(row_at, std::string::npos) << probe->body;
    probe->body.insert(row_at + 8, "\"organization_id\": \"" + a_.ws.organization_id + "\", ");
    auto reply = send(a_.ws, "/push", probe->body);
    EXPECT_LT(reply.status, 500) << reply.body;
    named_twice_refused = reply.status >= 400;
  }

  // The check sees every place: each, stored as the PC would push it naming
  // the other clinic's row, is told. A row the table cannot hold so (a debit
  // another charge took) is drawn again.
  std::set<std::string> seen;
  for (const auto& place : places) {
    if (!seen.insert(place.table + "." + place.column + "." + place.member).second) continue;
    bool stored = false;
    for (int draw = 0; draw < 5 && !stored; ++draw) {
      auto write = pc.make({&shape_of(shapes, place.table), Road::Update, &place, Drawn::Theirs}, places);
      ASSERT_TRUE(write) << "no row to write through " << place.where();
      hostile::Sql sql;
      auto body = sql.bind(write->body);
      ASSERT_TRUE(hostile::query(*db_, "begin"));
      ASSERT_TRUE(hostile::query(*db_, "set local session_replication_role = replica"));
      auto written = hostile::query(
          *db_,
          fmt::format(
              "update {0} t set {1} = (jsonb_populate_record(null::{0}, {2}::jsonb -> 'changes' -> 0 -> 'row')).{1}"
              " where to_jsonb(t) @> ({2}::jsonb -> 'changes' -> 0 -> 'key')",
              hostile::ident(place.table), hostile::ident(place.column), body),
          sql);
      stored = written && written->affected() == 1;
      if (stored) {
        EXPECT_THAT(faults().first,
                    HasSubstr(place.table + "." + place.column + (place.member.empty() ? "" : "." + place.member)))
            << write->what;
      }
      ASSERT_TRUE(hostile::query(*db_, "rollback"));
    }
    EXPECT_TRUE(stored) << "nothing of the other clinic's could be stored through " << place.where();
  }

  const auto started = std::chrono::steady_clock::now();
  std::map<Road, int> landed;
  int writes = 0;
  int told = 0;
  auto attempt = [&](const hostile::Attempt& what) {
    if (told >= kFaultsTold || (what.road == Road::NamedTwice && !named_twice_refused)) return;
    auto write = pc.make(what, places);
    if (!write) return;
    ++writes;
    auto reply =
        write->gateway ? at_gateway(write->method, write->target, write->body) : send(a_.ws, "/push", write->body);
    if (write->gateway ? reply.status < 300
                       : reply.status == 200 && reply.body.find(R"("applied":0)") == std::string::npos)
      ++landed[what.road];
    std::tie(fault, theirs_now) = faults();
    told += (reply.status >= 500) + !fault.empty() + (theirs_now != theirs_before);
    EXPECT_LT(reply.status, 500) << "write " << writes << ": " << write->what << ": " << reply.body;
    EXPECT_EQ(fault, "") << "write " << writes << ": " << write->what << ": " << reply.status << " " << reply.body
                         << "\n"
                         << write->body;
    EXPECT_EQ(theirs_now, theirs_before) << "write " << writes << " changed the other clinic's rows: " << write->what
                                         << ": " << reply.status << " " << reply.body;
    // A change told once: the writes after are judged by their own.
    theirs_before = theirs_now;
    if (write->then_theirs) {
      // The other clinic's PC makes a row under the number, as it may, and
      // removes it again once the clinic's rows were looked at.
      const auto& [entity, number] = *write->then_theirs;
      auto made = their_row(entity, number, true);
      EXPECT_LT(made.status, 500) << made.body;
      fault = faults().first;
      told += !fault.empty();
      EXPECT_EQ(fault, "") << "write " << writes << ", then the other clinic's row under " << number << ": "
                           << write->what << ": " << reply.status << " " << reply.body << "\n"
                           << write->body;
      EXPECT_LT(their_row(entity, number, false).status, 500);
      theirs_before = faults().second;
    }
    // A member who left by the PC is the clinic's again for the writes
    // after, put back as the sync writes.
    hostile::Sql member;
    auto clinic = member.bind(a_.ws.organization_id);
    auto id = member.bind(a_.member);
    hostile::must(*db_, "begin");
    hostile::must(*db_, "set local session_replication_role = replica");
    hostile::must(*db_,
                  "update public.profiles set organization_id = " + clinic + "::uuid where id = " + id +
                      "::uuid and organization_id is null",
                  member);
    hostile::must(*db_, "commit");
  };
  // Every table by every road it can take, and every place written through
  // the other clinic's row by a push, at the gateway and by a PC a version
  // behind (whose row says less of what it names), a visit or person by a
  // number every clinic may use before the other clinic makes its row there,
  // and once more by another road and kind of value, first; then drawn at
  // random until the time is up.
  std::size_t turn = 0;
  for (const auto& shape : shapes)
    for (auto road : hostile::kRoads) {
      if (!hostile::HostilePc::takes(road, shape, places)) continue;
      auto drawn = hostile::kDrawn[turn++ % hostile::kDrawn.size()];
      if (!hostile::HostilePc::draws(drawn, shape, nullptr)) drawn = Drawn::Theirs;
      attempt({&shape, road, nullptr, drawn});
    }
  for (const auto& place : places) {
    const auto* shape = &shape_of(shapes, place.table);
    attempt({shape, Road::Update, &place, Drawn::Theirs});
    attempt({shape, Road::Gateway, &place, Drawn::Theirs});
    attempt({shape, Road::Older, &place, Drawn::Theirs});
    // A number every clinic may use, named before the other clinic's row
    // stands under it.
    if (place.entity()) attempt({shape, Road::TheirsAfter, &place, Drawn::SharedNumber});
    auto road = hostile::kRoads[turn % hostile::kRoads.size()];
    auto drawn = hostile::kDrawn[turn++ % hostile::kDrawn.size()];
    if (!hostile::HostilePc::takes(road, *shape, places)) road = Road::Insert;
    if (!hostile::HostilePc::draws(drawn, *shape, &place)) drawn = Drawn::Own;
    attempt({shape, road, &place, drawn});
  }
  const auto covered = writes;
  while (std::chrono::steady_clock::now() - started < kWriteFor && writes < kMostWrites && told < kFaultsTold) {
    const auto& place = places[pc.pick(static_cast<std::int64_t>(places.size()))];
    const auto* shape = &shape_of(shapes, place.table);
    auto road = hostile::kRoads[pc.pick(hostile::kRoads.size())];
    auto drawn = hostile::kDrawn[pc.pick(hostile::kDrawn.size())];
    const auto* chosen = pc.pick(4) == 0 ? nullptr : &place;
    if (!hostile::HostilePc::takes(road, *shape, places) || !hostile::HostilePc::draws(drawn, *shape, chosen)) continue;
    attempt({shape, road, chosen, drawn});
  }
  std::cout << "hostile pc: " << writes << " writes (" << covered << " to cover every road and place, " << places.size()
            << " places) in "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
            << " s" << (named_twice_refused ? "" : "; a member named twice is kept by the reader, that road left out")
            << "\n";
  // Nothing the other clinic reads shows or counts what was written.
  auto b_reads_now = what_b_reads();
  ASSERT_EQ(b_reads_now.size(), b_read.size());
  for (std::size_t i = 0; i < b_read.size(); ++i) EXPECT_EQ(b_reads_now[i], b_read[i]);
  EXPECT_THAT(b_read.front().second, HasSubstr("Hb")) << "the other clinic's document shows its own visit";
  // Writes the clinic may make land, so the refusals are of what is drawn.
  for (auto road : {Road::Insert, Road::Update, Road::Delete, Road::PutBack, Road::Gateway})
    EXPECT_GT(landed[road], 0) << "no write by " << hostile::road_name(road) << " landed";
}

}  // namespace
}  // namespace zizo::cloud::test
