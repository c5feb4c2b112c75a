// Writing debts off a visit, reinstating them, and the audit log's actor rule.

#include "schema_db.hpp"

#include <future>
#include <vector>

namespace zizo::workstation::schema_test {
namespace {

// A write-off row with an id of its own; a reinstatement names the write-off
// it puts back.
std::string write_off_row(const std::string& org, const std::string& visit, std::string_view amount,
                          std::string_view reverses = "", const std::string& id = SchemaDb::shared().new_uuid()) {
  // An empty "reverses" leaves the key out of the JSON altogether. The default id is evaluated at
  // each call, so rows written without one do not share an id. The amount goes in unquoted, so a
  // caller that wants a JSON string has to bring the quotes itself.
  auto named = reverses.empty() ? std::string() : fmt::format(R"(, "reverses_id": "{}")", reverses);
  return fmt::format(R"({{"id": "{}", "organization_id": "{}", "patient_id": {}, "amount": {},)"
                     R"( "category": "hardship", "reason": "cannot pay", "written_off_at": "2026-03-01T12:00:00Z"{}}})",
                     id, org, visit, amount, named);
}

// The rows may be one object or an array of them. Nothing is committed here: a write-off lasts
// only if the caller commits the transaction.
Outcome write_off(sdb::Tx& tx, const std::string& rows) {
  return tx.query("select public.apply_write_off($1)", sdb::jsonb(rows));
}

// The visit costs 1000 and 700 is paid, so 300 is owed. Writing off 300.01 is refused, 300 brings
// the debt to 0, and putting the 300 back makes it 300 again.
TEST(WriteOffs, OnlyWhatIsStillOwedCanBeWrittenOffAndANamedReinstatementPasses) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto person = db.person(org);
  auto visit = db.visit(org, "1000", person);
  ASSERT_TRUE(db.sql("update public.patients set paid_amount = 700 where id = $1::bigint", visit));
  {
    auto tx = db.as(desk);
    auto over = write_off(tx, "[" + write_off_row(org, visit, "300.01") + "]");
    ASSERT_TRUE(refused_with(over, "OVER_WRITE_OFF:"));
    // The refusal carries its figures as JSON behind the code, so a desk can show what is owed
    // next to what was tried.
    auto detail = refusal_detail(over, "OVER_WRITE_OFF:");
    EXPECT_EQ(detail.at("outstanding").to_number<double>(), 300.0);
    EXPECT_EQ(detail.at("attempted").to_number<double>(), 300.01);
  }
  // The id is chosen beforehand so that the reinstatement, and the refusals further down, can name
  // this write-off.
  auto written = db.new_uuid();
  {
    auto tx = db.as(desk);
    auto done = write_off(tx, "[" + write_off_row(org, visit, "300", "", written) + "]");
    ASSERT_TRUE(done) << done.error().message;
    auto result = boost::json::parse(value_of(done));
    EXPECT_EQ(result.at("written_off_amount").to_number<double>(), 300.0);
    EXPECT_EQ(result.at("outstanding").to_number<double>(), 0.0);
    EXPECT_EQ(result.at("profile_outstanding").to_number<double>(), 0.0);
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = db.as(desk);
    // A reinstatement is a row with a negative amount that names the write-off. It is sent as a
    // bare object, where the write-off above was sent in an array.
    auto back = write_off(tx, write_off_row(org, visit, "-300", written));
    ASSERT_TRUE(back) << back.error().message;
    auto result = boost::json::parse(value_of(back));
    EXPECT_EQ(result.at("written_off_amount").to_number<double>(), 0.0);
    EXPECT_EQ(result.at("outstanding").to_number<double>(), 300.0);
    ASSERT_TRUE(tx.commit());
  }
  // After the commits the stored totals must agree with what the function answered, on the visit
  // and on the person.
  EXPECT_EQ(
      value_of(db.sql("select written_off_amount || ' ' || (select outstanding_balance from"
                      " public.patient_profiles where id = $2::bigint) from public.patients where id = $1::bigint",
                      visit, person)),
      "0.00 300.00");

  // A second visit with 20 written off and not put back gives the refusals a write-off that can
  // still be reinstated.
  auto other = db.visit(org, "50");
  auto other_written = db.new_uuid();
  {
    auto tx = db.as(desk);
    ASSERT_TRUE(write_off(tx, write_off_row(org, other, "20", "", other_written)));
    ASSERT_TRUE(tx.commit());
  }
  struct Refusal {
    std::string rows;
    std::string_view code;
  };
  // A negative row puts back a write-off of its own visit, at most its
  // amount, once.
  const Refusal refusals[] = {
      {"[]", "NO_WRITE_OFFS"},
      {"null", "NO_WRITE_OFFS"},
      {"[" + write_off_row(org, visit, "1") + "," + write_off_row(org, other, "1") + "]", "MIXED_OR_MISSING_VISIT"},
      {R"([{"amount": 1}])", "MIXED_OR_MISSING_VISIT"},
      {write_off_row(org, other, "-5"), "UNNAMED_REINSTATEMENT"},
      {write_off_row(org, other, "-5", written), "UNNAMED_REINSTATEMENT"},
      {write_off_row(org, other, "-20.01", other_written), "OVER_REINSTATEMENT"},
      {write_off_row(org, visit, "-1", written), "ALREADY_REINSTATED"},
  };
  // Each refusal runs in its own transaction, because an error aborts the one it happens in. The
  // -5 that names "written" fails because that write-off belongs to the first visit; -20.01 is
  // more than the 20 written off; and -1 comes after "written" was already put back.
  for (const auto& r : refusals) {
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(write_off(tx, r.rows), r.code)) << r.rows;
  }
  auto tx = db.as(desk);
  // The visit has two committed rows, the write-off and its reinstatement, so zero affected rows
  // means they were kept from the delete, which itself raises no error.
  EXPECT_EQ(tx.query("delete from public.write_offs where patient_id = $1::bigint", visit)->affected(), 0)
      << "write-offs are only ever added";
}

// From the clinic's approval threshold up, a write-off names a second person
// of the clinic as its approver, whoever writes it.
TEST(WriteOffs, FromTheThresholdUpASecondPersonOfTheClinicApproves) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  ASSERT_TRUE(
      db.sql("update public.organizations set write_off_approval_threshold = 100 where id = $1", sdb::uuid(org)));
  auto desk = db.member(org);
  auto colleague = db.member(org, "admin");
  auto stranger = db.member(db.clinic(), "admin");
  struct Case {
    std::string_view amount;
    std::string approver;
    bool written;
  };
  // The limit itself already needs approval: 99.99 passes alone and 100 does not. Naming oneself
  // or an admin of another clinic is refused the same way as naming nobody.
  const Case cases[] = {
      {"99.99", "", true},      {"100", "", false},       {"100", desk, false},
      {"100", stranger, false}, {"100", colleague, true}, {"5000", colleague, true},
  };
  for (const auto& c : cases) {
    // A new visit of 10000 for each case keeps the refusal for writing off too much out of the
    // way, even at 5000.
    auto visit = db.visit(org, "10000");
    auto row = boost::json::parse(write_off_row(org, visit, c.amount));
    if (!c.approver.empty()) row.as_object()["approved_by_profile_id"] = c.approver;
    auto rows = boost::json::serialize(row);
    // The same row goes through the write-off function and through the general row insert, so the
    // rule has to hold on both. The transaction is not committed, which lets the second road reuse
    // the row's id on a visit that is still fully owed.
    for (auto road : {"select public.apply_write_off($1)", "select public.insert_json_rows('public.write_offs', $1)"}) {
      auto tx = db.as(desk);
      auto done = tx.query(road, sdb::jsonb(rows));
      if (c.written)
        EXPECT_TRUE(done) << c.amount << " " << road << ": " << done.error().message;
      else
        EXPECT_TRUE(refused_with(done, "WRITE_OFF_NEEDS_APPROVAL")) << c.amount << " " << road;
    }
  }
}

TEST(WriteOffs, AmountsThatAreNotMoneyAreRefusedAndNothingIsWritten) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto visit = db.visit(org, "1000");
  // JSON has no literal for infinity or NaN, so those are sent as strings with their own quotes.
  // The negative ones name no write-off, yet the expected code is the one for the amount, so the
  // amount has to be judged before the reinstatement rules.
  for (std::string_view amount : {R"("-Infinity")", R"("Infinity")", R"("NaN")", "-1e20", R"("lots")"}) {
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(write_off(tx, "[" + write_off_row(org, visit, amount) + "]"), "INVALID_WRITE_OFF_AMOUNT"))
        << amount;
  }
  // The total reads "0", not the "0.00" seen after a write-off and its reinstatement.
  EXPECT_EQ(value_of(db.sql("select count(*) || ' ' || (select written_off_amount from public.patients"
                            " where id = $1::bigint) from public.write_offs where patient_id = $1::bigint",
                            visit)),
            "0 0");
}

// Four desks at once on one person: two write off different visits, two
// register new visits. Each keeps the person's debt under the person's row
// lock, which must not fight the key-share locks that their inserts' foreign
// keys take on the same row.
TEST(WriteOffs, ConcurrentWriteOffsAndRegistrationsOfOnePersonNeverDeadlock) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto person = db.person(org);
  // Each desk does ten operations, so the four have many chances to meet on the person's row; a
  // single round could miss a bad order of locks.
  constexpr int kPerDesk = 10;
  std::vector<std::string> owing, fresh;
  // Visits and ids are prepared before the threads start, so the threads only read these lists.
  for (int i = 0; i < 2 * kPerDesk; ++i) {
    owing.push_back(db.visit(org, "100", person));
    fresh.push_back(db.allocate_id(org, "patients"));
  }
  // Each desk gets its own range, 0 to 9 or 10 to 19, so no two write off the same visit and what
  // they share is the person.
  auto write_offs = [&](int first) {
    auto desk = db.member(org);
    std::vector<std::string> failures;
    for (int i = first; i < first + kPerDesk; ++i) {
      auto tx = db.as(desk);
      auto done = write_off(tx, write_off_row(org, owing[i], "100"));
      // When the write-off fails there is nothing to commit, and an empty expected<void> counts as
      // success. So each failure is reported once, with its first cause.
      auto committed = done ? tx.commit() : std::expected<void, sdb::DbError>{};
      if (!done) failures.push_back(done.error().message);
      if (!committed) failures.push_back(committed.error().message);
    }
    return failures;
  };
  auto registrations = [&](int first) {
    auto desk = db.member(org);
    std::vector<std::string> failures;
    for (int i = first; i < first + kPerDesk; ++i) {
      // Each new visit is unpaid and adds 50 to the person's debt, which the final sum counts on.
      auto visit =
          fmt::format(R"({{"id": {0}, "organization_id": "{1}", "patient_profile_id": {2}, "slip_number": "C-{0}",)"
                      R"( "first_name": "Ada", "surname": "Obi", "age": "30", "sex": "F", "phone": "0803",)"
                      R"( "total_amount": 50, "net_amount": 50, "paid_amount": 0, "payment_status": "unpaid"}})",
                      fresh[i], org, person);
      auto tx = db.as(desk);
      auto done =
          tx.query("select public.register_patient_with_wallet(null, $1, null, null, null, null)", sdb::jsonb(visit));
      auto committed = done ? tx.commit() : std::expected<void, sdb::DbError>{};
      if (!done) failures.push_back(done.error().message);
      if (!committed) failures.push_back(committed.error().message);
    }
    return failures;
  };
  std::vector<std::future<std::vector<std::string>>> desks;
  // The async policy gives each desk a thread of its own. The lambdas hold references to the lists
  // above, which outlive the futures because they were declared earlier.
  desks.push_back(std::async(std::launch::async, write_offs, 0));
  desks.push_back(std::async(std::launch::async, write_offs, kPerDesk));
  desks.push_back(std::async(std::launch::async, registrations, 0));
  desks.push_back(std::async(std::launch::async, registrations, kPerDesk));
  std::vector<std::string> failures;
  for (auto& desk : desks) {
    auto some = desk.get();
    failures.insert(failures.end(), some.begin(), some.end());
  }
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  // The 20 old visits are written off to nothing and the 20 new ones owe 50 each, so 1000.00 must
  // remain. A lost update between desks would show here even if no statement failed.
  EXPECT_EQ(value_of(db.sql("select outstanding_balance from public.patient_profiles where id = $1::bigint", person)),
            fmt::format("{}.00", 50 * 2 * kPerDesk));
}

TEST(AuditLog, ADeskRecordsOnlyItselfOrNobodyAsTheActor) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto colleague = db.member(org);
  constexpr std::string_view kInsert =
      "insert into public.audit_log (id, organization_id, actor_id, action, entity_type, entity_id, origin)"
      " values (gen_random_uuid(), $1, $2, 'debt.written_off', 'visit', '1', 'cloud')";
  // The empty string stands for no actor and is sent as SQL null. Both rows are committed, so the
  // update at the end has rows it could have touched.
  for (const auto& actor : {desk, std::string()}) {
    auto tx = db.as(desk);
    auto written = tx.query(kInsert, sdb::uuid(org), actor.empty() ? sdb::null(sdb::Type::Uuid) : sdb::uuid(actor));
    EXPECT_TRUE(written) << written.error().message;
    ASSERT_TRUE(tx.commit());
  }
  auto tx = db.as(desk);
  // The colleague belongs to the same clinic, so the refusal has to come from the actor and not
  // from the clinic.
  auto forged = tx.query(kInsert, sdb::uuid(org), sdb::uuid(colleague));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().sqlstate, "42501");
  // The refused insert has aborted its transaction, so the update needs a new one. It raises no
  // error but changes no row.
  auto edit = db.as(desk);
  EXPECT_EQ(
      edit.query("update public.audit_log set reason = 'x' where organization_id = $1", sdb::uuid(org))->affected(), 0);
}

}  // namespace
}  // namespace zizo::workstation::schema_test
