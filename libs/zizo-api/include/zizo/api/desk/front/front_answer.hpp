#pragma once
// FrontAnswer: bookings, consents and queued WhatsApp requests, the WhatsApp
// inbox and one conversation, and the inbox's version for polling.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::api::desk::front {

// The WhatsApp confirmation a booking would send.
struct Preview {
  std::string template_;  // the message template's name
  std::string text;       // as the patient would read it
};
BOOST_DESCRIBE_STRUCT(Preview, (), (template_, text))

// One booking.
struct Row {
  std::string id;
  std::string kind;  // visit or home_collection, as stored
  std::string first_name;
  std::optional<std::string> surname;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> note;
  std::string status;              // booked, arrived, cancelled or missed, as stored
  std::string time_label;          // the booked time as shown
  std::string when_label;          // the booked day as shown
  std::optional<Preview> preview;  // none when there is no confirmation to show
  bool offer = false;              // the confirmation is offered
};
BOOST_DESCRIBE_STRUCT(Row, (),
                      (id, kind, first_name, surname, phone, address, note, status, time_label, when_label, preview,
                       offer))

struct BookingsView {
  std::vector<Row> rows;
  std::string clinic;  // the clinic's name
};
BOOST_DESCRIBE_STRUCT(BookingsView, (), (rows, clinic))

struct Conversation {
  std::string id;
  std::string wa_id;  // the patient's WhatsApp identity
  std::optional<std::string> profile_name;
  std::string last_message_at;
  std::optional<std::string> last_preview;
  std::int64_t unread = 0;
};
BOOST_DESCRIBE_STRUCT(Conversation, (), (id, wa_id, profile_name, last_message_at, last_preview, unread))

struct InboxView {
  bool connected = false;  // the clinic's WhatsApp number is connected
  std::vector<Conversation> conversations;
};
BOOST_DESCRIBE_STRUCT(InboxView, (), (connected, conversations))

struct Message {
  std::string id;
  std::string direction;  // out or in, as stored
  std::optional<std::string> body;
  std::string status;
  std::optional<std::string> error;
  std::string created_at;
  std::optional<std::string> created_by_name;
};
BOOST_DESCRIBE_STRUCT(Message, (), (id, direction, body, status, error, created_at, created_by_name))

// A queued request of the conversation.
struct Pending {
  std::string id;
  std::string text;
  std::string requested_at;
  std::optional<std::string> requested_by_name;
  std::string status;
  std::optional<std::string> result;
};
BOOST_DESCRIBE_STRUCT(Pending, (), (id, text, requested_at, requested_by_name, status, result))

struct Thread {
  Conversation conversation;
  bool window_open = false;  // the reply window is open
  std::optional<std::string> consent;
  std::vector<Message> messages;
  std::vector<Pending> pending;
};
BOOST_DESCRIBE_STRUCT(Thread, (), (conversation, window_open, consent, messages, pending))

namespace front_answer {

struct Bookings {
  static constexpr std::string_view tag = "bookings";
  BookingsView bookings;
};
BOOST_DESCRIBE_STRUCT(Bookings, (), (bookings))

// The latest service-messaging consent recorded for the asked phone.
struct Consent {
  static constexpr std::string_view tag = "consent";
  std::optional<std::string> service;
};
BOOST_DESCRIBE_STRUCT(Consent, (), (service))

struct Request {
  static constexpr std::string_view tag = "request";
  std::optional<std::string> status;
  std::optional<std::string> result;
};
BOOST_DESCRIBE_STRUCT(Request, (), (status, result))

struct Inbox {
  static constexpr std::string_view tag = "inbox";
  InboxView inbox;
};
BOOST_DESCRIBE_STRUCT(Inbox, (), (inbox))

struct Thread {
  static constexpr std::string_view tag = "thread";
  front::Thread thread;
};
BOOST_DESCRIBE_STRUCT(Thread, (), (thread))

struct Version {
  static constexpr std::string_view tag = "version";
  std::optional<std::string> newest;
  std::int64_t unread = 0;
};
BOOST_DESCRIBE_STRUCT(Version, (), (newest, unread))

}  // namespace front_answer

struct FrontAnswer : std::variant<front_answer::Bookings, front_answer::Consent, front_answer::Request,
                                  front_answer::Inbox, front_answer::Thread, front_answer::Version> {
  using variant::variant;
  static constexpr std::string_view json_tag = "front_answer";
};

}  // namespace zizo::api::desk::front
