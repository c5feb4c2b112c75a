// The registration of a visit over HTTP, in both numbering modes (a
// workstation's number blocks and the cloud's counters): the bill, the
// checks and refusals, the rows written, the slip number another desk took
// meanwhile (a second connection holding it), the wallet and the consents.

#include "clinic_rows.hpp"

#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace boost_json = boost::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A desk of a clinic of its own, on a database of either numbering mode.
struct Desk {
  // Builds the clinic that a test registers against. Its price of 500 is in naira, while forms and
  // replies count in hundredths, so a full payment of this bill is an amount of 50000.
  explicit Desk(DeskDb& database) : db(database), server({}, database), clinic(database, "Ostrel Diagnostics") {
    // The shared database draws numbers from blocks, which have to exist before the first
    // registration. The cloud database counts per clinic and needs no seeding. The test compares
    // addresses, so it asks whether this is the very same database object.
    if (&database == &DeskDb::shared()) seed_workstation_blocks(database);
    user = db.person(clinic.org(), "reception", "Bola Ade");
    clinic.price("fbc", "500");
  }

  // How many rows of the clinic a table holds.
  std::string count(std::string_view table) {
    // A table name cannot be bound as a query parameter, so it is spliced into the text; callers
    // pass literals. The filter on the organization keeps rows of other clinics in the same
    // database out of the count.
    return db.value("select count(*) from public." + std::string(table) + " where organization_id = $1",
                    sdb::uuid(clinic.org()));
  }

  DeskDb& db;
  DeskServer server;
  ClinicRows clinic;
  std::string user;
};

// The parameter is the numbering mode: true runs a test on the cloud database, false on the shared
// workstation one.
class Register : public ::testing::TestWithParam<bool> {
 protected:
  DeskDb& database() { return GetParam() ? DeskDb::cloud() : DeskDb::shared(); }
};

INSTANTIATE_TEST_SUITE_P(NumberingModes, Register, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cloud" : "Workstation"; });

// A form that is accepted as it stands: one cash tender of 50000 covers the one test priced at
// 500. Tests change single members of it, so a changed price, test list or discount needs a
// matching tender. Members left as empty strings, such as the middle name and email, end up as
// null columns.
boost_json::object registration() {
  return {{"first_name", "Ada"},
          {"middle_name", ""},
          {"surname", "Obi"},
          {"age", "34"},
          {"sex", "Female"},
          {"phone", "08031234567"},
          {"email", ""},
          {"address", ""},
          {"referred_by", "Dr. Typed"},
          {"referring_facility", ""},
          {"tests", boost_json::array{"fbc"}},
          {"intent", "full"},
          {"tenders", boost_json::array{boost_json::object{{"method", "cash"}, {"amount", 50000}}}},
          {"consent_service", false},
          {"consent_marketing", false}};
}

// Sends the form as a register command, signed in as the desk's own receptionist unless another
// user is given. It checks nothing, so that tests of refusals can look at the status and body
// themselves.
Answered post(Desk& desk, const boost_json::object& form, const std::string& user = "") {
  boost_json::object command{{"command", "register"}, {"registration", form}};
  return desk.server.command(boost_json::serialize(command), desk_token(user.empty() ? desk.user : user));
}

// For registrations that should succeed. It returns a value, so it cannot use the ASSERT macros,
// which need a void function; on failure it records the error and gives an empty object. Callers
// check for that before reading members with at(), which would throw.
boost_json::object registered(Desk& desk, const boost_json::object& form) {
  auto answered = post(desk, form);
  EXPECT_EQ(answered.status, 200) << answered.body;
  if (answered.status != 200) return {};
  auto body = boost_json::parse(answered.body).as_object();
  EXPECT_EQ(body.at("reply"), "registered");
  return body.at("registered").as_object();
}

// Gives the bare string, where serialize would keep the JSON quotes. Numeric ids go through
// serialize instead and are then bound as text for a bigint cast.
std::string text(const boost_json::value& value) { return std::string(value.as_string()); }

TEST_P(Register, SplitTendersAreReceiptedOneByOne) {
  Desk desk(database());
  auto form = registration();
  // 30000 and 20000 add up to the bill of 50000, so the visit is fully paid, and its method
  // becomes "split" because the tenders differ.
  form["tenders"] = boost_json::array{boost_json::object{{"method", "cash"}, {"amount", 30000}},
                                      boost_json::object{{"method", "transfer"}, {"amount", 20000}}};
  auto answered = post(desk, form);
  ASSERT_EQ(answered.status, 200) << answered.body;
  // Compared as raw text, so the order of these members in the reply is fixed as well as their
  // values.
  EXPECT_THAT(answered.body, EndsWith(R"(,"paid":50000,"status":"paid","method":"split","consent_failed":false}})"));
  auto reply = boost_json::parse(answered.body).at("registered").as_object();
  EXPECT_EQ(reply.at("bill").at("net"), 50000);
  EXPECT_EQ(reply.at("bill").at("lines").at(0).at("test").at("id"), "fbc");
  EXPECT_THAT(text(reply.at("registered_at")), MatchesRegex(kMillisTime));
  auto slip = text(reply.at("slip_number"));
  EXPECT_THAT(slip, MatchesRegex(R"(OSR-[0-9]{8}-[0-9]{6})"));
  EXPECT_THAT(text(reply.at("mrn")), MatchesRegex(R"(OSR-[0-9]{6})"));
  auto visit = boost_json::serialize(reply.at("visit_id"));

  // Joins the receipts in serial order and appends the distance between the highest and lowest
  // serial. Two receipts with consecutive serials give 1, the last character expected below.
  // Amounts are stored in naira, so 30000 reads 300.
  auto receipts = desk.db.value(
      "select string_agg(receipt_number || ' ' || method || ' ' || amount::text || ' ' || receipt_series,"
      " ',' order by receipt_serial) || ' ' || (max(receipt_serial) - min(receipt_serial))::text"
      " from public.visit_payments where patient_id = $1::bigint",
      visit);
  EXPECT_EQ(receipts, slip + "/1 cash 300 C," + slip + "/2 transfer 200 C 1") << "consecutive serials";
  EXPECT_EQ(desk.db.value("select status from public.patient_tests where patient_id = $1::bigint", visit), "pending");
  EXPECT_THAT(desk.db.value("select definition_snapshot->>'snapshotAt' from public.patient_tests"
                            " where patient_id = $1::bigint",
                            visit),
              MatchesRegex(kMillisTime));
  // concat_ws skips nulls and prints booleans as t, so a column that is unexpectedly null shortens
  // the string and fails the comparison. The last three values show that the empty fields became
  // null and that profile and visit carry the same mrn.
  EXPECT_EQ(desk.db.value("select concat_ws(' ', v.payment_status, v.payment_method, v.paid_amount, v.net_amount,"
                          " v.referred_by, v.received_by_profile_id, p.middle_name is null, p.email is null,"
                          " p.mrn = v.mrn)"
                          " from public.patients v join public.patient_profiles p on p.id = v.patient_profile_id"
                          " where v.id = $1::bigint",
                          visit),
            "paid split 500 500 Dr. Typed " + desk.user + " t t t");
}

// The test's definition is copied from the clinic's catalogue entry as stored.
TEST_P(Register, TheSnapshotCopiesTheClinicsStoredParameters) {
  Desk desk(database());
  // The trailing zero in 1.50 matters: jsonb keeps it, but reading the number into a double and
  // writing it again would give 1.5. The comparison below therefore notices parameters that were
  // parsed and rebuilt on the way.
  desk.clinic.run(
      "insert into public.custom_tests (id, organization_id, name, department, category, specimen, parameters)"
      " values ('fbc', $1, 'Clinic FBC', 'lab', 'Haematology', 'EDTA',"
      " '[{\"name\": \"Hb\", \"unit\": \"g/dL\", \"decimals\": 1.50, \"children\": []}]')",
      sdb::uuid(desk.clinic.org()));
  auto reply = registered(desk, registration());
  ASSERT_FALSE(reply.empty());
  // The time of the snapshot changes from run to run, so it is removed before the comparison.
  // jsonb prints shorter keys first and equal lengths in byte order, which explains the order of
  // the expected members.
  auto snapshot =
      desk.db.value("select definition_snapshot - 'snapshotAt' from public.patient_tests where patient_id = $1::bigint",
                    boost_json::serialize(reply.at("visit_id")));
  EXPECT_EQ(snapshot, R"({"id": "fbc", "kind": "investigation", "name": "Clinic FBC", "category": "Haematology", )"
                      R"("specimen": "EDTA", "department": "lab", "parameters": [{"name": "Hb", "unit": "g/dL", )"
                      R"("children": [], "decimals": 1.50}]})");
}

TEST_P(Register, ADoctorOfAnotherClinicWritesNothing) {
  Desk desk(database());
  // The second clinic lives in the same database, so its doctor and facility do exist. Only a
  // lookup limited to the caller's clinic refuses them.
  ClinicRows other(desk.db, "Other");
  // An id that is no uuid must get the same answer as an unknown doctor, rather than surface as a
  // database error from a failed cast.
  const struct {
    std::string name;
    std::string member;
    std::string id;
    std::string detail;
  } cases[] = {
      {"another clinic's doctor", "doctor_id", other.doctor("Dr Other"),
       "That referring doctor is no longer on the list."},
      {"not a uuid", "doctor_id", "dr-7", "That referring doctor is no longer on the list."},
      {"another clinic's facility", "facility_id", other.facility("Other Hospital"),
       "That referring facility is no longer on the list."},
  };
  for (const auto& c : cases) {
    auto form = registration();
    form[c.member] = c.id;
    auto answered = post(desk, form);
    EXPECT_EQ(answered.status, 422) << c.name;
    EXPECT_EQ(answered.body, R"({"code":"FormIncomplete","detail":")" + c.detail + R"("})") << c.name;
  }
  // Counted once after the three refusals, so a row left behind by any of them would show here.
  for (std::string_view table : {"patients", "patient_profiles", "patient_tests", "visit_payments"})
    EXPECT_EQ(desk.count(table), "0") << table;
}

TEST_P(Register, TheChosenReferrersNamesReplaceWhatWasTyped) {
  Desk desk(database());
  // Stored with stray spaces and odd case on purpose: the visit is expected to carry "Mercy
  // Hospital" and "Dr. Sample Doctor", tidied and, for the doctor, with the title added.
  auto facility = desk.clinic.facility("  mercy   hospital ");
  auto doctor = desk.clinic.doctor("  SAMPLE   DOCTOR ", facility);
  // A flat commission of 75 naira appears as 7500 in the bill and as 75 in the visit's row. The
  // visit records the type as "varies", not the price's own "flat".
  desk.clinic.run(
      "update public.test_prices set commission_type = 'flat', commission_value = 75 where"
      " organization_id = $1 and test_id = 'fbc'",
      sdb::uuid(desk.clinic.org()));
  // The form still carries "Dr. Typed" from registration(), so both the doctor and the facility
  // have typed text that the chosen records must replace.
  auto form = registration();
  form["doctor_id"] = doctor;
  form["facility_id"] = facility;
  form["referring_facility"] = "typed";
  auto reply = registered(desk, form);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.at("bill").at("commission"), 7500);
  EXPECT_EQ(desk.db.value("select concat_ws('|', referred_by, referring_facility, referring_doctor_id,"
                          " commission_assigned, commission_type, commission_status, commission_amount)"
                          " from public.patients where id = $1::bigint",
                          boost_json::serialize(reply.at("visit_id"))),
            "Dr. Sample Doctor|Mercy Hospital|" + doctor + "|t|varies|pending|75");
}

TEST_P(Register, AKnownPersonIsNotMadeAgain) {
  Desk desk(database());
  // The same name and phone as in the form, here and in the other clinic, so a match on those
  // details could not tell the two people apart; the id in the form has to.
  auto known = desk.clinic.profile("Ada", "Obi", "08031234567");
  ClinicRows other(desk.db, "Other");
  auto stranger = other.profile("Ada", "Obi", "08031234567");
  // The expected mrn is JSON text, quotes included. When the form names an mrn, even a wrong one,
  // the reply gives the stored one; when it names none, the reply gives null. The visit's row
  // carries the stored mrn in all three accepted cases.
  const struct {
    std::string name;
    boost_json::value profile;
    int status;
    std::string mrn;
  } cases[] = {
      {"with its mrn", boost_json::object{{"id", std::stoll(known)}, {"mrn", "T-" + known}}, 200,
       "\"T-" + known + "\""},
      {"a wrong mrn is not believed", boost_json::object{{"id", std::stoll(known)}, {"mrn", "OSR-999999"}}, 200,
       "\"T-" + known + "\""},
      {"without its mrn", boost_json::object{{"id", std::stoll(known)}}, 200, "null"},
      {"another clinic's person", boost_json::object{{"id", std::stoll(stranger)}}, 422, ""},
      {"nobody", boost_json::object{{"id", 42}}, 422, ""},
  };
  for (const auto& c : cases) {
    auto form = registration();
    form["profile"] = c.profile;
    auto answered = post(desk, form);
    ASSERT_EQ(answered.status, c.status) << c.name << ": " << answered.body;
    if (c.status != 200) {
      EXPECT_EQ(answered.body, R"({"code":"FormIncomplete","detail":"That patient record is no longer on the list."})")
          << c.name;
      // A refusal has no "registered" member to read.
      continue;
    }
    auto reply = boost_json::parse(answered.body).at("registered");
    EXPECT_EQ(boost_json::serialize(reply.at("mrn")), c.mrn) << c.name;
    EXPECT_EQ(desk.db.value("select concat_ws(' ', patient_profile_id, mrn) from public.patients where id = $1::bigint",
                            boost_json::serialize(reply.at("visit_id"))),
              known + " T-" + known)
        << c.name;
  }
  // Three visits were accepted above, yet the clinic still has the one profile it started with.
  EXPECT_EQ(desk.count("patient_profiles"), "1");
}

TEST_P(Register, RefusalsOfTheChecks) {
  Desk desk(database());
  // The name is in lower case here and is expected as "Ngozi Eze" in the discount's row at the
  // end.
  auto approver = desk.db.person(desk.clinic.org(), "admin", "ngozi eze");
  ClinicRows other(desk.db, "Other");
  auto outsider = desk.db.person(other.org(), "admin", "Outsider");
  // The balance of 1000 would cover the bill, so the case that pays partly by cash is not refused
  // for want of money.
  auto wallet = desk.clinic.wallet("Family Wallet", "1000");
  auto closed = desk.clinic.wallet("Closed Wallet", "0", "0", true);
  // Takes 200 naira off the 500, an amount that needs an approver. An empty id leaves the member
  // out altogether, as a form without an approver would.
  auto discount = [](std::string approver_id) {
    boost_json::object ask{{"basis", "flat"}, {"value", 20000}, {"reason_code", "goodwill"}, {"note", ""}};
    if (!approver_id.empty()) ask["approver_id"] = approver_id;
    return ask;
  };
  // One message for a missing approver, the caller approving their own discount, a member of
  // another clinic and an unknown id.
  const std::string kApproval = "This is above the clinic approval limit. Choose who approved it.";
  const struct {
    std::string name;
    std::function<void(boost_json::object&)> change;
    std::string detail;
  } cases[] = {
      {"no tests", [](boost_json::object& f) { f["tests"] = boost_json::array{}; }, "Select at least one test"},
      {"a short phone", [](boost_json::object& f) { f["phone"] = "080 12"; }, "Enter a valid phone number"},
      {"short of the bill", [](boost_json::object& f) { f["tenders"].as_array()[0].as_object()["amount"] = 40000; },
       "That is ₦100.00 short of the bill. Record it as a part payment, or enter the full ₦500.00."},
      {"no approver", [&](boost_json::object& f) { f["discount"] = discount(""); }, kApproval},
      {"the caller approves", [&](boost_json::object& f) { f["discount"] = discount(desk.user); }, kApproval},
      {"an approver of another clinic", [&](boost_json::object& f) { f["discount"] = discount(outsider); }, kApproval},
      {"an approver nobody knows",
       [&](boost_json::object& f) { f["discount"] = discount("0192f5d4-0000-7000-8000-00000000ffff"); }, kApproval},
      {"a linked wallet closed", [&](boost_json::object& f) { f["linked_wallet_id"] = closed; },
       "Selected wallet account not found."},
      {"a linked wallet of nowhere", [&](boost_json::object& f) { f["linked_wallet_id"] = "w-1"; },
       "Selected wallet account not found."},
      {"cash beside the wallet",
       [&](boost_json::object& f) {
         f["wallet_id"] = wallet;
         // 40000 and 10000 add up to the full 50000, so it is the mixture that is refused and not
         // a shortfall.
         f["tenders"] = boost_json::array{boost_json::object{{"method", "wallet"}, {"amount", 40000}},
                                          boost_json::object{{"method", "cash"}, {"amount", 10000}}};
       },
       "A wallet payment covers the whole bill. Remove the other payments."},
  };
  for (const auto& c : cases) {
    auto form = registration();
    c.change(form);
    // With 20000 off, the net is 30000. The tender is lowered to match, so that the approval
    // remains the only thing to refuse.
    if (form.contains("discount")) form["tenders"].as_array()[0].as_object()["amount"] = 30000;
    auto answered = post(desk, form);
    EXPECT_EQ(answered.status, 422) << c.name;
    EXPECT_EQ(boost_json::parse(answered.body).at("detail"), boost_json::value(c.detail))
        << c.name << ": " << answered.body;
  }
  // Creating a wallet also writes a visit for its owner, so the two wallets above account for both
  // rows and the refusals added none.
  EXPECT_EQ(desk.count("patients"), "2") << "only the wallets' owners";

  // The same discount with an approver from this clinic goes through, which shows that the
  // approver alone decided the cases above.
  auto form = registration();
  form["discount"] = discount(approver);
  form["tenders"].as_array()[0].as_object()["amount"] = 30000;
  auto reply = registered(desk, form);
  ASSERT_FALSE(reply.empty());
  // The empty note is stored as a null reason, and the flat value of 20000 as 200.
  EXPECT_EQ(desk.db.value("select concat_ws(' ', kind, amount, basis, basis_value, reason_code, reason is null,"
                          " applied_by_profile_id, approved_by_profile_id, approved_by_name)"
                          " from public.visit_discounts where patient_id = $1::bigint",
                          boost_json::serialize(reply.at("visit_id"))),
            "discount 200 flat 200 goodwill t " + desk.user + " " + approver + " Ngozi Eze");
}

// A connection of its own, as another desk holds one: its transaction stays
// open until committed.
class Held {
 public:
  explicit Held(DeskDb& db) {
    auto connection = sdb::Connection::open(testing::cluster().conninfo(db.name()));
    EXPECT_TRUE(connection) << connection.error().message;
    connection_.emplace(std::move(*connection));
    // Without an open transaction each statement would commit by itself and release its locks at
    // once, leaving nothing for the server to wait on.
    run("begin");
  }
  template <class... Args>
  std::string value(std::string_view sql, Args&&... args) {
    return testing::value_of(connection_->query(sql, std::forward<Args>(args)...));
  }
  template <class... Args>
  void run(std::string_view sql, Args&&... args) {
    auto done = connection_->query(sql, std::forward<Args>(args)...);
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
  }
  // Ends the transaction, so a session waiting for it goes on and sees what it wrote.
  void commit() { run("commit"); }

 private:
  std::optional<sdb::Connection> connection_;
};

// Waits until some other transaction waits for the one whose id is `xid`.
void wait_for_waiter(DeskDb& db, const std::string& xid) {
  EXPECT_TRUE(testing::eventually([&] {
    return db.value(
               "select count(*) from pg_locks where locktype = 'transactionid' and not granted"
               " and transactionid::text = $1",
               xid) != "0";
  })) << "nobody waited for transaction "
      << xid;
}

// The slip number the clinic's next registration draws, `ahead` numbers on.
std::string next_slip(Desk& desk, int ahead) {
  // Only reads the number and does not advance it. The workstation takes it from the first block
  // by id; the cloud reads the clinic's counter, and a clinic without one starts at 1.
  auto sequence =
      &desk.db == &DeskDb::shared()
          ? desk.db.value("select next_id from public.zizo_id_blocks where entity = 'slip' order by id limit 1")
          : desk.db.value(
                "select coalesce((select next_id from public.id_counters where organization_id = $1"
                " and entity = 'slip'), 1)",
                sdb::uuid(desk.clinic.org()));
  // The date is today's in Lagos. With a next number of 7, `ahead` 0 gives a slip ending in 000007
  // and `ahead` 1 one ending in 000008. The sum does not look into a further block, so the numbers
  // asked for have to lie in the first.
  return desk.db.value(
      "select format('OSR-%s-%s', to_char((now() at time zone 'Africa/Lagos')::date, 'YYYYMMDD'),"
      " public.pad_sequence($1::bigint + $2::bigint))",
      sequence, std::to_string(ahead));
}

// Another desk's visit holding a slip number, not yet committed; gives its
// transaction's id.
std::string hold_slip(Held& other, Desk& desk, const std::string& slip) {
  // Below the ids the server hands out, above those other tests wrote; held
  // visits do not see each other's rows, so each steps on by its own count.
  static std::atomic<int> held{0};
  // With no earlier rows the first call takes id 5000001 and the second 5000002, although the
  // second cannot see the first's row. The slip number is written directly and draws nothing from
  // the sequence, so the server will still come to it.
  other.run(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
      " select coalesce(max(id), 5000000) + $3::int, $1, $2, 'Other', 'Desk', '30', 'M', '0803'"
      " from public.patients where id < 10000000",
      sdb::uuid(desk.clinic.org()), slip, ++held);
  // The id as text, to be compared with pg_locks. The insert above has already given the
  // transaction its id.
  return other.value("select pg_current_xact_id()::text");
}

TEST_P(Register, ASlipNumberTakenMeanwhileIsGivenUpForTheNext) {
  Desk desk(database());
  // Both numbers are read before the registration starts, since drawing a number moves the
  // sequence on.
  auto taken = next_slip(desk, 0);
  auto following = next_slip(desk, 1);
  Held other(desk.db);
  auto xid = hold_slip(other, desk, taken);

  testing::LogCapture log;
  auto form = registration();
  form["tenders"] = boost_json::array{boost_json::object{{"method", "pos"}, {"amount", 50000}}};
  // The request blocks until the other desk's transaction ends, so it runs on its own thread while
  // this one commits. It uses the desk and the form by reference; both outlive the get() below.
  auto answering = std::async(std::launch::async, [&] { return post(desk, form); });
  wait_for_waiter(desk.db, xid);
  // The commit turns the server's wait into a duplicate key error. A rollback would free the
  // number and let the first attempt succeed.
  other.commit();
  auto answered = answering.get();
  ASSERT_EQ(answered.status, 200) << answered.body;
  auto reply = boost_json::parse(answered.body).at("registered");
  EXPECT_EQ(reply.at("slip_number"), boost_json::value(following));
  EXPECT_EQ(log.count("warning zizo_server::desk::register: slip " + taken +
                      " was taken by another desk; taking the next one"),
            1)
      << log.text();
  // Receipt numbers are built on the slip, so they have to follow the one finally used and not the
  // one given up.
  EXPECT_EQ(desk.db.value("select receipt_number from public.visit_payments where patient_id = $1::bigint",
                          boost_json::serialize(reply.at("visit_id"))),
            following + "/1");
}

TEST_P(Register, FiveSlipNumbersTakenInARowEndTheRegistration) {
  Desk desk(database());
  std::vector<std::unique_ptr<Held>> others;
  std::vector<std::string> xids, slips;
  // Nothing moves the sequence during this loop, so the k-th connection holds the k-th number the
  // server will try. Each needs a connection of its own to be committed separately.
  for (int k = 0; k < 5; ++k) {
    slips.push_back(next_slip(desk, k));
    others.push_back(std::make_unique<Held>(desk.db));
    xids.push_back(hold_slip(*others.back(), desk, slips.back()));
  }
  testing::LogCapture log;
  auto answering = std::async(std::launch::async, [&] { return post(desk, registration()); });
  // The server tries the numbers in rising order and waits on one at a time, so the transactions
  // are awaited and committed in that order.
  for (int k = 0; k < 5; ++k) {
    wait_for_waiter(desk.db, xids[k]);
    others[k]->commit();
  }
  auto answered = answering.get();
  EXPECT_EQ(answered.status, 500);
  // The backslashes are part of the text: the body is compared as raw JSON, where the quotes
  // around the constraint's name are escaped.
  const std::string refusal = R"(duplicate key value violates unique constraint \"patients_org_slip_number_key\")";
  EXPECT_EQ(answered.body, R"({"code":"Internal","detail":")" + refusal + R"("})");
  // Five attempts mean four moves to a next number. The fifth conflict is logged as the refusal
  // instead, so the total below stays at four.
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(log.count("warning zizo_server::desk::register: slip " + slips[k] +
                        " was taken by another desk; taking the next one"),
              1)
        << k;
  EXPECT_EQ(log.count("was taken by another desk"), 4);
  EXPECT_EQ(
      log.count(
          "error zizo_server::desk::register: registration refused: duplicate key value violates unique constraint"),
      1)
      << log.text();
  EXPECT_EQ(desk.count("patients"), "5") << "only the other desks' visits";
}

TEST_P(Register, AWalletPaysTheWholeNet) {
  Desk desk(database());
  // A balance of 400 with a credit limit of 150 allows 550, enough for the 500. The debit leaves
  // 400 - 500 = -100, so the wallet may go below zero within its limit.
  auto wallet = desk.clinic.wallet("Family Wallet", "400", "150");
  auto form = registration();
  form["wallet_id"] = wallet;
  form["tenders"] = boost_json::array{boost_json::object{{"method", "wallet"}, {"amount", 50000}}};
  auto reply = registered(desk, form);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.at("method"), "wallet");
  EXPECT_EQ(reply.at("paid"), 50000);
  auto visit = boost_json::serialize(reply.at("visit_id"));
  auto slip = text(reply.at("slip_number"));
  EXPECT_EQ(desk.db.value("select balance from public.billing_accounts where id = $1", sdb::uuid(wallet)), "-100");
  EXPECT_EQ(desk.db.value("select concat_ws('|', type, amount, description, reference_id, payment_method, created_by)"
                          " from public.billing_ledger_transactions where patient_id = $1::bigint",
                          visit),
            "charge|-500|Diagnostics Charge - Slip: " + slip + "|" + slip + "|wallet|Reception Desk");
  // Ties the records together: the payment points to the ledger entry of the debit, and both
  // payment and visit name the wallet.
  EXPECT_EQ(desk.db.value("select concat_ws('|', p.method, p.amount, p.billing_account_id,"
                          " p.ledger_transaction_id = l.id, v.billing_account_id)"
                          " from public.visit_payments p join public.billing_ledger_transactions l"
                          " on l.patient_id = p.patient_id join public.patients v on v.id = p.patient_id"
                          " where p.patient_id = $1::bigint",
                          visit),
            "wallet|500|" + wallet + "|t|" + wallet);
}

// The wallet the check saw changes before the debit: another desk holds it.
TEST_P(Register, AWalletChangedMeanwhileRefusesTheDebit) {
  Desk desk(database());
  // In the second case a balance of 0 with a limit of 1000 would still cover the bill, so only the
  // closing can cause the refusal.
  const struct {
    std::string name;
    std::string change;
    int status;
    std::string body;
  } cases[] = {
      {"spent meanwhile", "balance = -150", 422,
       R"({"code":"WalletShort","detail":"Insufficient wallet balance on \"Family Wallet\". Available: -₦150.00"})"},
      {"closed meanwhile", "balance = 0, credit_limit = 1000, closed_at = now()", 422,
       R"({"code":"WalletMissing","detail":null})"},
  };
  for (const auto& c : cases) {
    // A new wallet for each case, because the change committed by the previous one stays.
    auto wallet = desk.clinic.wallet("Family Wallet", "1000");
    Held other(desk.db);
    // Until the commit, the server's check still reads the balance of 1000 and passes; its debit
    // then waits for this row and meets the changed values.
    other.run("update public.billing_accounts set " + c.change + " where id = $1", sdb::uuid(wallet));
    auto xid = other.value("select pg_current_xact_id()::text");
    auto form = registration();
    form["wallet_id"] = wallet;
    form["tenders"] = boost_json::array{boost_json::object{{"method", "wallet"}, {"amount", 50000}}};
    auto answering = std::async(std::launch::async, [&] { return post(desk, form); });
    wait_for_waiter(desk.db, xid);
    other.commit();
    auto answered = answering.get();
    EXPECT_EQ(answered.status, c.status) << c.name;
    EXPECT_EQ(answered.body, c.body) << c.name;
  }
  // The wallets' owners are visits of this clinic too, so the count is narrowed to slips of the
  // registration's form. Zero shows that a refused debit takes the visit with it.
  EXPECT_EQ(
      desk.db.value("select count(*) from public.patients where organization_id = $1 and slip_number like 'OSR-%'",
                    sdb::uuid(desk.clinic.org())),
      "0");
}

TEST_P(Register, ConsentsAreRecordedAllOrNone) {
  Desk desk(database());
  // Lists a visit's consents with service before marketing, or "-" when there are none. The
  // visit's id is compared as text.
  auto consents = [&](const boost_json::object& reply) {
    return desk.db.value(
        "select coalesce(string_agg(category || ' ' || wording_version || ' ' || phone, ','"
        " order by category desc), '-') from public.messaging_consents where subject_id = $1",
        boost_json::serialize(reply.at("visit_id")));
  };
  auto form = registration();
  form["consent_service"] = true;
  form["consent_marketing"] = true;
  auto both = registered(desk, form);
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both.at("consent_failed"), false);
  // The phone is stored in international form: 08031234567 loses its leading 0 and gains 234.
  EXPECT_EQ(consents(both), "service service-v2 2348031234567,marketing marketing-v1 2348031234567");

  // Seven digits pass the form's check but give no number to record a consent for. The wishes are
  // still ticked, yet this counts as nothing to record and not as a failure.
  form["phone"] = "0123456";
  auto unreachable = registered(desk, form);
  EXPECT_EQ(unreachable.at("consent_failed"), false);
  EXPECT_EQ(consents(unreachable), "-");

  // The marketing row is refused: the service row goes with it, the visit stays.
  desk.clinic.run(
      fmt::format("create or replace function public.test_refuse_marketing() returns trigger language plpgsql as $$"
                  " begin if new.category = 'marketing' and new.organization_id = '{}' then"
                  " raise exception 'MARKETING_REFUSED'; end if; return new; end $$",
                  desk.clinic.org()));
  // The function raises only for marketing rows of this clinic, so consents of other clinics in
  // the database still go in while the trigger exists.
  desk.clinic.run(
      "create trigger test_refuse_marketing before insert on public.messaging_consents"
      " for each row execute function public.test_refuse_marketing()");
  testing::LogCapture log;
  // Back to a reachable number, since otherwise no consent would be attempted and the trigger
  // would not fire.
  form["phone"] = "08031234567";
  auto refused = registered(desk, form);
  // Dropped before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the trigger on the table for later tests.
  desk.clinic.run("drop trigger test_refuse_marketing on public.messaging_consents");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.at("consent_failed"), true);
  EXPECT_EQ(consents(refused), "-");
  EXPECT_EQ(log.count("warning zizo_server::desk::register: consent not recorded: MARKETING_REFUSED"), 1) << log.text();
  EXPECT_EQ(desk.db.value("select count(*) from public.patients where id = $1::bigint",
                          boost_json::serialize(refused.at("visit_id"))),
            "1");
}

}  // namespace
}  // namespace zizo::server::desk
