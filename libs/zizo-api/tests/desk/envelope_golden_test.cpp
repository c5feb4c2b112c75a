// Golden JSON of the two envelopes, Answer and Reply, with the records only
// they carry: the signed-in user and the current support-access request.

#include "golden.hpp"

#include "zizo/api/desk/answer.hpp"
#include "zizo/api/desk/reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// The quotes inside the name have to be escaped by the writer. The two closing flags differ, so
// writing them the wrong way round would change the text.
help::HelpNow viewing() {
  return {"0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b",
          "Tunde \"TJ\" Bello",
          "Printer set-up",
          rules::HelpState::Viewing,
          false,
          true};
}

// Family entries are nested three deep: the Answer or Reply holds a FamilyAnswer or FamilyReply,
// which holds that family's own variant, which holds the alternative. The entries built with empty
// braces show what an envelope looks like when there is nothing to report. The asked request has
// its flags as true and false, the viewing and changing ones as false and true, so both orders are
// covered. The Me entry with only a profile id leaves its other members at their defaults.
const golden::Table kEnvelope{
    "envelope",
    {
        {"answer_me",
         written(Answer{answer::Me{{"7b0e", "Ngozi Eze", "admin", "c-1", "Ostrel Diagnostics", "ostrel"}}})},
        {"answer_me_no_profile", written(Answer{answer::Me{{.profile_id = "7b0e"}}})},
        {"answer_queue_empty", written(Answer{answer::Queue{}})},
        {"answer_same_profile_none", written(Answer{answer::SameProfile{}})},
        {"answer_profiles_empty", written(Answer{answer::Profiles{}})},
        {"answer_help_none", written(Answer{answer::Help{}})},
        {"answer_help_viewing", written(Answer{answer::Help{viewing()}})},
        {"answer_help_asked_support",
         written(Answer{answer::Help{help::HelpNow{"r-1", "Ada", "", rules::HelpState::Asked, true, false}}})},
        {"answer_family", written(Answer{FamilyAnswer<family::Insight>{
                              insight::InsightAnswer{insight::insight_answer::CommissionAgeing{}}}})},
        {"reply_help_none", written(Reply{reply::Help{}})},
        {"reply_help_changing", written(Reply{reply::Help{help::HelpNow{"r-2", "Ada", "Fix prices",
                                                                        rules::HelpState::Changing, false, true}}})},
        {"reply_reported", written(Reply{reply::Reported{}})},
        {"reply_family",
         written(Reply{FamilyReply<family::Records>{records::RecordsReply{records::records_reply::Done{}}}})},
        {"reply_desk",
         written(Reply{FamilyReply<family::Desk>{referrers::DeskReply{referrers::desk_reply::PrintRecorded{2}}}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
