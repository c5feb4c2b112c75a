// Golden JSON of the front-desk answers and replies.

#include "golden.hpp"

#include "zizo/api/desk/front/front_answer.hpp"
#include "zizo/api/desk/front/front_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// The two rows complement each other: every optional that is absent in one is set in the other,
// including the nested preview, so each is written both ways. The empty time in the second row is
// a text, not an absent value.
front::BookingsView bookings() {
  return {{{"b-1", "visit", "Adaeze", "Okafor", "08031234567", std::nullopt, "Fasting", "booked", "09:30", "Tomorrow",
            front::Preview{"booking_confirmation", "Hello Adaeze, your visit is booked for 09:30 tomorrow."}, true},
           {"b-2", "home_collection", "Chidi", std::nullopt, std::nullopt, "12 Awolowo Rd", std::nullopt, "missed", "",
            "Yesterday", std::nullopt, false}},
          "Ostrel Diagnostics"};
}

// Shared by the inbox and both thread entries, so an edit here changes several JSON texts at once.
// The inbox sets it beside a second conversation whose optional texts are absent.
front::Conversation conversation() {
  return {"c-1", "2348031234567", "Adaeze", "2025-01-31T08:00:00+00:00", "Thank you", 2};
}

// The messages are opposites: the incoming one has a text but no error or sender, and the outgoing
// one has an error and a sender but no text. The requests do the same with their sender and their
// final id.
front::Thread thread() {
  return {conversation(),
          true,
          "granted",
          {{"m-1", "in", "Is my result ready?", "received", std::nullopt, "2025-01-31T07:59:00+00:00", std::nullopt},
           {"m-2", "out", std::nullopt, "failed", "131047: Re-engagement message", "2025-01-31T08:00:00+00:00",
            "Ngozi Eze"}},
          {{"rq-1", "Your result is ready.", "2025-01-31T08:01:00+00:00", "Ngozi Eze", "queued", std::nullopt},
           {"rq-2", "Reminder", "2025-01-31T08:02:00+00:00", std::nullopt, "done", "wamid.HBgL"}}};
}

// Most alternatives appear once filled and once default-built, because an empty answer is a valid
// one and needs its own fixed shape. answer_bookings_none still carries the clinic name beside its
// empty list. In answer_thread_quiet the conversation is present while the optional text is absent
// and both lists are empty. ConsentRecorded is given false, so the entry shows that a false flag
// is written.
const golden::Table kFront{
    "front",
    {
        {"answer_bookings", written(front::FrontAnswer{front::front_answer::Bookings{bookings()}})},
        {"answer_bookings_none", written(front::FrontAnswer{front::front_answer::Bookings{{{}, "New Clinic"}}})},
        {"answer_consent", written(front::FrontAnswer{front::front_answer::Consent{"opted_in"}})},
        {"answer_consent_none", written(front::FrontAnswer{front::front_answer::Consent{}})},
        {"answer_request", written(front::FrontAnswer{front::front_answer::Request{"done", "sent"}})},
        {"answer_request_unknown", written(front::FrontAnswer{front::front_answer::Request{}})},
        {"answer_inbox",
         written(front::FrontAnswer{front::front_answer::Inbox{
             {true,
              {conversation(),
               {"c-2", "2348051234567", std::nullopt, "2025-01-30T08:00:00+00:00", std::nullopt, 0}}}}})},
        {"answer_inbox_not_connected", written(front::FrontAnswer{front::front_answer::Inbox{}})},
        {"answer_thread", written(front::FrontAnswer{front::front_answer::Thread{thread()}})},
        {"answer_thread_quiet",
         written(front::FrontAnswer{front::front_answer::Thread{{conversation(), false, std::nullopt, {}, {}}}})},
        {"answer_version", written(front::FrontAnswer{front::front_answer::Version{"2025-01-31T08:00:00+00:00", 3}})},
        {"answer_version_empty", written(front::FrontAnswer{front::front_answer::Version{}})},
        {"reply_done", written(front::FrontReply{front::front_reply::Done{}})},
        {"reply_problems",
         written(front::FrontReply{front::front_reply::Problems{
             {{"firstName", "Enter the first name."}, {"phone", "Enter a phone number like 0803 123 4567."}}}})},
        {"reply_problems_none", written(front::FrontReply{front::front_reply::Problems{}})},
        {"reply_requested", written(front::FrontReply{front::front_reply::Requested{"rq-3"}})},
        {"reply_consent_recorded", written(front::FrontReply{front::front_reply::ConsentRecorded{false}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
