// Golden JSON of the patient-records answers and replies.

#include "golden.hpp"

#include "zizo/api/desk/records/records_answer.hpp"
#include "zizo/api/desk/records/records_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// The three rows go from full to bare. The first has a contact with amount and date, the second a
// contact without either, the third no contact at all, so absent values are covered at both
// levels. In the first row 675000 less 600000 is 75000, the amount of its contact. The count
// 4294967295 is the largest 32-bit unsigned value.
records::Debtors debtors() {
  return {
      {{"42", "C-00042", "Adaeze Okafor", "08031234567", 12, "2025-01-31T07:59:00.000Z", 675000, 600000, 0,
        records::DebtContact{"2025-02-01T10:00:00.000Z", "promised", 75000, "2025-02-07"}},
       {"43", std::nullopt, "Chidi Obi", std::nullopt, std::nullopt, "2025-01-31T08:00:00.000Z", 250000, 0, 50000,
        records::DebtContact{"2025-02-02T10:00:00.000Z", "no_answer", std::nullopt, std::nullopt}},
       {"44", "C-00044", "Ada Eze", std::nullopt, std::nullopt, "2025-01-31T09:00:00.000Z", 100, 0, 0, std::nullopt}},
      {{50000, "bad_debt"}, {2500, "rounding"}},
      4294967295u,
      10000000};
}

// The members are filled by position, so a member added or moved in PatientVisit shifts what
// follows it here. Two optional texts are left out between filled ones, and the two tests differ
// in department and state.
records::PatientVisit patient() {
  return {42,
          "C-00042",
          "MRN-000017",
          "Adaeze",
          "Ngozi",
          "Okafor",
          "34y",
          "Female",
          "08031234567",
          std::nullopt,
          "12 Marina",
          "Dr Bello",
          std::nullopt,
          "2025-01-31T07:59:00.000Z",
          12,
          "0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b",
          {{"fbc", "Full blood count", "lab", "completed"}, {"usg-pelvis", "Pelvic scan", "radiology", "pending"}}};
}

// Apart from the id the members keep their defaults, which pins how an unfilled record is written
// next to the full one.
records::PatientVisit bare_patient() {
  records::PatientVisit p;
  p.id = 43;
  return p;
}

// Each value is wrapped in RecordsAnswer or RecordsReply before it is written, so the text covers
// the variant as well as its payload. The rows named none or nothing_matched hold default
// payloads. The second audit row has empty texts beside absent ones, which keeps the two apart.
// The export reply joins a text with quotes and line ends, which JSON must escape, to
// 18446744073709551615, the largest 64-bit unsigned value, which a double can't hold exactly.
const golden::Table kRecords{
    "records",
    {
        {"answer_debtors", written(records::RecordsAnswer{records::records_answer::Debtors{debtors()}})},
        {"answer_debtors_none", written(records::RecordsAnswer{records::records_answer::Debtors{}})},
        {"answer_discounts", written(records::RecordsAnswer{records::records_answer::Discounts{
                                 {{"p-1", "Ngozi Eze", "percentage", 75000, "staff"},
                                  {std::nullopt, std::nullopt, "flat", 5000, "loyalty"}}}})},
        {"answer_approvers",
         written(records::RecordsAnswer{records::records_answer::Approvers{{{"p-1", "Ngozi Eze"}}}})},
        {"answer_approvers_none", written(records::RecordsAnswer{records::records_answer::Approvers{}})},
        {"answer_patients",
         written(records::RecordsAnswer{records::records_answer::Patients{{patient(), bare_patient()}}})},
        {"answer_audit", written(records::RecordsAnswer{records::records_answer::Audit{
                             {{"a-1", "2025-01-31T08:00:00.000Z", "Ngozi Eze", "C-00042", "patient", "desk",
                               "Edited the phone", false, std::nullopt, "0803", "0805", true},
                              {"a-2", "2025-01-31T08:01:00.000Z", std::nullopt, std::nullopt, "wallet", "sync",
                               "Undid a deposit", true, "Entered twice", "", "", false}}}})},
        {"answer_audit_nothing_matched", written(records::RecordsAnswer{records::records_answer::Audit{}})},
        {"answer_backup_status", written(records::RecordsAnswer{records::records_answer::BackupStatus{"cloud"}})},
        {"answer_reminder_offered", written(records::RecordsAnswer{records::records_answer::ReminderOffered{false}})},
        {"reply_done", written(records::RecordsReply{records::records_reply::Done{}})},
        {"reply_written_off", written(records::RecordsReply{records::records_reply::WrittenOff{-2500}})},
        {"reply_export",
         written(records::RecordsReply{records::records_reply::Export{
             "patients-2025-01-31.csv", "id,name\r\n42,\"Okafor, Adaeze\"\r\n", 18446744073709551615u}})},
        {"reply_requested", written(records::RecordsReply{records::records_reply::Requested{"rq-2"}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
