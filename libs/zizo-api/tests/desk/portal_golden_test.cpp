// Golden JSON of the patient portal's answers and replies.

#include "golden.hpp"

#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/api/desk/portal/portal_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// Builds fixed portal answers and replies and pairs the JSON written for each with a row name in
// one golden table. clinics() supplies the signed-in history and document() the report, which is
// used both as an answer and behind a link, while wa() wraps the sign-in states. The values are
// constants with no clock or random source, so the JSON stays the same from run to run. Changing a
// sample value changes each golden row built from it.
std::vector<portal::PortalClinic> clinics() {
  // Members are given by position, so their order must follow the struct. The two counts agree
  // with the list: two tests, of which only "Full blood count" is completed, give 2 and 1.
  portal::PortalVisit open{
      42,
      "C-00042",
      "2025-01-31T07:59:00.000Z",
      false,
      2,
      1,
      {{"pt-1", "Full blood count", "lab", "completed"}, {"pt-2", "Pelvic scan", std::nullopt, "pending"}}};
  // A private visit keeps its test count of 1 while its list stays empty, so the golden shows that
  // a hidden test is still counted. The missing slip number covers the absent value too.
  portal::PortalVisit sensitive{43, std::nullopt, "2025-01-30T07:59:00.000Z", true, 1, 0, {}};
  // The second person has no age, sex, record number or visits, which puts absent values and an
  // empty list beside the filled ones. The clinic's last visit equals that of its first, most
  // recent person.
  return {{"org-1",
           "Ostrel Diagnostics",
           "lab@example.ng",
           std::nullopt,
           "12 Marina, Lagos",
           "2025-01-31T07:59:00.000Z",
           {{"k-1", "Adaeze Okafor", "34y", "Female", "MRN-000017", "2025-01-31T07:59:00.000Z", {open, sensitive}},
            {"k-2", "Ada Okafor", std::nullopt, std::nullopt, std::nullopt, "2024-12-01T07:59:00.000Z", {}}}}};
}

// Members not named here keep their defaults, so the golden rows also pin how unset parts of a
// report are written. Only pt-1 is included; pt-2, still pending in the history sample with the
// same visit id, is left out. A change here moves both answer_visit and reply_link_report.
visit::ResultDocument document() {
  return {.visit_id = 42,
          .slip_number = "C-00042",
          .first_name = "Adaeze",
          .surname = "Okafor",
          .registered_at = "2025-01-31T07:59:00.000Z",
          .clinic = {.name = "Ostrel Diagnostics"},
          .tests = {{.id = "pt-1",
                     .test_id = "fbc",
                     .test_name = "Full blood count",
                     .results = {{"Hb", "12.5", "g/dL", "11.5-16.5", std::nullopt}},
                     .completed_at = "2025-01-31T09:10:00.000Z"}}};
}

// Adds the two outer layers, the answer's WaStatus alternative and PortalAnswer itself, so each
// status row names only the state it covers.
portal::PortalAnswer wa(portal::WaStatus status) { return portal::portal_answer::WaStatus{std::move(status)}; }

// Each value is converted to PortalAnswer or PortalReply before it is written, so the JSON is that
// of the whole answer or reply and not of the bare alternative inside it. Rows often come in pairs
// that differ in one optional part: a history with and without clinics, a number given or left
// out, a signed-in link with and without an unlock token. Expired has three rows, one for each
// waiting step and one with the step unset. A new alternative needs its own row here, or its JSON
// goes unchecked.
const golden::Table kPortal{
    "portal",
    {
        {"answer_history", written(portal::PortalAnswer{portal::portal_answer::History{
                               portal::PortalIdentityKind::Email, "adaeze@example.ng", clinics()}})},
        {"answer_history_none", written(portal::PortalAnswer{portal::portal_answer::History{
                                    portal::PortalIdentityKind::Phone, "+234 803 123 4567", {}}})},
        {"answer_visit", written(portal::PortalAnswer{portal::portal_answer::Visit{document()}})},
        {"answer_wa_number", written(portal::PortalAnswer{portal::portal_answer::WaNumber{"2348031234567"}})},
        {"answer_wa_number_none", written(portal::PortalAnswer{portal::portal_answer::WaNumber{}})},
        {"answer_wa_status_pending", written(wa(portal::wa_status::Pending{}))},
        {"answer_wa_status_asked", written(wa(portal::wa_status::Asked{}))},
        {"answer_wa_status_declined", written(wa(portal::wa_status::Declined{}))},
        {"answer_wa_status_undelivered", written(wa(portal::wa_status::Undelivered{}))},
        {"answer_wa_status_used", written(wa(portal::wa_status::Used{}))},
        {"answer_wa_status_expired_waiting_message",
         written(wa(portal::wa_status::Expired{portal::WaWaiting::Message}))},
        {"answer_wa_status_expired_waiting_answer", written(wa(portal::wa_status::Expired{portal::WaWaiting::Answer}))},
        {"answer_wa_status_expired_step_unknown", written(wa(portal::wa_status::Expired{}))},
        {"answer_wa_status_confirmed", written(wa(portal::wa_status::Confirmed{"ptk.abc", "+2348031234567"}))},
        {"reply_code_sent", written(portal::PortalReply{portal::portal_reply::CodeSent{"ch-1"}})},
        {"reply_signed", written(portal::PortalReply{portal::portal_reply::Signed{"ptk.abc", "adaeze@example.ng"}})},
        {"reply_unlocked", written(portal::PortalReply{portal::portal_reply::Unlocked{"unl.xyz"}})},
        {"reply_found_nothing",
         written(portal::PortalReply{portal::portal_reply::Found{portal::find_result::Nothing{}}})},
        {"reply_found_yours", written(portal::PortalReply{portal::portal_reply::Found{portal::find_result::Yours{}}})},
        {"reply_found_elsewhere",
         written(portal::PortalReply{portal::portal_reply::Found{
             portal::find_result::Elsewhere{{"Ostrel Diagnostics", "08031234567", std::nullopt}, "a***@example.ng"}}})},
        {"reply_found_elsewhere_nothing_on_file",
         written(portal::PortalReply{portal::portal_reply::Found{
             portal::find_result::Elsewhere{{"Hope Hospital", std::nullopt, std::nullopt}, std::nullopt}}})},
        {"reply_link_invalid", written(portal::PortalReply{portal::portal_reply::Link{portal::link_view::Invalid{}}})},
        {"reply_link_locked",
         written(portal::PortalReply{portal::portal_reply::Link{portal::link_view::Locked{"Ostrel Diagnostics"}}})},
        {"reply_link_used",
         written(portal::PortalReply{portal::portal_reply::Link{portal::link_view::Used{"Ostrel Diagnostics"}}})},
        {"reply_link_slow_down",
         written(portal::PortalReply{portal::portal_reply::Link{portal::link_view::SlowDown{"Ostrel Diagnostics"}}})},
        {"reply_link_needs_slip", written(portal::PortalReply{portal::portal_reply::Link{
                                      portal::link_view::NeedsSlip{"Ostrel Diagnostics", 2, true}}})},
        {"reply_link_report", written(portal::PortalReply{portal::portal_reply::Link{
                                  portal::link_view::Report{"Ostrel Diagnostics", document()}}})},
        {"reply_link_signed_in", written(portal::PortalReply{portal::portal_reply::Link{
                                     portal::link_view::SignedIn{"Ostrel Diagnostics", "ptk.abc", 42, "unl.xyz"}}})},
        {"reply_link_signed_in_open_visit",
         written(portal::PortalReply{portal::portal_reply::Link{
             portal::link_view::SignedIn{"Ostrel Diagnostics", "ptk.abc", 42, std::nullopt}}})},
        {"reply_wa_started",
         written(portal::PortalReply{portal::portal_reply::WaStarted{
             {"ws-1", "s3cr3t", "AB12", "https://wa.me/2348031234567?text=Sign%20me%20in%20to%20Ostrel%3A%20AB12",
              1738310640000, "Chrome on Windows"}}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
