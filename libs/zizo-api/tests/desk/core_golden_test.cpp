// Golden JSON of the core answers: the queue, profile hits, the registration
// setup, the slip and the visit's result document, with the desk's and the
// visit's replies.

#include "golden.hpp"

#include "zizo/api/desk/queue/profile_hit.hpp"
#include "zizo/api/desk/queue/queue_visit.hpp"
#include "zizo/api/desk/referrers/desk_answer.hpp"
#include "zizo/api/desk/referrers/desk_reply.hpp"
#include "zizo/api/desk/setup/setup.hpp"
#include "zizo/api/desk/visit/visit_answer.hpp"
#include "zizo/api/desk/visit/visit_reply.hpp"

#include <vector>

namespace zizo::api::desk {
namespace {

using golden::written;
using json::RawJson;

// Both trailing optional texts are filled here, while scan_in_progress() leaves both absent, so
// the two rows together show each form. Values are matched to members by position, and
// neighbouring texts have the same type. A reordered member would therefore still compile and show
// up only as a changed JSON text.
queue::QueueTest completed_test() {
  return {"0192f5d4-0000-7000-8000-000000000001",
          "fbc",
          "Full blood count",
          queue::BenchDepartment::Lab,
          queue::TestStatus::Completed,
          "2025-01-31T08:05:09.120Z",
          "Antenatal panel"};
}

// This is the other half of the pair in full_visit(): a different department, a different status,
// and no value for either trailing optional.
queue::QueueTest scan_in_progress() {
  return {"0192f5d4-0000-7000-8000-000000000002", "usg-pelvis", "Pelvic scan", queue::BenchDepartment::Radiology,
          queue::TestStatus::InProgress,          std::nullopt, std::nullopt};
}

// The filled counterpart of bare_queue_visit(). Its nested list holds one row with the optionals
// set and one without, so a single entry shows how absent values are written inside an array as
// well.
queue::QueueVisit full_visit() {
  // The id is 2^53 + 1, the first whole number a double cannot hold. A writer that passed ids
  // through a double would give 9007199254740992 instead. The -250 further down does the same job
  // for the minus sign on an amount.
  return {9007199254740993,
          "C-00042",
          "Adaeze",
          "Ngozi",
          "Okafor",
          "34y",
          "Female",
          "MRN-000017",
          "Dr Bello",
          "2025-01-31T07:59:00.000Z",
          1250000,
          500000,
          -250,
          {completed_test(), scan_in_progress()}};
}

// The five optional texts absent, the read's empty texts kept as texts.
queue::QueueVisit bare_queue_visit() {
  // Members not assigned below keep whatever the type gives them by default, so changing a default
  // in the header changes the visit_bare entry too.
  queue::QueueVisit v;
  v.id = 7;
  // The row carries a pending status, which completes the set of statuses used here alongside the
  // completed and in-progress rows of full_visit().
  v.tests = {queue::QueueTest{"t1", "malaria", "Malaria parasite", queue::BenchDepartment::Lab,
                              queue::TestStatus::Pending, std::nullopt, std::nullopt}};
  return v;
}

// The written() calls run while this namespace-scope table is being initialised. The fixtures are
// functions for that reason: each value is built when asked for and does not depend on another
// global being ready. In profile_full the last list is "w-2" before "w-1", so a writer that sorted
// it would change the text. The two empty vectors are typed explicitly because written() needs to
// know what kind of list it is given.
const golden::Table kQueue{"queue",
                           {
                               {"visit_full", written(full_visit())},
                               {"visit_bare", written(bare_queue_visit())},
                               {"visits_empty", written(std::vector<queue::QueueVisit>{})},
                               {"profile_full", written(queue::ProfileHit{41,
                                                                          "0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b",
                                                                          "MRN-000041",
                                                                          "Chidi",
                                                                          "Emeka",
                                                                          "Obi",
                                                                          "08031234567",
                                                                          "chidi@example.ng",
                                                                          "12 Awolowo Rd, Ikoyi",
                                                                          "Male",
                                                                          350000,
                                                                          "41y",
                                                                          {"w-2", "w-1"}})},
                               {"profile_bare", written(queue::ProfileHit{.id = 3, .first_name = "Ada"})},
                               {"profiles_empty", written(std::vector<queue::ProfileHit>{})},
                           }};

// The one catalogue entry with real stored parameters. The package refers to it by its id "fbc",
// and so does the first price row in full_setup(), so the id has to stay the same in all three
// places.
setup::CatalogueTest investigation() {
  // The adjacent raw literals join into one JSON text before from_stored() sees it. The text is
  // full of details that parsing into numbers and writing again would lose: 1.50 would become 1.5,
  // and the long max value has more digits than a double keeps. It also mixes object rows with an
  // array row, and puts a colon, a comma, a double space and curly quotes inside a string, where
  // anything that tidies spacing must not touch them.
  return {
      "fbc",
      "Full blood count",
      "lab",
      "Haematology",
      "EDTA blood",
      RawJson::from_stored(
          R"([{"name": "Hb", "unit": "g/dL", "range": "11.5 - 16.5", "children": []}, )"
          R"({"name": "WBC", "unit": "x10^9/L", "range": "4.0-11.0", "decimals": 1.50, "max": 100000000000000000001}, )"
          R"(["Platelets", "x10^9/L", "150-400", [{"name": "MPV", "note": "fL : ‘mean’,  volume"}]]])"),
      "investigation",
      {}};
}

// The closing list names other catalogue entries by id: "fbc" is investigation() and "hbsag" is
// bare_test(). Its stored parameters are an empty array, which is a different stored text from the
// null in bare_test().
setup::CatalogueTest package() {
  return {"pkg-antenatal", "Antenatal panel",          "lab",     std::nullopt,
          std::nullopt,    RawJson::from_stored("[]"), "package", {"fbc", "hbsag"}};
}

// A stored null, and no kind: the built-in catalogue's single investigations.
setup::CatalogueTest bare_test() {
  // The null is passed as stored text, so the RawJson here was given a value. The
  // catalogue_test_never_read entry below covers the other situation, where the member is left at
  // its default.
  return {"hbsag",      "Hepatitis B surface antigen", "lab",        std::nullopt,
          std::nullopt, RawJson::from_stored("null"),  std::nullopt, {}};
}

// Prices, doctors and facilities each pair a filled row with one whose optionals are absent, and
// the second wallet carries a negative amount. The ids agree across lists: both prices name
// catalogue entries, and doctor "d-1" repeats the id and name of facility "f-1". The outer members
// are named, and C++ requires those names to follow declaration order, so moving a member in Setup
// means moving it here.
setup::Setup full_setup() {
  return {
      .clinic = {"Ostrel Diagnostics", "12 Marina, Lagos", "08031234567", "lab@example.ng", "RC 123456"},
      .catalogue = {investigation(), package(), bare_test()},
      .prices = {{"fbc", 500000, "percentage", 1000, 120000, "flat", 5000},
                 {"hbsag", 250000, std::nullopt, 0, 0, std::nullopt, 0}},
      .doctors = {{"d-1", "Dr Bello", "f-1", "St Mary Clinic"}, {"d-2", "Dr Musa", std::nullopt, std::nullopt}},
      .facilities = {{"f-1", "St Mary Clinic", "4 Broad St"}, {"f-2", "Hope Hospital", std::nullopt}},
      .wallets = {{"w-1", "Okafor family", 1500000, 500000}, {"w-2", "Zenith staff", -20000, 10000000}},
      .policy = {true, 5000000, 1000, 5000},
      .payments = {{rules::PaymentMethod::Cash, rules::PaymentMethod::Pos, rules::PaymentMethod::Transfer,
                    rules::PaymentMethod::Wallet},
                   true,
                   false},
      .staff = {{"p-1", "Ngozi Eze"}},
  };
}

// A clinic that set nothing: every list empty, no discount ceiling.
setup::Setup empty_setup() {
  // The lists are never touched, so their empty form in the JSON comes from a default-built Setup.
  setup::Setup s;
  s.clinic.name = "New Clinic";
  // All the policy members are given outright, so this entry does not lean on the policy's own
  // defaults, and the last one shows an absent ceiling rather than a zero.
  s.policy = {false, 0, 0, std::nullopt};
  return s;
}

// Escaping: only the quote, the backslash and control characters.
setup::Clinic escaped_clinic() {
  return {"A \"quoted\" back\\slash\nline\ttab\x01 \x1f \b\f\r", "₦5/6 Ọ̀ṣun", std::nullopt, std::nullopt, std::nullopt};
}

// The catalogue fixtures are written alone as well as inside setup_full, so a change in how
// parameters are written can be seen without the rest of the setup around it. Stored rows, a
// stored "[]", a stored null and a member never set each have their own entry, because the four
// are easy to merge by mistake.
const golden::Table kSetup{
    "setup",
    {
        {"setup_full", written(full_setup())},
        {"setup_empty", written(empty_setup())},
        {"catalogue_test_stored_parameters", written(investigation())},
        {"catalogue_test_package", written(package())},
        {"catalogue_test_stored_null", written(bare_test())},
        {"catalogue_test_never_read", written(setup::CatalogueTest{.id = "x", .name = "X", .department = "lab"})},
        {"clinic_escaped", written(escaped_clinic())},
    }};

// The amounts agree with one another, so keep them in step when editing. The lines give 500000 +
// 250000 = 750000, ten percent off is 75000, and the net is 675000. The two tenders of 300000 make
// 600000 paid, which leaves 75000 open and matches the "partial" status. The discount value is
// text, not a number. The second line has an empty text next to an absent one, and the two must
// stay distinct in the JSON.
referrers::SlipData full_slip() {
  return {
      .visit_id = 42,
      .slip_number = "C-00042",
      .mrn = "MRN-000017",
      .first_name = "Adaeze",
      .middle_name = "Ngozi",
      .surname = "Okafor",
      .age = "34y",
      .sex = "Female",
      .phone = "08031234567",
      .registered_at = "2025-01-31T07:59:00.000Z",
      .subtotal = 750000,
      .discount = 75000,
      .net = 675000,
      .paid = 600000,
      .discount_type = "percentage",
      .discount_value = "10",
      .payment_method = "split",
      .payment_status = "partial",
      .tests = {{"pkg-antenatal", "Full blood count", "lab", "EDTA blood", "Antenatal panel", 500000},
                {"line-2", "Pelvic scan", "radiology", "", std::nullopt, 250000}},
      .tenders = {{"cash", 300000}, {"transfer", 300000}},
      .clinic = {"Ostrel Diagnostics", "12 Marina, Lagos", std::nullopt, std::nullopt, std::nullopt},
      .whatsapp_number = "+234 803 123 4567",
  };
}

// Only the members assigned here are set; the amounts, the tests and the tenders stay at the
// type's defaults. The discount value is again a text, so a zero is spelled "0".
referrers::SlipData bare_slip() {
  referrers::SlipData s;
  s.visit_id = 1;
  s.slip_number = "C-00001";
  s.first_name = "Ada";
  s.surname = "Obi";
  s.registered_at = "2025-01-31T07:59:00.000Z";
  s.discount_value = "0";
  s.clinic.name = "Ostrel Diagnostics";
  return s;
}

// Each value is wrapped in its DeskAnswer or DeskReply variant before writing, so an entry covers
// the choice of alternative as well as the record inside. The doubled braces are one pair for the
// alternative and one for the record it holds. Doctor appears with and without a facility, since
// both facility members are optional.
const golden::Table kDesk{
    "desk",
    {
        {"answer_slip", written(referrers::DeskAnswer{referrers::desk_answer::Slip{full_slip()}})},
        {"answer_slip_bare", written(referrers::DeskAnswer{referrers::desk_answer::Slip{bare_slip()}})},
        {"reply_doctor",
         written(referrers::DeskReply{referrers::desk_reply::Doctor{{"d-9", "Dr Ade", "f-1", "St Mary Clinic"}}})},
        {"reply_doctor_alone",
         written(referrers::DeskReply{referrers::desk_reply::Doctor{{"d-9", "Dr Ade", std::nullopt, std::nullopt}}})},
        {"reply_facility",
         written(referrers::DeskReply{referrers::desk_reply::Facility{{"f-9", "Hope Hospital", std::nullopt}}})},
        {"reply_print_recorded", written(referrers::DeskReply{referrers::desk_reply::PrintRecorded{2}})},
    }};

// The flags follow the ranges: Hb 9.1 lies below 11.5-16.5 and carries "L", while WBC 6.2 lies
// within 4.0-11.0 and carries none.
visit::ResultDocument full_document() {
  visit::ResultTest fbc{
      .id = "pt-1",
      .test_id = "fbc",
      .test_name = "Full blood count",
      .department = queue::BenchDepartment::Lab,
      .specimen = "EDTA blood",
      .results = {{"Hb", "9.1", "g/dL", "11.5-16.5", "L"}, {"WBC", "6.2", "x10^9/L", "4.0-11.0", std::nullopt}},
      .notes = "Repeat in 2 weeks",
      .completed_by = "Ngozi Eze",
      .completed_by_title = "MLS",
      .completed_by_signature_url = "https://files.example.ng/sig/p-1.png",
      .completed_at = "2025-01-31T09:10:00.000Z",
      .package_name = "Antenatal panel",
  };
  // Only the identifying members are named, so this row shows a test with no results, notes or
  // completion details beside the fully filled one.
  visit::ResultTest scan{
      .id = "pt-2",
      .test_id = "usg-pelvis",
      .test_name = "Pelvic scan",
      .department = queue::BenchDepartment::Radiology,
  };
  // The document itself is filled by position, with two of its optional texts absent between
  // filled ones, where a shifted value would be easiest to miss. The clinic's last text is HTML,
  // whose quotes need escaping inside a JSON string.
  return {42,
          "C-00042",
          "Adaeze",
          std::nullopt,
          "Okafor",
          "34y",
          "Female",
          "MRN-000017",
          "08031234567",
          std::nullopt,
          "2025-01-31T07:59:00.000Z",
          {"Ostrel Diagnostics", "RC 123456", "12 Marina, Lagos", std::nullopt, "lab@example.ng",
           "<p style=\"color:#1f2933\">Ostrel</p>"},
          {fbc, scan}};
}

// Answers and replies are separate variants, so each entry names its wrapper explicitly. The
// document without tests and the default PaymentMethods show the empty lists, and the filled
// PaymentMethods gives the order in which the methods are to be listed.
const golden::Table kVisit{
    "visit",
    {
        {"answer_result_document", written(visit::VisitAnswer{visit::visit_answer::ResultDocument{full_document()}})},
        {"answer_result_document_no_tests",
         written(visit::VisitAnswer{visit::visit_answer::ResultDocument{{.visit_id = 5,
                                                                         .slip_number = "C-00005",
                                                                         .first_name = "Ada",
                                                                         .surname = "Obi",
                                                                         .registered_at = "2025-01-31T07:59:00.000Z",
                                                                         .clinic = {.name = "Ostrel Diagnostics"}}}})},
        {"answer_payment_methods", written(visit::VisitAnswer{visit::visit_answer::PaymentMethods{
                                       {rules::PaymentMethod::Cash, rules::PaymentMethod::Pos,
                                        rules::PaymentMethod::Transfer, rules::PaymentMethod::Wallet}}})},
        {"answer_payment_methods_none", written(visit::VisitAnswer{visit::visit_answer::PaymentMethods{}})},
        {"reply_settled", written(visit::VisitReply{visit::visit_reply::Settled{250000, "paid", "cash"}})},
        {"reply_emailed", written(visit::VisitReply{visit::visit_reply::Emailed{"adaeze@example.ng"}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
