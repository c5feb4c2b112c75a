// Clinics keep to their own rows, staff keep to their own rights, and the
// schema's conventions (checks, stable identities) hold.

#include "schema_db.hpp"

namespace zizo::workstation::schema_test {
namespace {

// Checks that clinics cannot reach each other's rows, that callers keep to their rights, and that
// the schema's own rules hold, by running real SQL against one shared migrated database. Setup
// rows mostly go in through the admin pool; the access rules are then tried in transactions opened
// as a member, the service role or anon, and judged by rows affected, SQLSTATE or the start of the
// error message. A refused statement aborts its PostgreSQL transaction, so a check that follows a
// refusal opens a new one. Work that a later transaction must see is committed first. Tests share
// the database, so each makes clinics of its own and compares only rows it can tell apart.
constexpr std::string_view kClinicTables[] = {
    "patient_profiles",
    "patients",
    "patient_tests",
    "visit_payments",
    "receipt_prints",
    "visit_discounts",
    "write_offs",
    "debt_contacts",
    "audit_log",
    "billing_accounts",
    "billing_ledger_transactions",
    "external_department_charges",
    "invitations",
};

// A clinic with one row in every clinic table; returns the clinic id.
std::string populated_clinic(SchemaDb& db) {
  // The order matters: the visit names the person, and the wallet names the visit as its owner.
  // These three calls fill patient_profiles, patients and billing_accounts; the statements below
  // fill the other ten tables of kClinicTables.
  auto org = db.clinic();
  auto person = db.person(org);
  auto visit = db.visit(org, "100", person);
  auto wallet = db.wallet(org, visit, "10");
  auto o = sdb::uuid(org);
  // Every statement here is run with the same two parameters, the clinic as $1 and the visit as
  // $2. Where the row has no use for the visit, the insert is written as a select with "where
  // $2::bigint > 0", which is true for a positive id and merely gives $2 a use and a type.
  for (std::string_view insert : {
           "insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department)"
           " values ($1, $2::bigint, 'fbc', 'FBC', 'lab')",
           "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
           " values (gen_random_uuid(), $1, $2::bigint, 10, 'cash', now(), 'registration')",
           "insert into public.receipt_prints (id, organization_id, visit_payment_id, receipt_number, copy_number,"
           " printed_at) select gen_random_uuid(), $1, gen_random_uuid(), 'R', 1, now() where $2::bigint > 0",
           "insert into public.visit_discounts (id, organization_id, patient_id, kind, amount, basis, basis_value,"
           " reason_code, applied_at) values (gen_random_uuid(), $1, $2::bigint, 'discount', 5, 'flat', 5,"
           " 'goodwill', now())",
           "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
           " values (gen_random_uuid(), $1, $2::bigint, 1, 'goodwill', 'x', now())",
           "insert into public.debt_contacts (id, organization_id, patient_id, contacted_at, outcome)"
           " values (gen_random_uuid(), $1, $2::bigint, now(), 'no_answer')",
           "insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin)"
           " select gen_random_uuid(), $1, 'x', 'visit', $2, 'cloud'",
           "insert into public.external_department_charges (id, organization_id, patient_id, department,"
           " receipt_number, amount, payment_method) values (gen_random_uuid(), $1, $2::bigint, 'x', 'R', 1, 'cash')",
           "insert into public.invitations (organization_id, email, role, token)"
           " select $1, 'new@clinic.test', 'lab', gen_random_uuid()::text where $2::bigint > 0",
       }) {
    auto made = db.sql(insert, o, visit);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // so cannot stand in a function that returns a string. A failed insert is reported with its
    // SQL, and the loop goes on to the next table.
    EXPECT_TRUE(made) << insert << ": " << made.error().message;
  }
  // Kept out of the loop because its second parameter is the wallet's uuid, not the visit's id.
  auto made = db.sql(
      "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type,"
      " amount, description) values (gen_random_uuid(), $1, $2, 'deposit', 10, 'x')",
      o, sdb::uuid(wallet));
  EXPECT_TRUE(made) << made.error().message;
  return org;
}

// Both clinics are filled the same way, so a count that differs between them can only come from
// what the caller is allowed to see. Reads are tried first, then updates and deletes, then
// planting a row, moving a row, and reaching a visit through a function.
TEST(Tenancy, TwoClinicsCannotSeeOrTouchEachOthersRows) {
  auto& db = SchemaDb::shared();
  auto a = populated_clinic(db);
  auto b = populated_clinic(db);
  auto desk_a = db.member(a, "admin");
  // Read through the admin pool, since a member of A could not look it up. Clinic B has exactly
  // one visit, so the query gives one id.
  auto b_visit = value_of(db.sql("select id from public.patients where organization_id = $1", sdb::uuid(b)));

  // A table added to kClinicTables also needs exactly one row from populated_clinic, or the
  // expected "1/0" below fails.
  for (auto table : kClinicTables) {
    auto tx = db.as(desk_a);
    // Both counts come back as one text, A's rows before the slash and B's after it. "1/0" shows
    // at once that the member sees their own row and not B's; a policy that hid everything would
    // give "0/0", and a missing one "1/1" or more.
    auto sql = fmt::format(
        "select count(*) filter (where organization_id = $1) || '/' ||"
        " count(*) filter (where organization_id = $2) from public.{}",
        table);
    EXPECT_EQ(value_of(tx.query(sql, sdb::uuid(a), sdb::uuid(b))), "1/0") << table;
    // The update sets the column to itself, so it would change nothing even if it got through. Row
    // policies hide rows from an update or delete without raising an error, which is why the sign
    // of isolation is 0 rows affected and not a refusal.
    EXPECT_EQ(tx.query(fmt::format("update public.{} set organization_id = organization_id where organization_id = $1",
                                   table),
                       sdb::uuid(b))
                  ->affected(),
              0)
        << table;
    EXPECT_EQ(
        tx.query(fmt::format("delete from public.{} where organization_id = $1", table), sdb::uuid(b))->affected(), 0)
        << table;
    // Anon is expected to get an answer of 0, not an error: the query runs, but no row of the
    // table is visible, whichever clinic owns it.
    auto anon = db.as_anon();
    EXPECT_EQ(value_of(anon.query(fmt::format("select count(*) from public.{}", table))), "0") << table;
  }
  {
    auto tx = db.as(desk_a);
    // An insert has no existing row to hide, so here isolation shows as an error. 42501 is
    // insufficient_privilege, the state PostgreSQL also gives when a new row violates a row-level
    // security policy. The fixed id is free to use because the row is never stored.
    auto planted = tx.query(
        "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
        " values (49999999, $1, 'X', 'Y', 'X-1')",
        sdb::uuid(b));
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error().sqlstate, "42501");
  }
  {
    auto tx = db.as(desk_a);
    // The control for the next statement: the same update with A as both old and new clinic goes
    // through, so the member may write this column, and the refusal that follows is due to the new
    // clinic alone.
    ASSERT_TRUE(tx.query("update public.patients set organization_id = $2 where organization_id = $1", sdb::uuid(a),
                         sdb::uuid(a)));
    auto moved = tx.query("update public.patients set organization_id = $2 where organization_id = $1", sdb::uuid(a),
                          sdb::uuid(b));
    ASSERT_FALSE(moved) << "a row cannot be handed to another clinic";
    EXPECT_EQ(moved.error().sqlstate, "42501");
  }
  {
    auto tx = db.as(desk_a);
    // The doubled braces are fmt escapes, so a visit id of 123 gives [{"patient_id": 123,
    // "amount": 1}]. B's visit is reported as not found, the answer that does not reveal to A that
    // the id exists in another clinic.
    EXPECT_TRUE(refused_with(tx.query("select public.apply_visit_payments($1)",
                                      sdb::jsonb(fmt::format(R"([{{"patient_id": {}, "amount": 1}}])", b_visit))),
                             "VISIT_NOT_FOUND"));
  }
  auto tx = db.as(desk_a);
  // No filter on the clinic here: the shared database holds at least A and B, so a count of 1
  // means the policies did the filtering. The one profile is desk_a's own, as populated_clinic
  // adds an invitation but no member.
  EXPECT_EQ(value_of(tx.query("select count(*) from public.organizations")), "1");
  EXPECT_EQ(value_of(tx.query("select count(*) from public.profiles")), "1");
}

// The rows of one clinic that other rows may name: a person, their visit, a
// wallet that visit owns, a facility with one of its doctors, a payment of
// the visit, a WhatsApp conversation and a commission payout.
struct Named {
  // Ids are kept as text, as the queries return them; the SQL casts them to bigint or uuid where
  // it needs to.
  std::string person, visit, wallet, facility, doctor, visit_payment, conversation, payout;

  // Maps a Reference's kind to the id to be named. Anything not matched above the last line yields
  // the doctor's id, so a new kind needs a branch of its own here. The result refers into this
  // object, which must outlive its use.
  const std::string& of(std::string_view kind) const {
    if (kind == "person") return person;
    if (kind == "visit") return visit;
    if (kind == "wallet") return wallet;
    if (kind == "facility") return facility;
    if (kind == "visit_payment") return visit_payment;
    if (kind == "conversation") return conversation;
    if (kind == "payout") return payout;
    return doctor;
  }
};

// Builds the rows in the order they depend on each other: person, visit, wallet; facility, then
// its doctor; the payment after the visit; the payout after the doctor it pays. The test calls
// this once for each clinic, so values that must differ between rows, such as the voucher number,
// are generated.
Named named_rows(SchemaDb& db, const std::string& org) {
  Named n;
  n.person = db.person(org);
  n.visit = db.visit(org, "100", n.person);
  // The wallet starts at a balance of 0 with a credit limit of 100, so the charge of -10 in
  // kReferences stays within its credit.
  n.wallet = db.wallet(org, n.visit, "0", "100");
  n.facility =
      db.value("insert into public.referring_facilities (organization_id, name) values ($1, 'General') returning id",
               sdb::uuid(org));
  n.doctor = db.value(
      "insert into public.referring_doctors (organization_id, name, facility_id) values ($1, 'Dr Ade', $2) returning "
      "id",
      sdb::uuid(org), sdb::uuid(n.facility));
  n.visit_payment = db.value(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
      " values (gen_random_uuid(), $1, $2::bigint, 10, 'cash', now(), 'registration') returning id",
      sdb::uuid(org), n.visit);
  // Both clinics get a conversation with the same wa_id, so the two rows differ by clinic and id
  // and not by the number.
  n.conversation = db.value(
      "insert into public.whatsapp_conversations (organization_id, wa_id) values ($1, '2348030000000') returning id",
      sdb::uuid(org));
  n.payout = db.value(
      "insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,"
      " entry_count, method, paid_at, voucher_number) values (gen_random_uuid(), $1, 'doctor', $2, 'Dr Ade', 100, 1,"
      " 'cash', now(), gen_random_uuid()::text) returning id",
      sdb::uuid(org), n.doctor);
  return n;
}

// Every column that names a visit, a person, a wallet or a referrer. The
// insert writes a row of clinic $1 whose column holds $2; whatever else the
// row must name is the clinic's own.
struct Reference {
  // Table, column and type are spliced into the text of the update that tries to move the
  // reference, so they must be exact SQL names.
  std::string_view table;
  std::string_view column;
  // Used as a cast on both the new and the old id, since the ids are held as text. "text" also
  // selects the entry for the later check that such a column may name nothing.
  std::string_view type;  // of the column
  // Passed to Named::of to fetch the id from either clinic. One column may have several entries
  // that differ in kind: commission_payouts.referrer_id appears once for a doctor and once for a
  // facility.
  std::string_view kind;  // what it names
  // Must take the clinic as $1 and the named id as $2, and must be valid when $2 belongs to the
  // same clinic; otherwise the refusal of a foreign id would prove nothing about the reference.
  std::string_view insert;
};
constexpr std::string_view kOwnVisit = "(select min(id) from public.patients where organization_id = $1)";
constexpr std::string_view kOwnWallet = "(select id from public.billing_accounts where organization_id = $1 limit 1)";
// Each insert is run several times over, so ids, slip numbers and voucher numbers are generated
// inside the statement. When another column must name a visit or wallet too, it is looked up by
// $1, which keeps $2 the only reference that can belong to the other clinic.
const Reference kReferences[] = {
    {"patients", "patient_profile_id", "bigint", "person",
     "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
     " patient_profile_id) values (public.allocate_numeric_id($1, 'patients'), $1, gen_random_uuid()::text, 'A',"
     " 'B', '1', 'F', '0803', $2::bigint)"},
    {"patients", "referring_doctor_id", "uuid", "doctor",
     "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
     " referring_doctor_id) values (public.allocate_numeric_id($1, 'patients'), $1, gen_random_uuid()::text, 'A',"
     " 'B', '1', 'F', '0803', $2::uuid)"},
    {"patients", "referring_facility_id", "uuid", "facility",
     "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
     " referring_facility_id) values (public.allocate_numeric_id($1, 'patients'), $1, gen_random_uuid()::text, 'A',"
     " 'B', '1', 'F', '0803', $2::uuid)"},
    {"patients", "billing_account_id", "uuid", "wallet",
     "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
     " billing_account_id) values (public.allocate_numeric_id($1, 'patients'), $1, gen_random_uuid()::text, 'A',"
     " 'B', '1', 'F', '0803', $2::uuid)"},
    {"patient_tests", "patient_id", "bigint", "visit",
     "insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department)"
     " values ($1, $2::bigint, 'fbc', 'FBC', 'lab')"},
    {"visit_payments", "patient_id", "bigint", "visit",
     "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
     " values (gen_random_uuid(), $1, $2::bigint, 10, 'cash', now(), 'collection')"},
    // A wallet tender would need its ledger entry too; the wallet it names is
    // what is checked here.
    {"visit_payments", "billing_account_id", "uuid", "wallet",
     "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
     " billing_account_id) values (gen_random_uuid(), $1, (select min(id) from public.patients where"
     " organization_id = $1), 10, 'cash', now(), 'collection', $2::uuid)"},
    {"visit_discounts", "patient_id", "bigint", "visit",
     "insert into public.visit_discounts (id, organization_id, patient_id, kind, amount, basis, basis_value,"
     " reason_code, applied_at) values (gen_random_uuid(), $1, $2::bigint, 'discount', 5, 'flat', 5, 'goodwill',"
     " now())"},
    {"write_offs", "patient_id", "bigint", "visit",
     "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
     " values (gen_random_uuid(), $1, $2::bigint, 1, 'goodwill', 'x', now())"},
    {"write_offs", "patient_profile_id", "bigint", "person",
     "insert into public.write_offs (id, organization_id, patient_id, patient_profile_id, amount, category, reason,"
     " written_off_at) values (gen_random_uuid(), $1, (select min(id) from public.patients where organization_id ="
     " $1), $2::bigint, 1, 'goodwill', 'x', now())"},
    {"debt_contacts", "patient_id", "bigint", "visit",
     "insert into public.debt_contacts (id, organization_id, patient_id, contacted_at, outcome)"
     " values (gen_random_uuid(), $1, $2::bigint, now(), 'no_answer')"},
    {"debt_contacts", "patient_profile_id", "bigint", "person",
     "insert into public.debt_contacts (id, organization_id, patient_id, patient_profile_id, contacted_at, outcome)"
     " values (gen_random_uuid(), $1, (select min(id) from public.patients where organization_id = $1), $2::bigint,"
     " now(), 'no_answer')"},
    {"billing_accounts", "owner_patient_id", "bigint", "visit",
     "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)"
     " values (gen_random_uuid(), $1, 'Purse', $2::bigint, 'family')"},
    {"billing_ledger_transactions", "billing_account_id", "uuid", "wallet",
     "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
     " description) values (gen_random_uuid(), $1, $2::uuid, 'deposit', 10, 'x')"},
    {"billing_ledger_transactions", "patient_id", "bigint", "visit",
     "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, type,"
     " amount, description) values (gen_random_uuid(), $1, (select id from public.billing_accounts where"
     " organization_id = $1 limit 1), $2::bigint, 'charge', -10, 'x')"},
    {"external_department_charges", "patient_id", "bigint", "visit",
     "insert into public.external_department_charges (id, organization_id, patient_id, department, receipt_number,"
     " amount, payment_method) values (gen_random_uuid(), $1, $2::bigint, 'pharmacy', 'R', 1, 'cash')"},
    // A charge paid from the wallet would need its debit too; the wallet it
    // names is what is checked here.
    {"external_department_charges", "billing_account_id", "uuid", "wallet",
     "insert into public.external_department_charges (id, organization_id, patient_id, billing_account_id,"
     " department, receipt_number, amount, payment_method) values (gen_random_uuid(), $1, (select min(id) from"
     " public.patients where organization_id = $1), $2::uuid, 'pharmacy', 'R', 1, 'cash')"},
    {"referring_doctors", "facility_id", "uuid", "facility",
     "insert into public.referring_doctors (organization_id, name, facility_id) values ($1, 'Dr Obi', $2::uuid)"},
    {"commission_payouts", "referrer_id", "text", "doctor",
     "insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,"
     " entry_count, method, paid_at, voucher_number) values (gen_random_uuid(), $1, 'doctor', $2, 'Dr Ade', 100, 1,"
     " 'cash', now(), gen_random_uuid()::text)"},
    {"commission_payouts", "referrer_id", "text", "facility",
     "insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,"
     " entry_count, method, paid_at, voucher_number) values (gen_random_uuid(), $1, 'facility', $2, 'General', 100,"
     " 1, 'cash', now(), gen_random_uuid()::text)"},
    {"appointments", "visit_id", "text", "visit",
     "insert into public.appointments (id, organization_id, kind, first_name, scheduled_at, visit_id)"
     " values (gen_random_uuid(), $1, 'visit', 'Ada', now(), $2)"},
    {"receipt_prints", "visit_payment_id", "uuid", "visit_payment",
     "insert into public.receipt_prints (id, organization_id, visit_payment_id, receipt_number, copy_number,"
     " printed_at) values (gen_random_uuid(), $1, $2::uuid, 'R', 1, now())"},
    {"patients", "commission_payout_id", "uuid", "payout",
     "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
     " commission_payout_id) values (public.allocate_numeric_id($1, 'patients'), $1, gen_random_uuid()::text, 'A',"
     " 'B', '1', 'F', '0803', $2::uuid)"},
};

// The same for the tables only the service role writes (the WhatsApp sender's
// messages, the result links).
const Reference kServiceReferences[] = {
    {"whatsapp_messages", "conversation_id", "uuid", "conversation",
     "insert into public.whatsapp_messages (organization_id, conversation_id, wa_id, direction, kind)"
     " values ($1, $2::uuid, '2348030000000', 'out', 'text')"},
    {"whatsapp_links", "subject_id", "text", "visit",
     "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
     " values ($1, gen_random_uuid()::text, 'report', $2, now() + interval '1 hour')"},
    {"whatsapp_links", "subject_id", "text", "wallet",
     "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
     " values ($1, gen_random_uuid()::text, 'wallet_statement', $2, now() + interval '1 hour')"},
    {"whatsapp_links", "subject_id", "text", "doctor",
     "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
     " values ($1, gen_random_uuid()::text, 'referrer_statement', $2, now() + interval '1 hour')"},
    {"whatsapp_links", "subject_id", "text", "facility",
     "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
     " values ($1, gen_random_uuid()::text, 'referrer_statement', $2, now() + interval '1 hour')"},
    {"whatsapp_links", "subject_id", "text", "visit_payment",
     "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
     " values ($1, gen_random_uuid()::text, 'receipt', $2, now() + interval '1 hour')"},
};

::testing::AssertionResult names_another_clinic(const Outcome& outcome) {
  if (outcome) return ::testing::AssertionFailure() << "a row naming clinic B's row was written";
  // 23503 is foreign_key_violation. Checking the state keeps other refusals from passing as the
  // one meant here, for example 42501 from a row policy or 23514 from a check constraint on
  // another column.
  if (outcome.error().sqlstate != "23503")
    return ::testing::AssertionFailure() << "[" << outcome.error().sqlstate << "] " << outcome.error().message;
  return ::testing::AssertionSuccess();
}

// Foreign-key checks ignore row-level security, so the schema itself keeps a
// row's references within its clinic: a member of A writes rows naming A's
// own visit, person, wallet or referrer, never B's, and not even the service
// role moves a reference over to B (a payment refuses any such edit anyway).
TEST(Tenancy, NoRowNamesAVisitPersonWalletOrReferrerOfAnotherClinic) {
  auto& db = SchemaDb::shared();
  auto a = db.clinic();
  auto b = db.clinic();
  // Two equal sets of rows, so every entry below can be tried with an id of the right kind from A,
  // which must work, and from B, which must not.
  auto own = named_rows(db, a);
  auto foreign = named_rows(db, b);
  auto desk = db.member(a, "admin");
  // The check reads past the policies; no caller may ask it which clinic owns an id.
  for (bool service : {false, true}) {
    // One transaction for each caller, because the first refusal would abort a shared one and the
    // second call would then fail for that reason instead of for lack of permission.
    auto tx = service ? db.as_service_token() : db.as(desk);
    auto asked = tx.query("select public.clinic_of('visit', $1)", foreign.visit);
    EXPECT_FALSE(asked) << (service ? "the service role" : "a signed-in member") << " asked clinic_of";
    if (!asked) {
      EXPECT_EQ(asked.error().sqlstate, "42501") << asked.error().message;
    }
  }
  // Each entry goes through three steps: a member of A writes it with A's id, the same insert is
  // refused with B's id, and the service role tries to move a good reference over to B. The first
  // step shows the insert is valid, so that only the id can explain the second. No step commits.
  for (const auto& r : kReferences) {
    SCOPED_TRACE(fmt::format("{}.{} naming a {}", r.table, r.column, r.kind));
    {
      auto tx = db.as(desk);
      auto written = tx.query(r.insert, sdb::uuid(a), own.of(r.kind));
      EXPECT_TRUE(written) << written.error().message;
    }
    {
      auto tx = db.as(desk);
      EXPECT_TRUE(names_another_clinic(tx.query(r.insert, sdb::uuid(a), foreign.of(r.kind))));
    }
    auto tx = db.as_service();
    // ASSERT, because the update below needs this row. Without it the update could match nothing,
    // and an update of no rows succeeds.
    ASSERT_TRUE(tx.query(r.insert, sdb::uuid(a), own.of(r.kind)));
    auto moved =
        tx.query(fmt::format("update public.{0} set {1} = $2::{2} where organization_id = $1 and {1} = $3::{2}",
                             r.table, r.column, r.type),
                 sdb::uuid(a), foreign.of(r.kind), own.of(r.kind));
    // Only the failure is checked, not its SQLSTATE, since a table may refuse the edit by a rule
    // other than the reference check, as payments do.
    EXPECT_FALSE(moved) << "a reference was moved to clinic B's row";
  }
  for (const auto& r : kServiceReferences) {
    SCOPED_TRACE(fmt::format("{}.{} naming a {}", r.table, r.column, r.kind));
    {
      // The refusal gets a block of its own, so that the insert and the move after it run in a
      // transaction that has not been aborted.
      auto tx = db.as_service();
      EXPECT_TRUE(names_another_clinic(tx.query(r.insert, sdb::uuid(a), foreign.of(r.kind))));
    }
    auto tx = db.as_service();
    auto written = tx.query(r.insert, sdb::uuid(a), own.of(r.kind));
    ASSERT_TRUE(written) << written.error().message;
    auto moved =
        tx.query(fmt::format("update public.{0} set {1} = $2::{2} where organization_id = $1 and {1} = $3::{2}",
                             r.table, r.column, r.type),
                 sdb::uuid(a), foreign.of(r.kind), own.of(r.kind));
    EXPECT_FALSE(moved) << "a reference was moved to clinic B's row";
  }
  // A reference kept as text may name nothing at all, but for a payout's
  // payee, which is a referrer of the clinic.
  for (const auto& r : kReferences) {
    // Of the entries in kReferences this leaves appointments.visit_id. A new entry of type "text"
    // is checked here without further work.
    if (r.type != "text" || r.table == "commission_payouts") continue;
    auto tx = db.as(desk);
    // "walk-in" is not a number, and the twenty nines exceed the largest bigint,
    // 9223372036854775807, so a check that simply cast the text to bigint would raise an error on
    // either. The inserts share one transaction, so one failure would make the following ones fail
    // too.
    for (std::string_view id : {"walk-in", "99999999999999999999", ""}) {
      auto written = tx.query(r.insert, sdb::uuid(a), std::string(id));
      EXPECT_TRUE(written) << r.table << "." << r.column << " = '" << id << "': " << written.error().message;
    }
  }
  for (std::string_view id : {"walk-in", "99999999999999999999"}) {
    auto tx = db.as_service();
    // Index 1 is the whatsapp_links entry that names a visit, kind 'report'. The choice is by
    // position, so entries added to kServiceReferences must come after it or this index must
    // change.
    auto written = tx.query(kServiceReferences[1].insert, sdb::uuid(a), std::string(id));
    EXPECT_TRUE(written) << "a result link naming '" << id << "': " << written.error().message;
  }
}

TEST(Tenancy, OnlyAnAdminDeletesAVisitAndNobodyPromotesThemselves) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto reception = db.member(org);
  auto admin = db.member(org, "admin");
  auto visit = db.visit(org, "0");
  {
    auto tx = db.as(reception);
    // The two refusals look different: the delete finds no row it may touch and affects 0, while
    // the promotion raises 42501. The delete has to come first, since the error ends the use of
    // this transaction.
    EXPECT_EQ(tx.query("delete from public.patients where id = $1::bigint", visit)->affected(), 0);
    auto promoted = tx.query("update public.profiles set role = 'admin' where id = $1", sdb::uuid(reception));
    ASSERT_FALSE(promoted);
    EXPECT_EQ(promoted.error().sqlstate, "42501");
  }
  {
    auto tx = db.as(reception);
    // The same row that could not be promoted accepts a new name, so the refusal above concerns
    // the role and not the profile as a whole. The clinic's own row, by contrast, stays out of
    // reach and 0 rows change.
    EXPECT_EQ(tx.query("update public.profiles set full_name = 'Ada' where id = $1", sdb::uuid(reception))->affected(),
              1);
    EXPECT_EQ(tx.query("update public.organizations set name = 'Mine' where id = $1", sdb::uuid(org))->affected(), 0);
  }
  auto tx = db.as(admin);
  // The counterpart to the refusals: an admin of the same clinic changes the role and deletes the
  // same visit, one row each, so the earlier results depend on the caller and not on the rows.
  EXPECT_EQ(tx.query("update public.profiles set role = 'lab' where id = $1", sdb::uuid(reception))->affected(), 1);
  EXPECT_EQ(tx.query("delete from public.patients where id = $1::bigint", visit)->affected(), 1);
}

// The sign-up founds a clinic as the service role: a signed-in user cannot
// run its function, and sees the clinic's rows only once their profile is
// linked to it.
TEST(Tenancy, TheSignUpFoundsAClinicWhoseUserSeesItOnlyOnceLinked) {
  auto& db = SchemaDb::shared();
  auto user =
      value_of(db.sql("insert into auth.users (id, email) values (gen_random_uuid(), 'founder@clinic.test')"
                      " returning id"));
  {
    auto tx = db.as(user);
    // The user makes their own profile without a clinic. It is committed because the later blocks
    // open new transactions that must find it.
    auto own = tx.query("insert into public.profiles (id, role) values ($1, 'reception')", sdb::uuid(user));
    ASSERT_TRUE(own) << own.error().message;
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = db.as(user);
    auto refused =
        tx.query("select public.create_organization_for_signup('Lagos Lab', 'lagos-lab', p_phone => '0803')");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().sqlstate, "42501");
  }
  std::string org;
  {
    auto tx = db.as_service();
    // The same call that was refused to the signed-in user. The commit below makes the clinic
    // visible to the other transactions, and also leaves the slug 'lagos-lab' taken in the shared
    // database, so no other test there can found a clinic under it.
    auto founded =
        tx.query("select public.create_organization_for_signup('Lagos Lab', 'lagos-lab', p_phone => '0803')");
    ASSERT_TRUE(founded) << founded.error().message;
    auto row = boost::json::parse(value_of(founded));
    EXPECT_EQ(row.at("slug").as_string(), "lagos-lab");
    EXPECT_EQ(row.at("phone").as_string(), "0803");
    org = std::string(row.at("id").as_string());
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = db.as(user);
    // The clinic exists by now, but founding it did not touch the user's profile, so the function
    // returns SQL null, which value_of gives as the text "<null>".
    EXPECT_EQ(value_of(tx.query("select public.get_my_org_id()")), "<null>");
  }
  // The link is made through the admin pool, not by the user; after it the same function returns
  // the new clinic's id.
  ASSERT_TRUE(db.sql("update public.profiles set organization_id = $2 where id = $1", sdb::uuid(user), sdb::uuid(org)));
  {
    auto tx = db.as(user);
    EXPECT_EQ(value_of(tx.query("select public.get_my_org_id() = $1", sdb::uuid(org))), "t");
  }
  auto tx = db.as_service();
  // Only the slug repeats, the name is different, so the refusal is about the slug. Leaving out
  // p_phone also shows that the parameter has a default.
  EXPECT_TRUE(refused_with(tx.query("select public.create_organization_for_signup('Again', 'lagos-lab')"),
                           "SLUG_TAKEN: That workspace ID is already in use."));
  auto anon = db.as_anon();
  auto denied = anon.query("select public.check_slug_exists('lagos-lab')");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().sqlstate, "42501");
}

TEST(Tenancy, DeletingAFoundedClinicIsOnlyForTheServiceRoleAndOnlyWhileNobodyBelongs) {
  auto& db = SchemaDb::shared();
  auto empty = db.clinic();
  auto staffed = db.clinic();
  db.member(staffed);
  auto tx = db.as_service();
  // For a clinic with a member the call succeeds but deletes nothing, so success alone does not
  // tell a caller that the clinic is gone. The count after the commit does: of the two ids, one
  // remains.
  ASSERT_TRUE(tx.query("select public.delete_organization_rollback($1)", sdb::uuid(staffed)));
  ASSERT_TRUE(tx.query("select public.delete_organization_rollback($1)", sdb::uuid(empty)));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(value_of(db.sql("select count(*) from public.organizations where id in ($1, $2)", sdb::uuid(empty),
                            sdb::uuid(staffed))),
            "1");
  auto stranger = db.as(db.member(db.clinic()));
  // This is PostgreSQL's own message, not a code word of the schema. refused_with only compares
  // the start of the message, so it serves for both.
  EXPECT_TRUE(refused_with(stranger.query("select public.delete_organization_rollback($1)", sdb::uuid(staffed)),
                           "permission denied for function delete_organization_rollback"));
}

// A sign-up whose later steps fail is rolled back by the sign-up itself, as
// the service role, only while the clinic is still an unfinished sign-up (no
// profile, invitation or patient); no signed-in user runs the rollback, not
// even the one who made the clinic.
TEST(Tenancy, OnlyTheServiceRoleRollsBackAnUnfinishedSignUp) {
  auto& db = SchemaDb::shared();
  auto user = [&] {
    return db.value(
        "insert into auth.users (id, email) values (gen_random_uuid(), gen_random_uuid() || '@c.test')"
        " returning id");
  };
  // Inserts the clinic directly with its founder in created_by and adds no profile, invitation or
  // patient, which is the state of an unfinished sign-up.
  auto found = [&](const std::string& founder) {
    return db.value(
        "insert into public.organizations (name, slug, created_by)"
        " values ('New Lab', gen_random_uuid()::text, $1) returning id",
        sdb::uuid(founder));
  };
  auto rollback_as_service = [&](const std::string& org) {
    auto tx = db.as_service();
    auto done = tx.query("select public.delete_organization_rollback($1)", sdb::uuid(org));
    // Commits only after success, since a refused call leaves an aborted transaction with nothing
    // to commit. The outcome is returned either way, so the caller judges it.
    if (done) {
      EXPECT_TRUE(tx.commit());
    }
    return done;
  };
  auto exists = [&](const std::string& org) {
    // Asks through the admin pool, outside the transaction that ran the rollback, so the answer
    // shows what was really committed and is not narrowed by row policies.
    return db.value("select count(*) from public.organizations where id = $1", sdb::uuid(org)) == "1";
  };

  auto founder = user();
  auto org = found(founder);
  // Three signed-in callers: the one named in created_by, a user with no profile, and a member of
  // another clinic. All must get the same refusal, so having founded the clinic gives no extra
  // right.
  for (const auto& caller : {founder, user(), db.member(db.clinic())}) {
    auto tx = db.as(caller);
    EXPECT_TRUE(refused_with(tx.query("select public.delete_organization_rollback($1)", sdb::uuid(org)),
                             "permission denied for function delete_organization_rollback"));
  }
  EXPECT_TRUE(exists(org));
  auto done = rollback_as_service(org);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(exists(org));

  // A clinic with an invitation or a patient is no unfinished sign-up.
  for (std::string_view belongs :
       {"insert into public.invitations (organization_id, email, role, token)"
        " values ($1, 'x@c.test', 'lab', gen_random_uuid()::text)",
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
        " values (49999990 + (select count(*) from public.patients where id > 49999990), $1, gen_random_uuid()::text,"
        " 'A', 'B', '1', 'F', '0803')"}) {
    auto started = found(founder);
    ASSERT_TRUE(db.sql(belongs, sdb::uuid(started)));
    // As with a staffed clinic, the call is expected to succeed and still leave the clinic
    // standing, so both the outcome and the row are checked.
    EXPECT_TRUE(rollback_as_service(started)) << belongs;
    EXPECT_TRUE(exists(started)) << belongs;
  }
}

TEST(Conventions, ClinicSettingsAreChecked) {
  struct Case {
    // The assignment itself, spliced into the update as SQL text, so the quoting inside each case
    // must be valid SQL.
    std::string_view set;
    bool accepted;
  };
  // Cases sit on both sides of a limit where there are two: a slip prefix of 2 or 6 capitals is
  // taken, 1 or 7 refused, and so are small letters. For payment_methods, null is accepted but an
  // empty list, an unknown method, and a JSON string in place of a list are not.
  constexpr Case kCases[] = {
      {"slip_prefix = 'AB'", true},
      {"slip_prefix = 'ABCDEF'", true},
      {"slip_prefix = 'A'", false},
      {"slip_prefix = 'ABCDEFG'", false},
      {"slip_prefix = 'ab'", false},
      {"mrn_prefix = 'AB-1'", false},
      {"mrn_prefix = null", true},
      {"payment_methods = '[]'", false},
      {"payment_methods = '[\"cash\"]'", true},
      {"payment_methods = '[\"cash\", \"cheque\"]'", false},
      {"payment_methods = '\"cash\"'", false},
      {"payment_methods = null", true},
      {"max_discount_percent = 101", false},
      {"debt_quiet_days = 366", false},
      {"write_off_approval_threshold = -1", false},
  };
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  for (const auto& c : kCases) {
    auto done = db.sql(fmt::format("update public.organizations set {} where id = $1", c.set), sdb::uuid(org));
    EXPECT_EQ(done.has_value(), c.accepted) << c.set;
    if (!c.accepted && !done) {
      // 23514 is check_violation. Without this comparison a typing mistake in a case would also
      // count as a refusal.
      EXPECT_EQ(done.error().sqlstate, "23514") << c.set;
    }
  }
  auto member = db.member(org);
  EXPECT_TRUE(
      db.sql("update public.profiles set performance_commission_type = 'flat',"
             " performance_commission_value = 150 where id = $1",
             sdb::uuid(member)));
  // Depends on the update before it: the stored value is still 150, so changing only the type
  // would make the pair 'percentage' and 150, which is refused although 'flat' and 150 was
  // accepted.
  EXPECT_FALSE(
      db.sql("update public.profiles set performance_commission_type = 'percentage' where id = $1", sdb::uuid(member)));
}

TEST(Conventions, RowsKeepTheIdentityTheyWereBornWith) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto visit = db.visit(org, "0");
  auto original = value_of(db.sql("select uuid from public.patients where id = $1::bigint", visit));
  // Clearing the uuid is not an error; the statement succeeds and the row keeps its old value, as
  // the next read shows. Setting a different uuid is refused, with a message that names the row
  // and the uuid it has.
  ASSERT_TRUE(db.sql("update public.patients set uuid = null where id = $1::bigint", visit));
  EXPECT_EQ(value_of(db.sql("select uuid from public.patients where id = $1::bigint", visit)), original);
  EXPECT_TRUE(refused_with(db.sql("update public.patients set uuid = gen_random_uuid() where id = $1::bigint", visit),
                           "UUID_IMMUTABLE: patients row " + visit + " already has uuid " + original));

  // Version 7: time-ordered, version nibble 7, variant bits 10.
  auto pair = db.sql(
      "select a, b, a < b, substr(a::text, 15, 1), substr(b::text, 20, 1) from"
      " (select public.uuid_generate_v7() a, pg_sleep(0.002), public.uuid_generate_v7() b) s");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->row(0).text(2), "t");
  EXPECT_EQ(pair->row(0).text(3), "7");
  // Variant bits 10 at the top of a hex digit leave two free bits, 1000 to 1011, which are the
  // digits 8, 9, a and b.
  EXPECT_NE(std::string_view("89ab").find(pair->row(0).text(4)), std::string_view::npos);
}

TEST(Conventions, ARegisteringDeskCannotNameAnotherStaffMember) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto other = db.member(org);
  auto tx = db.as(desk);
  // A member may take an id for their own clinic from the same counter that the fixtures use as
  // the service role, so this id cannot collide with theirs.
  auto id = value_of(tx.query("select public.allocate_numeric_id($1, 'patients')", sdb::uuid(org)));
  ASSERT_TRUE(
      tx.query("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
               " phone, received_by_profile_id) values ($1::bigint, $2, 'S-' || $1, 'A', 'B', '1', 'F', '0', $3)",
               id, sdb::uuid(org), sdb::uuid(other)));
  ASSERT_TRUE(
      tx.query("update public.patients set received_by_profile_id = $2 where id = $1::bigint", id, sdb::uuid(other)));
  // Both the insert and the update named the other member and both succeeded, yet the row holds
  // the desk's own id: the schema replaces the name instead of refusing the write, so a caller
  // cannot tell from success that its value was kept.
  EXPECT_EQ(value_of(tx.query("select received_by_profile_id from public.patients where id = $1::bigint", id)), desk);
}

// Function bodies are checked when they first run, not when the schema is
// applied; this checks every one of them now.
TEST(Conventions, EveryFunctionBodyParses) {
  auto& db = SchemaDb::shared();
  // One connection is held throughout, because the transaction, the setting made with "set local"
  // and the final rollback all belong to a single session.
  auto lease = db.admin().acquire();
  ASSERT_TRUE(lease);
  ASSERT_TRUE((*lease)->exec_script("begin; set local check_function_bodies = on"));
  // pg_get_functiondef gives a complete "create or replace function" statement, so running it puts
  // the same function back and has its body checked. The filter prokind = 'f' takes plain
  // functions only; the call raises an error for aggregates.
  auto functions = (*lease)->query(
      "select p.proname, pg_get_functiondef(p.oid) from pg_proc p"
      " where p.pronamespace = 'public'::regnamespace and p.prokind = 'f'");
  ASSERT_TRUE(functions);
  for (auto row : *functions) {
    auto recreated = (*lease)->exec(std::string(row.text(1)));
    EXPECT_TRUE(recreated) << row.text(0) << ": " << recreated.error().message;
    // The first failure aborts the transaction, and every later statement would then fail as well,
    // burying the one function that is really at fault.
    if (!recreated) break;
  }
  // Undoes the replacements and ends the setting, so the shared database and the connection are
  // left as they were. PostgreSQL accepts a rollback in an aborted transaction too, so this also
  // works after the break.
  ASSERT_TRUE((*lease)->exec_script("rollback"));
}

}  // namespace
}  // namespace zizo::workstation::schema_test
