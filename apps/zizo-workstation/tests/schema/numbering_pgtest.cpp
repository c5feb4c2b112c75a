// Slip numbers, MRNs, shared visit and person ids and receipt serials.

#include "schema_db.hpp"

namespace zizo::workstation::schema_test {
namespace {

// The clinic's prefix is set to null first, and the first two numbers then carry the fallback OSR.
// The counter belongs to the clinic and not to the day or the prefix, so it reads 1, 2, 3 through
// a change of date and then a change of prefix.
TEST(Numbering, SlipNumbersCarryPrefixBusinessDateAndARunningSequence) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  ASSERT_TRUE(db.sql("update public.organizations set slip_prefix = null where id = $1", sdb::uuid(org)));
  auto desk = db.member(org);

  auto tx = db.as(desk);
  EXPECT_EQ(value_of(tx.query("select public.allocate_slip_number($1, '2026-03-01')", sdb::uuid(org))),
            "OSR-20260301-000001");
  // The sequence runs on across the day boundary; only the date part changes.
  EXPECT_EQ(value_of(tx.query("select public.allocate_slip_number($1, '2026-03-02')", sdb::uuid(org))),
            "OSR-20260302-000002");
  // The third number below is taken in another transaction, so the counter's move to 2 has to be
  // committed here. Left uncommitted, it would be rolled back and 000001 would come again.
  ASSERT_TRUE(tx.commit());
  ASSERT_TRUE(db.sql("update public.organizations set slip_prefix = 'ABC' where id = $1", sdb::uuid(org)));

  auto renamed = db.as(desk);
  EXPECT_EQ(value_of(renamed.query("select public.allocate_slip_number($1, '2026-03-02')", sdb::uuid(org))),
            "ABC-20260302-000003")
      << "a new prefix does not restart the clinic's counter";
}

TEST(Numbering, TheDefaultBusinessDateIsTodayInLagosWhateverTheSessionZone) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  // At every instant one of these zones is on another calendar day than Lagos
  // (UTC+1), so a default that followed the session's zone would show.
  for (std::string_view zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC"}) {
    auto tx = db.as(desk);
    // The third argument, true, makes the setting local to this transaction, so a zone does not
    // leak into the next pass or into other tests that share the database.
    ASSERT_TRUE(tx.query("select set_config('timezone', $1, true)", std::string(zone)));
    auto slip = value_of(tx.query("select public.allocate_slip_number($1)", sdb::uuid(org)));
    // In PostgreSQL now() stands still at the transaction's start, so the expected day does not
    // shift with the clock between the two statements.
    auto lagos = value_of(tx.query("select to_char((now() at time zone 'Africa/Lagos')::date, 'YYYYMMDD')"));
    // The prefix and its dash take four characters, so the date is the eight after them:
    // OSR-20260301-000001 gives 20260301.
    EXPECT_EQ(slip.substr(4, 8), lagos) << zone << " " << slip;
  }
}

TEST(Numbering, FloorsReadTheClinicsOwnNumbersAndNeverCutLongSequences) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto other = db.clinic();
  auto desk = db.member(org);
  // A slip of an earlier day with sequence 40, and a stray slip of another
  // clinic that must not count.
  auto first = db.visit(org, "0");
  ASSERT_TRUE(db.sql("update public.patients set slip_number = 'OSR-20250101-000040' where id = $1::bigint", first));
  auto foreign = db.visit(other, "0");
  // Had this slip counted, the number expected below would be 000901 and not 000041.
  ASSERT_TRUE(db.sql("update public.patients set slip_number = 'OSR-20250101-000900' where id = $1::bigint", foreign));
  // MRNs: OSR-12 counts; ABC123, another prefix and a 19-digit tail do not.
  for (std::string_view mrn : {"OSR-12", "ABC123", "XYZ-99999", "OSR-1234567890123456789"}) db.person(org, mrn);

  auto tx = db.as(desk);
  // No slip has been allocated for this clinic yet, so the start comes from its stored slips: 40
  // is the highest, which gives 41 although the business date is another one.
  EXPECT_EQ(value_of(tx.query("select public.allocate_slip_number($1, '2026-01-05')", sdb::uuid(org))),
            "OSR-20260105-000041");
  // 12 is the highest MRN that counts, so 13 follows, padded to six digits even though the stored
  // OSR-12 has no padding.
  EXPECT_EQ(value_of(tx.query("select public.allocate_mrn($1)", sdb::uuid(org))), "OSR-000013");
  // The counter update below is made outside this transaction, so the counter has to be committed
  // before it.
  ASSERT_TRUE(tx.commit());

  // Past 999,999 the number grows a digit instead of being cut.
  ASSERT_TRUE(db.sql("update public.id_counters set next_id = 999999 where organization_id = $1 and entity = 'mrn'",
                     sdb::uuid(org)));
  // next_id holds the number handed out next, so the first call returns 999999 itself and the
  // second moves on to seven digits.
  auto long_run = db.as(desk);
  EXPECT_EQ(value_of(long_run.query("select public.allocate_mrn($1)", sdb::uuid(org))), "OSR-999999");
  EXPECT_EQ(value_of(long_run.query("select public.allocate_mrn($1)", sdb::uuid(org))), "OSR-1000000");
}

TEST(Numbering, APersonInsertedWithoutMrnGetsTheNextOneAndAVisitCopiesIt) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto tx = db.as(desk);
  auto id = value_of(tx.query("select public.allocate_numeric_id($1, 'patient_profiles')", sdb::uuid(org)));
  ASSERT_TRUE(
      tx.query("insert into public.patient_profiles (id, organization_id, first_name, surname)"
               " values ($1::bigint, $2, 'Ada', 'Obi')",
               id, sdb::uuid(org)));
  // A row that brings its own MRN is accepted as well. Its id is the first one plus 500000, which
  // keeps the two keys apart without a second allocation.
  ASSERT_TRUE(
      tx.query("insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
               " values ($1::bigint + 500000, $2, 'Given', 'Mrn', 'KEEP-1')",
               id, sdb::uuid(org)));
  EXPECT_EQ(value_of(tx.query("select mrn from public.patient_profiles where id = $1::bigint", id)), "OSR-000001");
  // The first insert has just drawn an MRN, so a counter row exists. The desk's query runs without
  // error and simply finds nothing.
  EXPECT_EQ(value_of(tx.query("select next_id from public.id_counters where entity = 'mrn'")), "<no row>")
      << "members never read the counters";
  // The insert names neither mrn nor patient_profile_uuid. Both are filled in by the database from
  // the person that patient_profile_id points to.
  ASSERT_TRUE(
      tx.query("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
               " phone, patient_profile_id) values (public.allocate_numeric_id($2, 'patients'), $2,"
               " public.allocate_slip_number($2), 'Ada', 'Obi', '30', 'F', '0803', $1::bigint)",
               id, sdb::uuid(org)));
  // Both facts are joined into one string. A null in either would make the whole string null, so a
  // column left unfilled fails the check too.
  EXPECT_EQ(
      value_of(tx.query("select mrn || ' ' || (patient_profile_uuid = (select uuid from public.patient_profiles"
                        " where id = $1::bigint))::text from public.patients where patient_profile_id = $1::bigint",
                        id)),
      "OSR-000001 true");
}

TEST(Numbering, SharedIdsStartAboveEveryStoredIdAndCountsAreBounded) {
  // The ids below are exact values from counters that all clinics share, so this test needs a
  // database of its own. Allocations by other tests would shift them.
  auto db = SchemaDb::fresh();
  auto a = db->clinic();
  auto b = db->clinic();
  auto tx = db->as_service();
  // A count reserves a block and returns its first id: 3 takes 10000001 to 10000003, so the next
  // caller gets 10000004.
  EXPECT_EQ(value_of(tx.query("select public.allocate_numeric_id($1, 'patients', 3)", sdb::uuid(a))), "10000001");
  EXPECT_EQ(value_of(tx.query("select public.allocate_numeric_id($1, 'patients')", sdb::uuid(b))), "10000004")
      << "all clinics draw from one row";
  // Each entity has its own counter, so the four ids taken for patients do not move this one.
  EXPECT_EQ(value_of(tx.query("select public.allocate_numeric_id($1, 'patient_profiles')", sdb::uuid(b))), "10000001");
  EXPECT_EQ(value_of(tx.query("select public.allocate_receipt_serial($1)", sdb::uuid(a))), "1");
  // Receipt serials are counted per clinic, so this clinic starts at 1 although the other has used
  // its 1. Five serials take 1 to 5 and leave 6 for the next call.
  EXPECT_EQ(value_of(tx.query("select public.allocate_receipt_serial($1, 5)", sdb::uuid(b))), "1");
  EXPECT_EQ(value_of(tx.query("select public.allocate_receipt_serial($1)", sdb::uuid(b))), "6");
  ASSERT_TRUE(tx.commit());

  struct Refusal {
    std::string_view sql;
    std::string_view code;
  };
  // All statements are run with one bound clinic. The MRN case asks for a random clinic instead
  // and mentions $1 in its where clause so that the parameter is still used.
  constexpr Refusal kRefusals[] = {
      {"select public.allocate_numeric_id($1, 'patients', 0)", "BAD_ID_COUNT: 0"},
      {"select public.allocate_numeric_id($1, 'patients', 1001)", "BAD_ID_COUNT: 1001"},
      {"select public.allocate_numeric_id($1, 'wallets')", "UNKNOWN_ID_ENTITY: wallets"},
      {"select public.allocate_receipt_serial($1, 101)", "BAD_RECEIPT_COUNT: 101"},
      {"select public.allocate_mrn(gen_random_uuid()) where $1::uuid is not null", "UNKNOWN_ORGANIZATION"},
  };
  for (const auto& r : kRefusals) {
    // An error aborts a PostgreSQL transaction, so each refusal gets a new one. Otherwise the
    // second would report the aborted state and not its own code.
    auto refused = db->as_service();
    EXPECT_TRUE(refused_with(refused.query(r.sql, sdb::uuid(a)), r.code)) << r.sql;
  }

  // A rolled-back allocation gives its number back; the id space ends at 99999999.
  {
    auto undone = db->as_service();
    // Four ids were committed above, so 10000005 also shows that the refused counts of 0 and 1001
    // used up nothing.
    EXPECT_EQ(value_of(undone.query("select public.allocate_numeric_id($1, 'patients')", sdb::uuid(a))), "10000005");
  }
  ASSERT_TRUE(db->sql("update public.id_counters set next_id = 99999990 where entity = 'patients'"));
  auto full = db->as_service();
  // Ten ids from 99999990 would leave the counter at 100000000. The call is refused whole, and the
  // counter read below has not moved.
  EXPECT_TRUE(refused_with(full.query("select public.allocate_numeric_id($1, 'patients', 10)", sdb::uuid(a)),
                           "ID_SPACE_EXHAUSTED for patients"));
  full.rollback();
  EXPECT_EQ(value_of(db->sql("select next_id from public.id_counters where entity = 'patients'")), "99999990");
}

TEST(Numbering, OnlyTheServiceRoleAllocatesForAnotherClinicAndAnonNotAtAll) {
  auto& db = SchemaDb::shared();
  auto a = db.clinic();
  auto b = db.clinic();
  auto desk_a = db.member(a);
  for (std::string_view call : {"select public.allocate_mrn($1)", "select public.allocate_slip_number($1)",
                                "select public.allocate_numeric_id($1, 'patients')",
                                "select public.allocate_receipt_serial($1)", "select public.mrn_floor($1)"}) {
    // Each function gets three callers: a desk of another clinic, a signed-in user without a
    // clinic, and an anonymous one.
    auto tx = db.as(desk_a);
    EXPECT_TRUE(refused_with(tx.query(call, sdb::uuid(b)), "ORG_MISMATCH")) << call;
    // Signed in but in no clinic yet: the clinic check must not read as "unknown".
    auto stray = db.as("0190f0c2-7e4b-7000-8000-00000000dead");
    EXPECT_TRUE(refused_with(stray.query(call, sdb::uuid(a)), "ORG_MISMATCH")) << call;
    auto anon = db.as_anon();
    auto denied = anon.query(call, sdb::uuid(a));
    // The error can be read only when the call failed, so this has to stop the test before the
    // next line. 42501 is PostgreSQL's code for insufficient privilege.
    ASSERT_FALSE(denied) << call;
    EXPECT_EQ(denied.error().sqlstate, "42501") << call;
  }
  auto service = db.as_service();
  // The first number of this clinic is still free, so the refused calls for it took none.
  EXPECT_EQ(value_of(service.query("select public.allocate_mrn($1)", sdb::uuid(b))), "OSR-000001");
}

// A floor moves a clinic's counter on for good, so only the numbering
// functions (which compute it from the clinic's own numbers) and the service
// role give one, and never past the 18 digits the formats read back.
TEST(Numbering, OnlyTheNumberingFunctionsAndTheServiceRoleRaiseAFloorAndNeverPastTheFormat) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  // The desk is an admin, so the refusal below does not hang on a lesser role in the clinic.
  auto desk = db.member(org, "admin");
  {
    auto tx = db.as(desk);
    auto raised = tx.query("select public.next_org_sequence($1, 'slip', 9223372036854775000)", sdb::uuid(org));
    ASSERT_FALSE(raised) << "a member moved the slip counter to " << value_of(raised);
    EXPECT_EQ(raised.error().sqlstate, "42501");
  }
  {
    auto tx = db.as(desk);
    // Sequence 1 shows that the refused call left the counter where it was.
    EXPECT_EQ(value_of(tx.query("select public.allocate_slip_number($1, '2026-03-01')", sdb::uuid(org))),
              "OSR-20260301-000001");
    ASSERT_TRUE(tx.commit());
  }
  struct Case {
    std::string_view floor;
    std::string_view answer;
  };
  // The cases share one counter, so their order matters. 999999999999999999 is the largest number
  // of 18 digits and is still given out. After it even a floor of 1 is refused, because the
  // counter itself has run past the format.
  constexpr Case kCases[] = {
      {"9223372036854775807", "<error: SEQUENCE_SPACE_EXHAUSTED for slip>"},
      {"1000000000000000000", "<error: SEQUENCE_SPACE_EXHAUSTED for slip>"},
      {"999999999999999999", "999999999999999999"},
      {"1", "<error: SEQUENCE_SPACE_EXHAUSTED for slip>"},
  };
  for (const auto& c : kCases) {
    auto tx = db.as_service();
    auto answer = value_of(
        tx.query("select public.next_org_sequence($1, 'slip', $2::bigint)", sdb::uuid(org), std::string(c.floor)));
    EXPECT_EQ(answer, c.answer) << c.floor;
    // The accepted case has to be committed, since the case after it and the desk's call at the
    // end depend on the full counter.
    if (!answer.starts_with("<error")) {
      ASSERT_TRUE(tx.commit());
    }
  }
  auto tx = db.as(desk);
  EXPECT_EQ(value_of(tx.query("select public.allocate_slip_number($1)", sdb::uuid(org))),
            "<error: SEQUENCE_SPACE_EXHAUSTED for slip>")
      << "a full sequence is refused by name, not by a bigint overflow";
}

}  // namespace
}  // namespace zizo::workstation::schema_test
