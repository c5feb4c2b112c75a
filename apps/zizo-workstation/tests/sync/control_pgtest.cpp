// The control-centre script: id reading, signatures and their move out of the
// file store, the help-answer rules, and what a second run leaves alone.

#include "sync_db.hpp"
#include "zizo/embedded.hpp"

namespace zizo::workstation::sync_test {
namespace {

// Runs the control-centre SQL against a live database and checks what it leaves behind and what it
// refuses. One database is built on first use and shared by the tests here, so rows outlive the
// test that wrote them; tests that need staff or visits make a clinic of their own and look rows
// up by its id. Rows are set up directly through the database helper, while calls whose outcome
// depends on the caller run in a transaction opened as that role or user. Applying the scripts
// again stands in for a later start.
SyncDb& control_db() {
  static std::unique_ptr<SyncDb> db = SyncDb::fresh();
  return *db;
}

// The script as a start that applies it runs it, and the rows every start puts back.
void run_control_again(SyncDb& db) {
  for (const char* name : {"sql/control.sql", "sql/rows.sql"}) {
    auto text = zizo::embedded::find(name);
    // A failed ASSERT returns from this helper only, so the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(text.has_value()) << name;
    auto ran = server::db::run_step(db.admin(), name, *text);
    ASSERT_TRUE(ran) << ran.error();
  }
}

// The profile shares the auth user's id, so the user row is inserted first. The random email lets
// calls repeat in the shared database, and an empty signature_url is stored as null.
std::string staff(SyncDb& db, const std::string& org, std::string_view role, std::string_view signature_url = "") {
  auto user = db.value(
      "insert into auth.users (id, email) values (gen_random_uuid(), gen_random_uuid() || '@c.test')"
      " returning id");
  auto made = db.sql(
      "insert into public.profiles (id, organization_id, role, full_name, signature_url)"
      " values ($1, $2, $3, 'Staff', nullif($4, ''))",
      sdb::uuid(user), sdb::uuid(org), role, signature_url);
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(made) << made.error().message;
  return user;
}

// Gives the stored object's id, which the move later reuses as the signature's id. The content is
// the same four bytes for each file; only the name and the declared mimetype differ.
std::string signature_file(SyncDb& db, std::string_view name, std::string_view mimetype) {
  return db.value(
      "insert into storage.objects (bucket_id, name, metadata, content)"
      " values ('signatures', $1, jsonb_build_object('mimetype', $2::text), '\\x89504e47'::bytea) returning id",
      name, mimetype);
}

TEST(Control, ReadsIdsAndSignatureReferences) {
  auto& db = control_db();
  EXPECT_EQ(db.value("select public.zizo_uuid('not-a-uuid')"), "<null>");
  EXPECT_EQ(db.value("select public.zizo_uuid('6F9619FF-8B86-D011-B42D-00C04FC964FF')"),
            "6f9619ff-8b86-d011-b42d-00c04fc964ff");

  auto org = db.clinic();
  auto owner = staff(db, org, "lab");
  auto id = db.value(
      "insert into public.zizo_signatures (organization_id, owner_id, image) values ($1, $2, "
      "'data:image/png;base64,AA')"
      " returning id",
      sdb::uuid(org), sdb::uuid(owner));
  // The portal and the sync read any clinic's images as the service role,
  // with or without a token's claims.
  for (auto open : {&SyncDb::as_service, &SyncDb::as_service_token}) {
    auto service = (db.*open)();
    EXPECT_EQ(value_of(service.query("select public.zizo_signature_src($1)", "zizo-signature:" + id)),
              "data:image/png;base64,AA");
    // A malformed id has to read as null: an error would abort the transaction, and the next query
    // on it would fail too.
    EXPECT_EQ(
        value_of(service.query("select public.zizo_signature_src($1)", std::string("zizo-signature:") + "no-such-id")),
        "<null>");
    EXPECT_EQ(value_of(service.query("select public.zizo_signature_src('https://example.test/a.png')")),
              "https://example.test/a.png");
  }

  // The function reads past the policies, so a desk gets only its own
  // clinic's images, whatever id it names.
  auto own_desk = db.as(staff(db, org, "reception"));
  EXPECT_EQ(value_of(own_desk.query("select public.zizo_signature_src($1)", "zizo-signature:" + id)),
            "data:image/png;base64,AA");
  auto other_desk = db.as(staff(db, db.clinic(), "admin"));
  // Another clinic's image gives the same null as an id that does not exist, even to an admin.
  EXPECT_EQ(value_of(other_desk.query("select public.zizo_signature_src($1)", "zizo-signature:" + id)), "<null>");
  EXPECT_TRUE(db.value("insert into public.zizo_signatures (organization_id, owner_id, image)"
                       " values ($1, $1, 'data:text/plain,x') returning id",
                       sdb::uuid(org))
                  .starts_with("<error:"));
}

// A file that would not make a valid image is left where it is (and logged)
// instead of stopping every start.
TEST(Control, SignatureFilesMoveIntoTheTableOnceAndBadFilesAreLeftAlone) {
  auto& db = control_db();
  auto org = db.clinic();
  auto good = signature_file(db, "good.png", "image/png");
  signature_file(db, "notes.txt", "text/plain");
  constexpr std::string_view kBase = "https://cloud.test/storage/v1/object/public/signatures/";
  auto signer = staff(db, org, "lab", std::string(kBase) + "good.png");
  auto other = staff(db, org, "lab", std::string(kBase) + "notes.txt");
  auto visit = db.visit(org);
  // A completed test holds its own copy of the address, so the move has to rewrite it here as well
  // as in the profile.
  ASSERT_TRUE(
      db.sql("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department,"
             " completed_by_signature_url) values ($1::bigint, $2, 'fbc', 'FBC', 'lab', $3)",
             visit, sdb::uuid(org), std::string(kBase) + "good.png"));

  run_control_again(db);
  auto reference = "zizo-signature:" + good;
  EXPECT_EQ(db.value("select signature_url from public.profiles where id = $1", sdb::uuid(signer)), reference);
  EXPECT_EQ(db.value("select signature_url from public.profiles where id = $1", sdb::uuid(other)),
            std::string(kBase) + "notes.txt");
  EXPECT_EQ(
      db.value("select completed_by_signature_url from public.patient_tests where patient_id = $1::bigint", visit),
      reference);
  // The bytes 89 50 4e become iVBO and the last byte, 47, becomes Rw==, behind the mimetype taken
  // from the file's metadata.
  EXPECT_EQ(db.value("select image from public.zizo_signatures where id = $1", sdb::uuid(good)),
            "data:image/png;base64,iVBORw==");
  // The owner is the member whose profile pointed at the file.
  EXPECT_EQ(db.value("select owner_id from public.zizo_signatures where id = $1", sdb::uuid(good)), signer);

  // The count covers the whole log, so a single change logged by the second run would show.
  auto logged = db.value("select count(*) from public.zizo_sync_log");
  run_control_again(db);
  EXPECT_EQ(db.value("select count(*) from public.zizo_sync_log"), logged);
  EXPECT_EQ(db.value("select count(*) from public.zizo_signatures where organization_id = $1", sdb::uuid(org)), "1");
}

TEST(Control, LimitsAreSeededOnlyIntoAnEmptyTableAndThePolicyRowIsAlone) {
  auto& db = control_db();
  // One of nine limits is removed and the run leaves eight: a table that still has rows is not
  // topped up, so a deleted limit stays deleted. Only the emptied table below gets all nine back.
  ASSERT_TRUE(db.sql("delete from public.zizo_cc_limits where measure = 'db_gb'"));
  run_control_again(db);
  EXPECT_EQ(db.value("select count(*) from public.zizo_cc_limits"), "8");
  ASSERT_TRUE(db.sql("delete from public.zizo_cc_limits"));
  run_control_again(db);
  EXPECT_EQ(db.value("select count(*) from public.zizo_cc_limits"), "9");
  EXPECT_TRUE(db.value("insert into public.zizo_release_policy (id) values (2)").starts_with("<error:"));
  EXPECT_EQ(db.value("select count(*) from public.zizo_release_policy where id = 1"), "1");
}

struct AnswerCase {
  std::string_view who;  // "reception", "admin" or "support"
  std::string_view answer;
  bool allowed;
};
constexpr AnswerCase kAnswers[] = {
    {"reception", "allow", true},
    {"reception", "allow_changes", false},
    {"admin", "allow_changes", true},
    {"support", "allow", false},
};

TEST(Control, OnlyAnAdministratorLetsSupportChangeThingsAndSupportNeverAnswers) {
  auto& db = control_db();
  auto org = db.clinic();
  auto request = db.value(
      "insert into public.zizo_help_requests (organization_id, staff_name, reason)"
      " values ($1, 'Op', 'Slow reports') returning id",
      sdb::uuid(org));
  for (const auto& c : kAnswers) {
    // The support user gets the reception role, which the first case shows may answer "allow". The
    // row in zizo_help_people is then the only difference that can explain the refusal.
    auto user = staff(db, org, c.who == "admin" ? "admin" : "reception");
    if (c.who == "support") {
      ASSERT_TRUE(db.sql("insert into public.zizo_help_people (organization_id, user_id) values ($1, $2)",
                         sdb::uuid(org), sdb::uuid(user)));
    }
    auto desk = db.as(user);
    // Only whether the insert is accepted matters, so the transaction is not committed.
    auto answered = desk.query(
        "insert into public.zizo_help_answers (request_id, organization_id, answer, by_id) values ($1, $2, $3, $4)",
        sdb::uuid(request), sdb::uuid(org), c.answer, sdb::uuid(user));
    EXPECT_EQ(answered.has_value(), c.allowed) << c.who << " " << c.answer;
  }
}

}  // namespace
}  // namespace zizo::workstation::sync_test
