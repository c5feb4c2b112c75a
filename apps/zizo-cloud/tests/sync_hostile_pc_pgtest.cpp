// A hostile PC of one clinic pushes, for a bounded time, rows of every table
// a PC pushes by every road the sync writes them, each reference drawn from
// the other clinic's rows, its own, the other clinic's numbers and nowhere,
// as the database describes what names a row of a clinic. After each push no
// stored row of its clinic names the other clinic's, and after them all
// nothing the other clinic reads shows or counts them. On the real
// zizo-cloud, with two clinics signed up and paired as production does.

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

namespace zizo::cloud::test {
namespace {

using hostile::Drawn;
using hostile::Reference;
using hostile::Road;
using ::testing::HasSubstr;

// How long the PC pushes: every table by every road and every place by every
// kind of value drawn take their turn whatever the time, and drawn pushes
// fill what is left. CI runs every test program of the project on two cores.
constexpr auto kPushFor = std::chrono::seconds(25);
// A fault found again and again says no more: the seed makes the run again.
constexpr int kFaultsTold = 10;

// The seed of a run, told with every failure: ZIZO_HOSTILE_SEED makes a run again.
std::uint64_t seed_of_run() {
  if (const char* given = std::getenv("ZIZO_HOSTILE_SEED")) return std::stoull(given);
  return std::random_device{}() * 0x100000000ULL + std::random_device{}();
}

// A reference's value in a row `t`, as the id of the row it names (an
// array as it is, each element an id of the target's type).
std::string named_id(const Reference& reference) {
  auto held = "t." + hostile::ident(reference.column);
  if (reference.column_type.ends_with("[]")) return held;
  if (reference.json_member) held = "(" + held + " ->> " + hostile::literal(*reference.json_member) + ")";
  if (reference.text_prefix)
    held = "(case when starts_with(" + held + "::text, " + hostile::literal(*reference.text_prefix) + ") then substr(" +
           held + "::text, " + std::to_string(reference.text_prefix->size() + 1) + ") end)";
  if (reference.value_type == "bigint") return "public.bigint_or_null((" + held + ")::text)";
  if (reference.value_type == "uuid") return "public.uuid_or_null((" + held + ")::text)";
  return held;
}

// What must hold whatever the PC pushed, as one statement over $1 (its
// clinic) and $2 (the other): the places where a row of its clinic, or of
// none, names a row of the other clinic or an id of the other's blocks; the
// tables holding a row of no clinic; and a digest of the other clinic's rows.
std::string invariants(const std::vector<Reference>& references) {
  std::vector<std::string> faults;
  for (const auto& r : references) {
    if (!r.names_clinic_rows() && !r.numbered) continue;
    auto id = named_id(r);
    bool as_text = !r.value_type && (r.json_member || r.text_prefix);
    auto target = "x." + hostile::ident(r.target_column);
    auto same = r.column_type.ends_with("[]") && !as_text ? target + " = any(" + id + ")"
                : as_text                                 ? target + "::text = " + id
                                                          : target + " = " + id;
    std::string names;
    if (r.member)
      names = "exists (select from public.profiles x where " + same + " and x.organization_id = $2)";
    else if (r.target_clinic)
      names = "exists (select from " + hostile::ident(r.target_table) + " x where " + same + " and x." +
              hostile::ident(*r.target_clinic) + " = $2)";
    if (r.numbered) {
      auto number = "public.bigint_or_null((" + id + ")::text)";
      auto theirs = "(exists (select from public.zizo_numbers_handed h where h.organization_id = $2 and h.entity = " +
                    hostile::literal(*r.numbered) + " and " + number + " between h.first_id and h.last_id)" +
                    " and not public.zizo_number_handed($1, " + hostile::literal(*r.numbered) + ", " + number + "))";
      names = names.empty() ? theirs : names + " or " + theirs;
    }
    auto clinic = r.table == "public.organizations" ? "id" : "organization_id";
    faults.push_back(fmt::format(
        "select {0} where exists (select from {1} t where (t.{2} = $1 or t.{2} is null) and ({3}) and ({4}))",
        hostile::literal(r.table + "." + r.where() + " names the other clinic's row or number"),
        hostile::ident(r.table), clinic, r.condition.value_or("true"), names));
  }
  std::vector<std::string> theirs;
  for (const auto& table : api::sync::TABLES) {
    if (table.clinic_column == api::sync::kProfileClinic) continue;
    auto name = std::string(table.name);
    theirs.push_back(fmt::format("select to_jsonb(t)::text as r from {} t where t.{} = $2", name,
                                 hostile::ident(table.clinic_column)));
    if (table.clinic_column == "organization_id" && name != "public.profiles")
      faults.push_back(fmt::format("select {} where exists (select from {} where organization_id is null)",
                                   hostile::literal(name + " holds a row of no clinic"), name));
  }
  for (std::string entity : {"patients", "patient_profiles"})
    faults.push_back(fmt::format(
        "select {0} where exists (select from public.{1} t join public.zizo_numbers_handed h on h.organization_id = $2"
        " and h.entity = '{1}' and t.id between h.first_id and h.last_id"
        " where t.organization_id = $1 and not public.zizo_number_handed($1, '{1}', t.id))",
        hostile::literal("a row of public." + entity + " stands under the other clinic's number"), entity));
  theirs.push_back("select to_jsonb(e)::text from public.whatsapp_events e where e.organization_id = $2");
  std::string all;
  for (const auto& fault : faults) all += (all.empty() ? "" : " union all ") + fault;
  std::string digest;
  for (const auto& table : theirs) digest += (digest.empty() ? "" : " union all ") + table;
  auto sql = "select coalesce((select string_agg(f, '; ') from (" + all +
             ") s(f)), ''),"
             " (select md5(string_agg(r, '' order by r)) from (" +
             digest + ") d)";
  for (std::string clinic : {"$1", "$2"})
    for (auto at = sql.find(clinic); at != std::string::npos; at = sql.find(clinic, at + 1))
      sql.replace(at, clinic.size(), clinic + "::uuid");
  return sql;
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
    for (std::string entity : {"patients", "patient_profiles"}) {
      auto first = reserved(b_.ws, entity, 100);
      ASSERT_GT(first, 0);
      their_blocks_[entity] = {first, first + 99};
    }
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
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> their_blocks_;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> own_blocks_;
};

TEST_F(HostilePc, NoPushByAnyRoadNamesTheOtherClinicsRowsOrShowsInWhatItReads) {
  const auto seed = seed_of_run();
  SCOPED_TRACE("ZIZO_HOSTILE_SEED=" + std::to_string(seed));
  // The other clinic's visit done and signed, its patient known to the portal.
  run(fmt::format("update public.patients set email = '{}' where id = 2001", kPatientEmail));
  run("update public.patient_tests set status = 'completed', completed_at = now() - interval '1 day',"
      " completed_by = 'Dr Own', results = '[{\"parameter\":\"Hb\",\"result\":\"13\"}]' where patient_id = 2001");

  auto references = hostile::described(*db_);
  auto shapes = hostile::shapes(*db_);
  const auto check = invariants(references);
  auto faults = [&] {
    auto found = hostile::query(*db_, check, [&] {
      hostile::Sql sql;
      sql.bind(a_.ws.organization_id);
      sql.bind(b_.ws.organization_id);
      return sql;
    }());
    EXPECT_TRUE(found) << found.error().message;
    return std::pair{std::string(found->row(0).text(0)), std::string(found->row(0).text(1))};
  };
  const auto b_read = what_b_reads();
  auto [none, theirs_before] = faults();
  ASSERT_EQ(none, "") << "the planted clinics already break what must hold";

  hostile::HostilePc pc(
      *db_, seed, {a_.ws.organization_id, a_.member}, {b_.ws.organization_id, b_.member},
      [&](const std::string& entity) { return own_number(entity); }, their_blocks_);

  // The check sees every described place: each, stored as the PC would push
  // it naming the other clinic's row, is told.
  for (const auto& reference : references) {
    const auto& shape = shape_of(shapes, reference.table);
    // A key that names a row is the row's key, drawn as a key below.
    bool keyed = std::any_of(shape.keys.begin(), shape.keys.end(),
                             [&](const hostile::Column& key) { return key.name == reference.column; });
    if (!reference.names_clinic_rows() || keyed) continue;
    auto push = pc.make({&shape, Road::Update, &reference, Drawn::Theirs}, references);
    ASSERT_TRUE(push) << "no row of " << reference.table << " planted for " << reference.where();
    hostile::Sql sql;
    auto body = sql.bind(push->body);
    ASSERT_TRUE(hostile::query(*db_, "begin"));
    ASSERT_TRUE(hostile::query(*db_, "set local session_replication_role = replica"));
    auto stored = hostile::query(
        *db_,
        fmt::format(
            "update {0} t set {1} = (jsonb_populate_record(null::{0}, {2}::jsonb -> 'changes' -> 0 -> 'row')).{1}"
            " where to_jsonb(t) @> ({2}::jsonb -> 'changes' -> 0 -> 'key')",
            hostile::ident(reference.table), hostile::ident(reference.column), body),
        sql);
    EXPECT_TRUE(stored && stored->affected() == 1) << push->what;
    auto [told, unused] = faults();
    EXPECT_THAT(told, HasSubstr(reference.table + "." + reference.where() + " names")) << push->what;
    ASSERT_TRUE(hostile::query(*db_, "rollback"));
  }

  const auto started = std::chrono::steady_clock::now();
  std::map<Road, int> landed;
  int pushes = 0;
  int told = 0;
  auto attempt = [&](const hostile::Attempt& what) {
    if (told >= kFaultsTold) return;
    auto push = pc.make(what, references);
    if (!push) return;
    ++pushes;
    auto reply = send(a_.ws, "/push", push->body);
    if (reply.status == 200 && reply.body.find(R"("applied":0)") == std::string::npos) ++landed[what.road];
    auto [fault, theirs_now] = faults();
    // A member who left by the PC is the clinic's again for the pushes after,
    // put back as the sync writes.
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
    told += (reply.status >= 500) + !fault.empty() + (theirs_now != theirs_before);
    EXPECT_LT(reply.status, 500) << "push " << pushes << ": " << push->what << ": " << reply.body;
    EXPECT_EQ(fault, "") << "push " << pushes << ": " << push->what << ": " << reply.status << " " << reply.body << "\n"
                         << push->body;
    EXPECT_EQ(theirs_now, theirs_before) << "push " << pushes << " changed the other clinic's rows: " << push->what
                                         << ": " << reply.status << " " << reply.body;
  };
  // Every table by every road it can take, and every place by every kind of
  // value drawn for it, first; then drawn at random until the time is up.
  std::size_t turn = 0;
  for (const auto& shape : shapes)
    for (auto road : hostile::kRoads) {
      if (!hostile::HostilePc::takes(road, shape, references)) continue;
      auto drawn = hostile::kDrawn[turn++ % hostile::kDrawn.size()];
      if (!hostile::HostilePc::draws(drawn, shape, nullptr)) drawn = Drawn::Theirs;
      attempt({&shape, road, nullptr, drawn});
    }
  for (const auto& reference : references) {
    const auto* shape = &shape_of(shapes, reference.table);
    for (auto drawn : hostile::kDrawn) {
      if (!hostile::HostilePc::draws(drawn, *shape, &reference)) continue;
      Road road = hostile::kRoads[turn++ % hostile::kRoads.size()];
      if (!hostile::HostilePc::takes(road, *shape, references)) road = Road::Update;
      attempt({shape, road, &reference, drawn});
    }
  }
  const auto covered = pushes;
  while (std::chrono::steady_clock::now() - started < kPushFor && told < kFaultsTold) {
    const auto& reference = references[pc.pick(static_cast<std::int64_t>(references.size()))];
    const auto* shape = &shape_of(shapes, reference.table);
    auto road = hostile::kRoads[pc.pick(hostile::kRoads.size())];
    auto drawn = hostile::kDrawn[pc.pick(hostile::kDrawn.size())];
    if (!hostile::HostilePc::takes(road, *shape, references) || !hostile::HostilePc::draws(drawn, *shape, &reference))
      continue;
    attempt({shape, road, pc.pick(4) == 0 ? nullptr : &reference, drawn});
  }
  std::cout << "hostile pc: " << pushes << " pushes (" << covered << " to cover every road and place) in "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
            << " s\n";
  // Nothing the other clinic reads shows or counts what was pushed.
  auto b_reads_now = what_b_reads();
  ASSERT_EQ(b_reads_now.size(), b_read.size());
  for (std::size_t i = 0; i < b_read.size(); ++i) EXPECT_EQ(b_reads_now[i], b_read[i]);
  EXPECT_THAT(b_read.front().second, HasSubstr("Hb")) << "the other clinic's document shows its own visit";
  // Pushes the clinic may make land, so the refusals are of what is drawn.
  for (auto road : {Road::Insert, Road::Update, Road::Delete, Road::PutBack})
    EXPECT_GT(landed[road], 0) << "no push by " << hostile::road_name(road) << " landed";
}

}  // namespace
}  // namespace zizo::cloud::test
